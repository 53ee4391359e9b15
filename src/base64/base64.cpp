#include "base64/base64.hpp"

#include <array>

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

// Decodes unpadded text (no '=' inside); len % 4 must not be 1.
Status DecodeUnpadded(std::string_view text, Bytes& out) {
  out.reserve(out.size() + text.size() / 4 * 3 + 2);
  size_t i = 0;
  const size_t full = text.size() / 4 * 4;
  for (; i < full; i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      uint8_t d = kDecode[static_cast<unsigned char>(text[i + k])];
      if (d == kInvalid) return IllegalAt(i + k);
      v = (v << 6) | d;
    }
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
  const size_t rest = text.size() - i;
  if (rest == 0) return {};
  if (rest == 1) return IllegalAt(i);
  uint32_t v = 0;
  for (size_t k = 0; k < rest; ++k) {
    uint8_t d = kDecode[static_cast<unsigned char>(text[i + k])];
    if (d == kInvalid) return IllegalAt(i + k);
    v = (v << 6) | d;
  }
  if (rest == 2) {
    out.push_back(static_cast<uint8_t>(v >> 4));
  } else {
    out.push_back(static_cast<uint8_t>(v >> 10));
    out.push_back(static_cast<uint8_t>(v >> 2));
  }
  return {};
}

}  // namespace

std::string URLEncode(const uint8_t* data, size_t len) {
  std::string out;
  out.reserve((len + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = len - i;
  if (rest == 1) {
    uint32_t v = uint32_t{data[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string URLEncode(const Bytes& data) { return URLEncode(data.data(), data.size()); }

std::string RawURLEncode(const uint8_t* data, size_t len) {
  std::string out = URLEncode(data, len);
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::string RawURLEncode(const Bytes& data) { return RawURLEncode(data.data(), data.size()); }

std::string RawURLEncode(std::string_view data) {
  return RawURLEncode(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

Result<Bytes> URLDecode(std::string_view text) {
  if (text.size() % 4 != 0) return IllegalAt(text.size() / 4 * 4);
  // Padding may only occupy the last one or two places of the last quantum.
  size_t pad = 0;
  while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  if (pad > 2) return IllegalAt(text.size() - pad);
  std::string_view body = text.substr(0, text.size() - pad);
  if (pad > 0 && body.size() % 4 == 1) return IllegalAt(body.size());
  Bytes out;
  if (auto st = DecodeUnpadded(body, out); !st) return std::unexpected(st.error());
  return out;
}

Result<Bytes> RawURLDecode(std::string_view text) {
  if (text.size() % 4 == 0) return URLDecode(text);
  std::string padded(text);
  padded.append(4 - text.size() % 4, '=');
  return URLDecode(padded);
}

Result<Bytes> StrictRawURLDecode(std::string_view text) {
  Bytes out;
  if (auto st = DecodeUnpadded(text, out); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace zu::base64
