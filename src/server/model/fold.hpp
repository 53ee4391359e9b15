#pragma once
// Comparison of texts under Unicode simple case folding, as queries for names,
// titles and vaults are matched.
#include <string>
#include <string_view>

namespace zu::server::model {

// True when a and b are equal once every code point is simply case folded.
// Invalid UTF-8 bytes compare as U+FFFD.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace zu::server::model
