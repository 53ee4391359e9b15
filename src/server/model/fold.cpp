/*
 * Compares two UTF-8 texts code point by code point after Unicode simple case folding, using ICU
 * to decode and fold.
 */
#include "server/model/fold.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zu::server::model {
namespace {

UChar32 NextFolded(std::string_view s, int32_t& i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  // An ill-formed sequence becomes U+FFFD, so it also matches a literal U+FFFD in the other text.
  if (c < 0) return 0xFFFD;
  return u_foldCase(c, U_FOLD_CASE_DEFAULT);
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
  if (a == b) return true;
  int32_t i = 0, j = 0;
  const auto na = static_cast<int32_t>(a.size()), nb = static_cast<int32_t>(b.size());
  while (i < na && j < nb) {
    if (NextFolded(a, i) != NextFolded(b, j)) return false;
  }
  return i == na && j == nb;
}

}  // namespace zu::server::model
