/*
 * Reads and writes JSON over nlohmann::json values (Value and Record), with a UTF-8-aware writer,
 * typed member lookup and RFC 3339 times. Parsing first tries QuickReader, which drives the
 * byte-level Scanner over texts of plain strings and integers; on any other text it falls back to
 * a nesting-depth check and then to nlohmann's parser. Writing goes through WriteValue, which
 * quotes strings with AppendQuoted and formats doubles with FormatNumber. The Get overloads find a
 * member by exact name, else by case-folded name, and leave the output untouched when the member
 * is absent or null.
 */
#include "json/json.hpp"

#include <unicode/uchar.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>

#include "common/cpu.hpp"

namespace zu::json {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and its length,
// or -1 with length 1 for an invalid byte.
std::pair<int32_t, size_t> DecodeUtf8(std::string_view s, size_t i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t len = 0;
  int32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  // A lead byte whose continuation bytes run past the end counts as one invalid byte, so the
  // caller resumes at the next byte.
  if (i + len > s.size()) return {-1, 1};
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, surrogates and values above U+10FFFF: C0 80 builds cp 0, below min
  // 0x80, so it is invalid.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
  return {cp, len};
}

template <class J>
void WriteValue(std::string& out, const J& v) {
  // Object members go out in the value's iteration order; integers keep their signed or unsigned
  // form, doubles pass through FormatNumber, and binary values are written as null.
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.template get<int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.template get<uint64_t>()); break;
    case nlohmann::json::value_t::number_float: out += FormatNumber(v.template get<double>()); break;
    case nlohmann::json::value_t::string: AppendQuoted(out, v.template get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::binary: out += "null"; break;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        WriteValue(out, e);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        AppendQuoted(out, it.key());
        out += ':';
        WriteValue(out, it.value());
      }
      out += '}';
      break;
    }
  }
}

template <class J>
void MakeGenericImpl(J& v) {
  // Turns every integer, at any depth, into a double, so numbers read through ParseGeneric all
  // have one kind.
  if (v.is_number_integer() || v.is_number_unsigned()) {
    v = v.template get<double>();
  } else if (v.is_structured()) {
    for (auto& e : v) MakeGenericImpl(e);
  }
}

// Length of the well-formed UTF-8 sequence at p (lead byte >= 0x80), or 0.
size_t Utf8Length(const unsigned char* p, const unsigned char* end) {
  // Follows the well-formed UTF-8 table: C0, C1 and F5 to FF never lead, and the second byte is
  // narrowed after E0, ED, F0 and F4. For example E0 80 80 is overlong and answers 0.
  unsigned char c = p[0];
  auto cont = [&](size_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Byte tests on eight bytes at once (SWAR): long Base64 texts are scanned for
// the few bytes that need attention.
constexpr uint64_t kOnes = 0x0101010101010101ull, kHighBits = 0x8080808080808080ull;
// Nonzero when some byte of x is zero.
constexpr uint64_t ZeroByte(uint64_t x) { return (x - kOnes) & ~x & kHighBits; }
// Nonzero when some byte of x equals c.
constexpr uint64_t ByteIs(uint64_t x, char c) { return ZeroByte(x ^ (kOnes * static_cast<unsigned char>(c))); }
// Nonzero when some byte of x is a control character or at least 0x80.
constexpr uint64_t ControlOrHigh(uint64_t x) { return (x & kHighBits) | ((x - kOnes * 0x20) & ~x & kHighBits); }

#if defined(__x86_64__)
// The first of the bytes from p that is a quote, a backslash, a control
// character or part of a multibyte sequence, 32 bytes at a time; stops
// early, where fewer than 32 bytes are left.
__attribute__((target("avx2"))) const char* SkipPlainAvx2(const char* p, const char* end) {
  const __m256i quote = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\');
  const __m256i space = _mm256_set1_epi8(0x20);
  while (end - p >= 32) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    // As signed bytes, 0x80 and above are negative: below 0x20 like the
    // control characters.
    const __m256i special = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(c, quote), _mm256_cmpeq_epi8(c, backslash)), _mm256_cmpgt_epi8(space, c));
    // Bit k of the mask belongs to byte k, so the lowest set bit marks the first special byte.
    if (const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(special)); mask != 0) {
      return p + __builtin_ctz(mask);
    }
    p += 32;
  }
  return p;
}
#endif

// The closing quote of a string whose text starts at p, when the string has
// no escapes and is well-formed UTF-8 without control characters; else nullptr.
const char* PlainStringEnd(const char* p, const char* end) {
#if defined(__x86_64__)
  // The AVX2 path runs only where the CPU reports support; either way the loops below finish the
  // scan and check multibyte sequences byte by byte.
  if (end - p >= 32 && HasAvx2()) p = SkipPlainAvx2(p, end);
#endif
  // Eight bytes at a time while none of them is a quote, a backslash, a
  // control character or part of a multibyte sequence.
  while (end - p >= 8) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    // The loop stops without finding which byte matched; the byte loop below locates it.
    if ((ControlOrHigh(x) | ByteIs(x, '"') | ByteIs(x, '\\')) != 0) break;
    p += 8;
  }
  while (p < end) {
    auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p;
    if (c == '\\' || c < 0x20) return nullptr;
    if (c < 0x80) {
      ++p;
      continue;
    }
    // A byte of 0x80 or above must start a well-formed sequence; otherwise the quick path gives
    // up.
    size_t n = Utf8Length(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(end));
    if (n == 0) return nullptr;
    p += n;
  }
  return nullptr;
}

// The four white-space characters JSON allows between tokens.
bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// A quick reader for the common shape of service answers: strings without
// escapes, integers, and nesting of modest depth. It builds exactly the value
// the general parser would (the last of duplicate names wins, non-negative
// integers are unsigned) and gives up on anything else, which is then read by
// the general parser; that one also words the errors. Service answers carry
// hundreds of kilobytes of Base64 text, which the general lexer copies one
// character at a time.
template <class J>
class QuickReader {
 public:
  explicit QuickReader(std::string_view text) : in_(text) {}

  // Succeeds only when one value was read and nothing but white space follows it.
  bool Read(J& out) { return ReadValue(out, 0) && in_.AtEnd(); }

 private:
  static constexpr int kMaxDepth = 200;

  bool ReadValue(J& out, int depth) {
    std::string_view text;
    bool b;
    // Peek skips white space first; the character it answers decides which Scanner call reads the
    // value.
    switch (in_.Peek()) {
      case '"':
        if (!in_.String(text)) return false;
        out = std::string(text);
        return true;
      case '{':
        if (depth + 1 > kMaxDepth) return false;
        out = J::object();
        return in_.Object([&](std::string_view name) {
          J value;
          if (!ReadValue(value, depth + 1)) return false;
          // Assigning by name lets a later duplicate overwrite an earlier one, as the general
          // parser does.
          out[std::string(name)] = std::move(value);
          return true;
        });
      case '[':
        if (depth + 1 > kMaxDepth) return false;
        out = J::array();
        return in_.Array([&] {
          J value;
          if (!ReadValue(value, depth + 1)) return false;
          out.push_back(std::move(value));
          return true;
        });
      case 't':
      case 'f': return in_.Bool(b) && (out = b, true);
      case 'n': return in_.Null() && (out = nullptr, true);
      default: {
        // Numbers and any other character land here; at the end of the text Peek answers '\0',
        // which Int rejects.
        uint64_t magnitude;
        bool negative;
        if (!in_.Int(magnitude, negative)) return false;
        if (negative) {
          // Int accepts at most 18 digits, so the magnitude is below 10^18 and its negation fits
          // in int64_t.
          out = -static_cast<int64_t>(magnitude);
        } else {
          out = magnitude;
        }
        return true;
      }
    }
  }

  Scanner in_;
};

// Whether arrays and objects in the text nest deeper than kMaxParseDepth. The
// general parser builds any depth, but copying or freeing a value recurses
// once per level and a hostile text of 100,000 levels overflows the stack.
// Brackets inside strings do not count; the text need not be valid.
bool NestsTooDeep(std::string_view text) {
  // Counts open brackets minus closed ones outside strings; a backslash inside a string skips the
  // next character, so an escaped quote does not end the string. Unbalanced closers may drive
  // depth below zero; only the upper bound is tested.
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '"':
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] == '\\') ++i;
        }
        break;
      case '[':
      case '{':
        if (++depth > kMaxParseDepth) return true;
        break;
      case ']':
      case '}': --depth; break;
      default: break;
    }
  }
  return false;
}

template <class J>
Result<J> ParseImpl(std::string_view text) {
  // The quick reader bounds its own depth (well below kMaxParseDepth).
  if (J quick; QuickReader<J>(text).Read(quick)) return quick;
  if (NestsTooDeep(text)) {
    return Fail("invalid JSON: nested more than " + std::to_string(kMaxParseDepth) + " levels deep");
  }
  try {
    // nlohmann's parser reports syntax errors by exception, turned here into an Error whose text
    // starts with "invalid JSON: ".
    return J::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return Fail(std::string("invalid JSON: ") + e.what());
  }
}

// Whether two UTF-8 texts are equal under simple case folding, compared code
// point by code point without allocating (member lookups run this for every
// member an object lacks).
bool EqualFold(std::string_view a, std::string_view b) {
  // Two ASCII bytes compare after folding without decoding; otherwise one UTF-8 sequence is
  // decoded from each side and their folds compared, so "K" matches U+212A KELVIN SIGN.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {
      if (ca != cb && u_foldCase(ca, U_FOLD_CASE_DEFAULT) != u_foldCase(cb, U_FOLD_CASE_DEFAULT)) return false;
      ++i, ++j;
      continue;
    }
    auto [pa, la] = DecodeUtf8(a, i);
    auto [pb, lb] = DecodeUtf8(b, j);
    i += la, j += lb;
    // An invalid byte folds to U+FFFD and advances by one byte.
    UChar32 fa = pa < 0 ? 0xFFFD : u_foldCase(pa, U_FOLD_CASE_DEFAULT);
    UChar32 fb = pb < 0 ? 0xFFFD : u_foldCase(pb, U_FOLD_CASE_DEFAULT);
    if (fa != fb) return false;
  }
  // Equal only when both texts end together; "ab" against "abc" fails here.
  return i == a.size() && j == b.size();
}

template <class J>
const J* FindImpl(const J& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  // An exact match is found by the object's own lookup before the linear case-folded scan.
  auto it = obj.find(name);
  if (it != obj.end()) return &*it;
  // The first member, in iteration order, whose name folds equal to `name` wins.
  for (auto m = obj.begin(); m != obj.end(); ++m) {
    if (EqualFold(m.key(), name)) return &m.value();
  }
  return nullptr;
}

// Example text: json: cannot unmarshal string into member "iterations" of type int64.
Error KindError(const Value& v, std::string_view name, const char* want) {
  return Error("json: cannot unmarshal " + std::string(KindName(v)) + " into member \"" + std::string(name) +
               "\" of type " + want);
}

// Rounds the quotient toward minus infinity: FloorDiv(-1, 86400) is 0 - 1 = -1, while -1 / 86400
// is 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

namespace {
// ASCII characters that a JSON text carries unescaped.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}();
}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    // Runs of characters written as they are go out in one piece.
    size_t run = i;
    // Skips eight bytes at a time while none needs escaping or UTF-8 checking; the kPlain loop
    // then finds the exact end of the run.
    while (s.size() - run >= 8) {
      uint64_t x;
      std::memcpy(&x, s.data() + run, 8);
      if ((ControlOrHigh(x) | ByteIs(x, '"') | ByteIs(x, '\\') | ByteIs(x, '<') | ByteIs(x, '>') | ByteIs(x, '&')) !=
          0) {
        break;
      }
      run += 8;
    }
    while (run < s.size() && kPlain[static_cast<unsigned char>(s[run])]) ++run;
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      if (i == s.size()) break;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      auto [cp, len] = DecodeUtf8(s, i);
      if (cp < 0) {
        out += "\\ufffd";
      } else if (cp == 0x2028 || cp == 0x2029) {
        // U+2028 and U+2029 are always escaped; other well-formed sequences are copied unchanged.
        out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.substr(i, len));
      }
      i += len;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '<':
      case '>':
      case '&':
      default:
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

std::string FormatNumber(double x) {
  if (std::isnan(x) || std::isinf(x)) return "null";  // not representable in JSON
  // Negative zero too is written "0", as JavaScript writes it: "-0" would read
  // back as the integer 0 and write differently the second time.
  if (x == 0) return "0";
  double a = std::fabs(x);
  char buf[64];
  // Without a precision, to_chars writes the shortest digits that read back to the same double,
  // e.g. 1234.5 as 1.2345e+03.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, end - buf);  // [-]d[.ddd]e[+-]XX
  auto epos = sci.find('e');
  std::string_view mant = sci.substr(0, epos);
  int exp = std::stoi(std::string(sci.substr(epos + 1)));
  bool neg = !mant.empty() && mant[0] == '-';
  if (neg) mant.remove_prefix(1);
  std::string digits;
  // digits is the mantissa without sign or point, and exp is the power of ten of its first digit.
  for (char ch : mant)
    if (ch != '.') digits += ch;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = neg ? "-" : "";
  // Outside [1e-6, 1e21) the exponent form has at least two exponent digits: 1e-7 is written 1e-07
  // and 2.5e21 is written 2.5e+21.
  if (a < 1e-6 || a >= 1e21) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    int e = std::abs(exp);
    if (e < 10) out += '0';
    out += std::to_string(e);
    return out;
  }
  // Examples: 1234.5 has digits 12345 and point 4, giving 1234.5; 0.00012 has digits 12 and point
  // -3, giving 0.00012; 1.5e3 has point 4 past two digits, giving 1500.
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(point - digits.size(), '0');
  } else {
    out.append(digits, 0, point);
    out += '.';
    out.append(digits, point);
  }
  return out;
}

std::string Write(const Value& v) {
  std::string out;
  WriteValue(out, v);
  return out;
}

std::string Write(const Record& v) {
  std::string out;
  WriteValue(out, v);
  return out;
}

void MakeGeneric(Value& v) { MakeGenericImpl(v); }
void MakeGeneric(Record& v) { MakeGenericImpl(v); }

Result<Value> Parse(std::string_view text) { return ParseImpl<Value>(text); }
Result<Record> ParseRecord(std::string_view text) { return ParseImpl<Record>(text); }
// Parses, then turns every integer into a double; a failed parse is returned unchanged.
Result<Value> ParseGeneric(std::string_view text) {
  auto v = Parse(text);
  if (v) MakeGeneric(*v);
  return v;
}

const Value* Find(const Value& obj, std::string_view name) { return FindImpl(obj, name); }
const Record* Find(const Record& obj, std::string_view name) { return FindImpl(obj, name); }

// All number kinds answer "number"; binary and discarded values answer "value".
const char* KindName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::string: return "string";
    case Value::value_t::array: return "array";
    case Value::value_t::object: return "object";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return "number";
    default: return "value";
  }
}

Status Get(const Value& obj, std::string_view name, std::string& out) {
  const Value* m = Find(obj, name);
  // A missing or null member is no error and leaves `out` as it was, so callers can preset
  // defaults.
  if (!m || m->is_null()) return {};
  if (!m->is_string()) return std::unexpected(KindError(*m, name, "string"));
  out = m->get<std::string>();
  return {};
}

Status Get(const Value& obj, std::string_view name, bool& out) {
  const Value* m = Find(obj, name);
  if (!m || m->is_null()) return {};
  if (!m->is_boolean()) return std::unexpected(KindError(*m, name, "bool"));
  out = m->get<bool>();
  return {};
}

Status Get(const Value& obj, std::string_view name, int64_t& out) {
  const Value* m = Find(obj, name);
  if (!m || m->is_null()) return {};
  // Accepts a signed integer, an unsigned one up to INT64_MAX, or a double with no fraction below
  // 9.2e18 in size: 3.0 gives 3, while 3.5 and 2^63 fail.
  if (m->is_number_integer()) {
    out = m->get<int64_t>();
    return {};
  }
  if (m->is_number_unsigned() && m->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    out = static_cast<int64_t>(m->get<uint64_t>());
    return {};
  }
  if (m->is_number_float()) {
    double d = m->get<double>();
    if (std::trunc(d) == d && std::fabs(d) < 9.2e18) {
      out = static_cast<int64_t>(d);
      return {};
    }
  }
  return std::unexpected(KindError(*m, name, "int64"));
}

Status Get(const Value& obj, std::string_view name, int& out) {
  const Value* m = Find(obj, name);
  // Starting from the current value keeps it when the member is missing or null; a value outside
  // the 32-bit range, such as 3000000000, fails with type int.
  int64_t v = out;
  if (m && !m->is_null()) {
    if (!Get(obj, name, v) || v < INT32_MIN || v > INT32_MAX) return std::unexpected(KindError(*m, name, "int"));
  }
  out = static_cast<int>(v);
  return {};
}

Status Get(const Value& obj, std::string_view name, double& out) {
  const Value* m = Find(obj, name);
  if (!m || m->is_null()) return {};
  // Any number kind is accepted and converted to double.
  if (!m->is_number()) return std::unexpected(KindError(*m, name, "float64"));
  out = m->get<double>();
  return {};
}

Status Get(const Value& obj, std::string_view name, std::vector<std::string>& out) {
  const Value* m = Find(obj, name);
  if (!m || m->is_null()) return {};
  if (!m->is_array()) return std::unexpected(KindError(*m, name, "[]string"));
  // Elements go to a local vector first, so a non-string element leaves `out` unchanged.
  std::vector<std::string> items;
  for (const auto& e : *m) {
    if (!e.is_string()) return std::unexpected(KindError(e, name, "string"));
    items.push_back(e.get<std::string>());
  }
  out = std::move(items);
  return {};
}

Status Get(const Value& obj, std::string_view name, Value& out) {
  const Value* m = Find(obj, name);
  if (!m || m->is_null()) return {};
  out = *m;
  return {};
}

Status Get(const Value& obj, std::string_view name, Time& out) {
  const Value* m = Find(obj, name);
  if (!m || m->is_null()) return {};
  if (!m->is_string()) return std::unexpected(KindError(*m, name, "time"));
  // The member must be an RFC 3339 string; ParseTime's own error is passed on.
  auto t = ParseTime(m->get_ref<const std::string&>());
  if (!t) return std::unexpected(t.error());
  out = *t;
  return {};
}

Time Time::Now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  // Splits nanoseconds since the epoch with floored division, so nanos stays in 0 .. 999999999
  // even before the epoch: -1 ns gives seconds -1 and nanos 999999999.
  return FromUnix(FloorDiv(ns, 1'000'000'000), static_cast<int32_t>(ns - FloorDiv(ns, 1'000'000'000) * 1'000'000'000));
}

Time Time::FromUnix(int64_t seconds, int32_t nanos, int32_t offset) {
  Time t;
  t.seconds = seconds;
  t.nanos = nanos;
  t.offset = offset;
  return t;
}

std::string FormatTime(const Time& t) {
  using namespace std::chrono;
  // Fields are computed in the stored offset's local time, and sod, the seconds of the day, stays
  // in 0 .. 86399 thanks to FloorDiv.
  int64_t local = t.seconds + t.offset;
  int64_t days = FloorDiv(local, 86400);
  int64_t sod = local - days * 86400;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60), static_cast<int>(sod % 60));
  std::string out(buf, n);
  // Trailing zeros of the fraction are dropped: nanos 500000000 prints as .5, and zero nanos
  // prints no fraction.
  if (t.nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, "%09d", t.nanos);
    std::string f(frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  if (t.offset == 0) {
    out += 'Z';
  } else {
    // The offset in seconds is shown to whole minutes: -18000 becomes -05:00.
    int off = std::abs(t.offset) / 60;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offset < 0 ? '-' : '+', off / 60, off % 60);
    out += buf;
  }
  return out;
}

Result<Time> ParseTime(std::string_view s) {
  auto bad = [&] { return Fail("cannot parse \"" + std::string(s) + "\" as an RFC 3339 time"); };
  auto num = [&](size_t pos, size_t len, int& out) {
    if (pos + len > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, sec;
  // The date and clock sit at fixed positions YYYY-MM-DDTHH:MM:SS; the length check of 20 keeps
  // the separator indexes readable, and num checks its own bounds.
  if (!num(0, 4, y) || s.size() < 20 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d)) return bad();
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return bad();
  if (!num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) || s[16] != ':' || !num(17, 2, sec)) return bad();
  using namespace std::chrono;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // ymd.ok rejects days past the month's end; a seconds field of 60 is refused as well.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return bad();
  size_t i = 19;
  int32_t nanos = 0;
  // Any number of fraction digits is read but only the first nine kept, then scaled to
  // nanoseconds: .5 becomes 500000000.
  if (i < s.size() && s[i] == '.') {
    ++i;
    size_t start = i;
    int digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (digits < 9) nanos = nanos * 10 + (s[i] - '0'), ++digits;
      ++i;
    }
    if (i == start) return bad();
    for (; digits < 9; ++digits) nanos *= 10;
  }
  int32_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om) || oh > 23 || om > 59)
      return bad();
    // An offset such as +05:30 is 19800 seconds; the stored seconds subtract it, so they count
    // UTC.
    offset = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  // Anything after the zone makes the whole text invalid.
  if (i != s.size()) return bad();
  int64_t days = sys_days{ymd}.time_since_epoch().count();
  int64_t local = days * 86400 + h * 3600 + mi * 60 + sec;
  return Time::FromUnix(local - offset, nanos, offset);
}

// ---- Scanner ----

void Scanner::SkipSpace() {
  while (p_ < end_ && IsSpace(*p_)) ++p_;
}

bool Scanner::Consume(char c) {
  SkipSpace();
  if (p_ == end_ || *p_ != c) return false;
  ++p_;
  return true;
}

bool Scanner::Null() {
  SkipSpace();
  if (end_ - p_ < 4 || std::memcmp(p_, "null", 4) != 0) return false;
  p_ += 4;
  return true;
}

bool Scanner::Bool(bool& out) {
  SkipSpace();
  if (end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) {
    p_ += 4;
    out = true;
    return true;
  }
  if (end_ - p_ >= 5 && std::memcmp(p_, "false", 5) == 0) {
    p_ += 5;
    out = false;
    return true;
  }
  return false;
}

// Reads only strings without escapes; the view points into the scanned text, which must outlive
// it.
bool Scanner::String(std::string_view& out) {
  SkipSpace();
  if (p_ == end_ || *p_ != '"') return false;
  const char* close = PlainStringEnd(p_ + 1, end_);
  if (close == nullptr) return false;
  out = std::string_view(p_ + 1, static_cast<size_t>(close - p_ - 1));
  p_ = close + 1;
  return true;
}

// Answers '\0' at the end of the text.
char Scanner::Peek() {
  SkipSpace();
  return p_ < end_ ? *p_ : '\0';
}

// Fails on a minus sign as well as on anything Int rejects.
bool Scanner::Uint(uint64_t& out) {
  bool negative;
  return Int(out, negative) && !negative;
}

bool Scanner::Int(uint64_t& magnitude, bool& negative) {
  SkipSpace();
  negative = p_ < end_ && *p_ == '-';
  if (negative) ++p_;
  const char* start = p_;
  uint64_t v = 0;
  while (p_ < end_ && *p_ >= '0' && *p_ <= '9') v = v * 10 + static_cast<uint64_t>(*p_++ - '0');
  size_t digits = static_cast<size_t>(p_ - start);
  // Up to 18 digits keep v below 10^18, clear of overflow; leading zeros, as in 007, are rejected
  // as JSON requires, and a lone '-' has no digits.
  if (digits == 0 || digits > 18 || (digits > 1 && *start == '0')) return false;
  // A fraction or exponent makes the value no integer, so this reader declines it.
  if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
  magnitude = v;
  return true;
}

bool Scanner::SkipValue(int depth) {
  constexpr int kMaxDepth = 200;
  // Bounds recursion for nested objects and arrays; strings with escapes make skipping fail, since
  // String is used.
  if (depth > kMaxDepth) return false;
  SkipSpace();
  if (p_ == end_) return false;
  std::string_view text;
  bool b;
  switch (*p_) {
    case '"': return String(text);
    case '{': return Object([&](std::string_view) { return SkipValue(depth + 1); });
    case '[': return Array([&] { return SkipValue(depth + 1); });
    case 't':
    case 'f': return Bool(b);
    case 'n': return Null();
    default: break;
  }
  // A number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  auto digits = [&] {
    const char* start = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ - start;
  };
  if (*p_ == '-') ++p_;
  const char* first = p_;
  auto n = digits();
  // Checks the number grammar above without converting: 01 and a bare - fail, 1.5e+3 passes.
  if (n == 0 || (n > 1 && *first == '0')) return false;
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (digits() == 0) return false;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (digits() == 0) return false;
  }
  return true;
}

bool Scanner::Skip() { return SkipValue(0); }

// Answers false without consuming anything when `name` matches a known name ignoring case, so the
// caller reads that value; otherwise skips the value and answers whether that worked.
bool Scanner::SkipUnknown(std::string_view name, std::initializer_list<std::string_view> known) {
  for (auto k : known) {
    if (EqualFold(name, k)) return false;
  }
  return Skip();
}

// Trailing white space is allowed before the end.
bool Scanner::AtEnd() {
  SkipSpace();
  return p_ == end_;
}

}  // namespace zu::json
