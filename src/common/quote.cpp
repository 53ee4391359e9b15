/*
 * Turns a text into a double-quoted literal (Quote) or escapes only its control characters
 * (EscapeControls), walking it one UTF-8 character at a time with ICU's U8_NEXT. Byte sequences
 * that are not UTF-8 are written as one \xNN per byte, and kept characters are copied as their
 * original bytes, so neither output holds invalid UTF-8. Both share AppendEscaped, which tries the
 * short letter escapes first and then the shortest hex form that fits the code point.
 */
#include "common/quote.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace zu {
namespace {

// Letters, marks, numbers, punctuation, symbols and the ASCII space; not the
// other spaces, controls, format characters or unassigned code points.
bool IsPrintable(UChar32 c) {
  // The ASCII space is the only space kept; other space separators are not listed below and get
  // escaped.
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
  // Sixteen bytes suffice: the longest form, "\U" and eight hex digits, takes ten characters plus
  // the terminator.
  int n = std::snprintf(buf, sizeof buf, format, value);
  out.append(buf, n);
}

}  // namespace

namespace {

// The escaped form of one character.
void AppendEscaped(std::string& out, UChar32 c) {
  switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (c < 0x80) {
    AppendHex(out, "\\x%02x", static_cast<uint32_t>(c));
  } else if (c < 0x10000) {
    AppendHex(out, "\\u%04x", static_cast<uint32_t>(c));
  } else {
    AppendHex(out, "\\U%08x", static_cast<uint32_t>(c));
  }
}

// Calls each(start, end, c) for every character; c < 0 for a byte sequence
// that is not UTF-8.
template <class F>
void ForEachCharacter(std::string_view text, F&& each) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < n;) {
    int32_t start = i;
    UChar32 c;
    // On a bad sequence U8_NEXT sets c negative and still moves i forward, so [start, i) holds
    // exactly the bad bytes; a lone trailing 0xC3 becomes \xc3.
    U8_NEXT(p, i, n, c);
    each(start, i, c);
  }
}

void AppendBadBytes(std::string& out, std::string_view bytes) {
  for (char b : bytes) AppendHex(out, "\\x%02x", static_cast<uint8_t>(b));
}

bool IsControl(UChar32 c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  ForEachCharacter(text, [&](int32_t start, int32_t end, UChar32 c) {
    std::string_view chars = text.substr(start, end - start);
    if (c < 0) {
      AppendBadBytes(out, chars);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (IsPrintable(c)) {
      out.append(chars);
    } else {
      AppendEscaped(out, c);
    }
  });
  out += '"';
  return out;
}

std::string EscapeControls(std::string_view text) {
  // Most texts have nothing to escape: checked first, without a copy.
  bool plain = true;
  for (char b : text) {
    auto u = static_cast<unsigned char>(b);
    // Every byte from 0x7f up, UTF-8 lead and continuation bytes included, sends the text to the
    // slow path; "é" is walked character by character and then copied unchanged.
    if (u < 0x20 || u >= 0x7f) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(text);
  std::string out;
  ForEachCharacter(text, [&](int32_t start, int32_t end, UChar32 c) {
    std::string_view chars = text.substr(start, end - start);
    if (c < 0) {
      AppendBadBytes(out, chars);
    } else if (IsControl(c)) {
      AppendEscaped(out, c);
    } else {
      out.append(chars);
    }
  });
  return out;
}

}  // namespace zu
