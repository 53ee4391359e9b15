#include "base64/base64.hpp"

#include <array>
#include <cstring>

#include "common/cpu.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zu::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kDecode = MakeDecodeTable();

std::unexpected<Error> IllegalAt(size_t offset) {
  return Fail("illegal base64 data at input byte " + std::to_string(offset));
}

#if defined(__x86_64__)
// Decodes 32 characters at a time, 24 bytes from each; stops before the first
// block with a character outside the alphabet (the scalar loop then finds and
// reports it) and while fewer than 12 characters would follow the block, so
// that each 32-byte store stays inside the output. Answers the characters
// decoded.
__attribute__((target("avx2"))) size_t DecodeBlocksAvx2(const unsigned char* in, size_t len, uint8_t* o) {
  // Validity by the character's two halves: the high half picks one class
  // bit, and the low half's entry holds the classes in which it is invalid.
  // Classes by high half: 2 ('-' only), 3 (digits), 4 and 6 (letters from 1),
  // 5 (letters to 10, and '_'), 7 (letters to 10), and all others (invalid).
  const __m256i hiClass =
      _mm256_setr_epi8(0x40, 0x40, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40,
                       0x40, 0x40, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40);
  const __m256i loInvalid = _mm256_setr_epi8(
      0x55, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x43, 0x6B, 0x6B, 0x6A, 0x6B, 0x63,  //
      0x55, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41, 0x43, 0x6B, 0x6B, 0x6A, 0x6B, 0x63);
  // What each class adds to a character to give its value; '_' is fixed up.
  const __m256i offset = _mm256_setr_epi8(0, 0, 17, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                          0, 0, 17, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i underscore = _mm256_set1_epi8('_');
  const __m256i underscoreFix = _mm256_set1_epi8(33);                                            // -65 + 33 = 63 - '_'
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
  size_t i = 0;
  for (; len - i >= 32 + 12; i += 32, o += 24) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(c, 4), nibble);
    const __m256i lo = _mm256_and_si256(c, nibble);
    const __m256i bad = _mm256_and_si256(_mm256_shuffle_epi8(loInvalid, lo), _mm256_shuffle_epi8(hiClass, hi));
    if (!_mm256_testz_si256(bad, bad)) break;
    __m256i add = _mm256_shuffle_epi8(offset, hi);
    add = _mm256_add_epi8(add, _mm256_and_si256(_mm256_cmpeq_epi8(c, underscore), underscoreFix));
    const __m256i v = _mm256_add_epi8(c, add);
    // Four 6-bit values to one 24-bit value per 32 bits, then its three bytes
    // in order, packed to the front.
    const __m256i pairs = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
    const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, pack), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), bytes);
  }
  return i;
}
#endif

// Decodes unpadded text (no '=' inside) and appends the bytes to out.
Status DecodeUnpadded(std::string_view text, Bytes& out) {
  const size_t rest = text.size() % 4;
  if (rest == 1) {
    // Still report the first illegal character when there is one before the end.
    for (size_t k = 0; k < text.size(); ++k) {
      if (kDecode[static_cast<unsigned char>(text[k])] == kInvalid) return IllegalAt(k);
    }
    return IllegalAt(text.size() - 1);
  }
  const size_t full = text.size() - rest;
  const size_t base = out.size();
  out.resize(base + full / 4 * 3 + (rest == 0 ? 0 : rest - 1));
  uint8_t* o = out.data() + base;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
#if defined(__x86_64__)
  if (HasAvx2()) {
    i = DecodeBlocksAvx2(in, full, o);
    o += i / 4 * 3;
  }
#endif
  for (; i < full; i += 4, o += 3) {
    uint8_t a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]], d = kDecode[in[i + 3]];
    if (((a | b | c | d) & 0xC0) != 0) {  // only kInvalid has the top bits set
      for (size_t k = 0; k < 4; ++k) {
        if (kDecode[in[i + k]] == kInvalid) {
          out.resize(base);
          return IllegalAt(i + k);
        }
      }
    }
    uint32_t v = (uint32_t{a} << 18) | (uint32_t{b} << 12) | (uint32_t{c} << 6) | d;
    o[0] = static_cast<uint8_t>(v >> 16);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v);
  }
  if (rest == 0) return {};
  uint32_t v = 0;
  for (size_t k = 0; k < rest; ++k) {
    uint8_t d = kDecode[in[full + k]];
    if (d == kInvalid) {
      out.resize(base);
      return IllegalAt(full + k);
    }
    v = (v << 6) | d;
  }
  if (rest == 2) {
    o[0] = static_cast<uint8_t>(v >> 4);
  } else {
    o[0] = static_cast<uint8_t>(v >> 10);
    o[1] = static_cast<uint8_t>(v >> 2);
  }
  return {};
}

}  // namespace

namespace {

size_t EncodedSize(size_t len, bool pad) {
  const size_t rest = len % 3;
  return len / 3 * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1);
}

// The two characters of every 12-bit value, first one first in memory.
constexpr std::array<std::array<char, 2>, 4096> kPairs = [] {
  std::array<std::array<char, 2>, 4096> t{};
  for (size_t v = 0; v < 4096; ++v) t[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
  return t;
}();

#if defined(__x86_64__)
// Encodes 24 bytes at a time into 32 characters, while at least 4 more bytes
// follow each block (each load reads 28). Answers the bytes encoded.
__attribute__((target("avx2"))) size_t EncodeBlocksAvx2(const uint8_t* in, size_t len, char* o) {
  // Each three bytes a b c to the 32 bits b a c b, from which two multiplies
  // move the four 6-bit fields into four bytes, first field first.
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,  //
                                          1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  // What to add to a 6-bit value, by its range: 26-51 (class 0), 52-61 (1 to
  // 10), 62 (11), 63 (12), 0-25 (13).
  const __m256i shift = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                         '0' - 52, '0' - 52, '0' - 52, '-' - 62, '_' - 63, 'A', 0, 0,  //
                                         'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                         '0' - 52, '0' - 52, '0' - 52, '-' - 62, '_' - 63, 'A', 0, 0);
  size_t i = 0;
  for (; len - i >= 28; i += 24, o += 32) {
    const __m256i raw =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12)), 1);
    const __m256i x = _mm256_shuffle_epi8(raw, spread);
    const __m256i hi =
        _mm256_mulhi_epu16(_mm256_and_si256(x, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
    const __m256i lo =
        _mm256_mullo_epi16(_mm256_and_si256(x, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
    const __m256i v = _mm256_or_si256(hi, lo);
    __m256i cls = _mm256_subs_epu8(v, _mm256_set1_epi8(51));
    cls = _mm256_or_si256(cls, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), v), _mm256_set1_epi8(13)));
    const __m256i chars = _mm256_add_epi8(v, _mm256_shuffle_epi8(shift, cls));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), chars);
  }
  return i;
}
#endif

// Writes the encoding of data to o, EncodedSize(len, pad) characters.
void EncodeTo(char* o, const uint8_t* data, size_t len, bool pad) {
  const size_t rest = len % 3;
  size_t i = 0;
#if defined(__x86_64__)
  if (len >= 28 && HasAvx2()) {
    i = EncodeBlocksAvx2(data, len, o);
    o += i / 3 * 4;
  }
#endif
  // Three bytes make two 12-bit halves, each two characters of the table.
  for (; i + 3 <= len; i += 3, o += 4) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    std::memcpy(o, kPairs[v >> 12].data(), 2);
    std::memcpy(o + 2, kPairs[v & 0xFFF].data(), 2);
  }
  if (rest > 0) {
    uint32_t v = uint32_t{data[i]} << 16;
    if (rest == 2) v |= uint32_t{data[i + 1]} << 8;
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = kAlphabet[(v >> 6) & 63];
    if (pad) {
      if (rest == 1) o[2] = '=';
      o[3] = '=';
    }
  }
}

std::string Encode(const uint8_t* data, size_t len, bool pad) {
  const size_t size = EncodedSize(len, pad);
  std::string out;
  out.resize_and_overwrite(size, [&](char* o, size_t) {
    EncodeTo(o, data, len, pad);
    return size;
  });
  return out;
}

// Decodes text followed by `extra` '=' characters as padded Base64 (without
// building that longer text).
Result<Bytes> DecodePadded(std::string_view text, size_t extra) {
  const size_t total = text.size() + extra;
  // Usually the text is all alphabet and only the added padding completes it:
  // one pass decodes and checks it. Anything else takes the checks below,
  // which also find the offset to report.
  if (total % 4 == 0 && (extra == 0 || (extra <= 2 && text.size() % 4 + extra == 4))) {
    Bytes out;
    if (DecodeUnpadded(text, out)) return out;
  }
  // The first character outside the alphabet must be the start of the padding.
  size_t body = 0;
  while (body < text.size() && kDecode[static_cast<unsigned char>(text[body])] != kInvalid) ++body;
  if (body < text.size() && text[body] != '=') return IllegalAt(body);
  for (size_t i = body; i < text.size(); ++i) {
    if (text[i] != '=') return IllegalAt(i);
  }
  const size_t pad = total - body;
  // Padding completes the last quantum: two '=' after 2 characters, one after 3.
  if (total % 4 != 0) return IllegalAt(total / 4 * 4);
  if (pad > 2 || (pad > 0 && body % 4 + pad != 4)) return IllegalAt(body);
  Bytes out;
  if (auto st = DecodeUnpadded(text.substr(0, body), out); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace

std::string URLEncode(const uint8_t* data, size_t len) { return Encode(data, len, true); }

std::string URLEncode(const Bytes& data) { return URLEncode(data.data(), data.size()); }

// The padded encoding with its trailing '=' removed, produced directly.
std::string RawURLEncode(const uint8_t* data, size_t len) { return Encode(data, len, false); }

std::string RawURLEncode(const Bytes& data) { return RawURLEncode(data.data(), data.size()); }

void AppendRawURLEncoded(std::string& out, const uint8_t* data, size_t len) {
  const size_t base = out.size(), size = EncodedSize(len, false);
  out.resize_and_overwrite(base + size, [&](char* o, size_t) {
    EncodeTo(o + base, data, len, false);
    return base + size;
  });
}

std::string RawURLEncode(std::string_view data) {
  return RawURLEncode(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

Result<Bytes> URLDecode(std::string_view text) { return DecodePadded(text, 0); }

Result<Bytes> RawURLDecode(std::string_view text) {
  // Text whose length is not a multiple of 4 is completed with '='.
  return DecodePadded(text, text.size() % 4 == 0 ? 0 : 4 - text.size() % 4);
}

Result<Bytes> StrictRawURLDecode(std::string_view text) {
  Bytes out;
  if (auto st = DecodeUnpadded(text, out); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace zu::base64
