#pragma once
// A text as a double-quoted literal, the form messages use for queries (%q):
// the double quote and the backslash escaped, printable characters kept, the
// others written as \a \b \f \n \r \t \v, \xNN, \uNNNN or \UNNNNNNNN.
#include <string>
#include <string_view>

namespace zu {

std::string Quote(std::string_view text);

// Outside text (a service's message, an address, a path) made safe for a
// terminal or a log line: control characters (C0, DEL, C1) and bytes that are
// not UTF-8 are written in the escaped forms above, everything else as it is.
// Text without them is returned unchanged.
std::string EscapeControls(std::string_view text);

}  // namespace zu
