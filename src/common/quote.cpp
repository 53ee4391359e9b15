#include "common/quote.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace zu {
namespace {

// Letters, marks, numbers, punctuation, symbols and the ASCII space; not the
// other spaces, controls, format characters or unassigned code points.
bool IsPrintable(UChar32 c) {
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL: return true;
    default: return false;
  }
}

void AppendHex(std::string& out, const char* format, uint32_t value) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, format, value);
  out.append(buf, n);
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      // Not UTF-8: each byte of the bad sequence as \xNN.
      for (int32_t k = start; k < i; ++k) AppendHex(out, "\\x%02x", p[k]);
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (IsPrintable(c)) {
      out.append(text.substr(start, i - start));
    } else if (c < 0x80) {
      AppendHex(out, "\\x%02x", static_cast<uint32_t>(c));
    } else if (c < 0x10000) {
      AppendHex(out, "\\u%04x", static_cast<uint32_t>(c));
    } else {
      AppendHex(out, "\\U%08x", static_cast<uint32_t>(c));
    }
  }
  out += '"';
  return out;
}

}  // namespace zu
