#include "flag/flag.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace zu::flag {
namespace {

std::vector<std::string>& processArgs() {
  static std::vector<std::string> args;
  return args;
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Code points after Unicode simple case folding. A byte that is not part of
// well-formed UTF-8 stays itself (mapped above the code point range), so two
// different invalid bytes never compare equal.
std::vector<int32_t> folded(std::string_view s) {
  std::vector<int32_t> out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, length, c);
    if (c < 0) {
      for (int32_t j = start; j < i; ++j) out.push_back(0x110000 + p[j]);
    } else {
      out.push_back(u_foldCase(c, U_FOLD_CASE_DEFAULT));
    }
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  // Only non-ASCII characters (such as U+212A KELVIN SIGN) can fold onto ASCII
  // ones, so two ASCII texts compare without ICU.
  if (isAscii(a) && isAscii(b)) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
  }
  return folded(a) == folded(b);
}

}  // namespace

void SetProcessArgs(std::vector<std::string> args) { processArgs() = std::move(args); }

std::pair<std::string, bool> flagValueIfMatchesName(std::string_view element, std::string_view name) {
  if (element.empty() || element.front() != '-') return {"", false};
  const auto first = element.find_first_not_of('-');
  std::string_view rest = first == std::string_view::npos ? std::string_view{} : element.substr(first);
  std::string_view flagName = rest;
  std::string_view value;
  if (const auto eq = rest.find('='); eq != std::string_view::npos) {
    flagName = rest.substr(0, eq);
    value = rest.substr(eq + 1);
  }
  if (!equalFold(flagName, name)) return {"", false};
  return {std::string(value), true};
}

std::pair<std::string, bool> CheckFlag(std::string_view name) {
  for (const auto& element : processArgs()) {
    if (auto match = flagValueIfMatchesName(element, name); match.second) return match;
  }
  return {"", false};
}

std::string GetFlag(std::string_view name) { return CheckFlag(name).first; }

std::vector<std::string> ArgsNoFlags(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const auto& a : args) {
    if (a.empty() || a.front() != '-') out.push_back(a);
  }
  return out;
}

}  // namespace zu::flag
