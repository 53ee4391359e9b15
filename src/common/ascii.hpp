#pragma once
// Comparisons of texts whose letters that matter are ASCII.
#include <string_view>

namespace zu {

// Whether `text` begins with `prefix` when ASCII letters are compared without
// regard to case. `prefix` is written in either case; other bytes compare exactly.
inline bool HasPrefixIgnoringASCIICase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace zu
