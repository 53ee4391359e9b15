#pragma once
// A text as a double-quoted literal, the form messages use for queries (%q):
// the double quote and the backslash escaped, printable characters kept, the
// others written as \a \b \f \n \r \t \v, \xNN, \uNNNN or \UNNNNNNNN.
#include <string>
#include <string_view>

namespace zu {

std::string Quote(std::string_view text);

}  // namespace zu
