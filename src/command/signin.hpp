#pragma once
// Helpers of the sign-in command that tests reach directly.
#include <string>
#include <string_view>

namespace zu::command {

// The text with every character that is not an ASCII letter, an ASCII digit or
// "_" replaced by one "_" (one per character: a multi-byte UTF-8 character
// gives one "_", as does each byte that is not valid UTF-8).
std::string sanitizedEnvVarName(std::string_view text);

// What signin prints for the shell: the statement that sets ZU_SESSION_<shorthand>.
std::string SessionExportStatement(std::string_view shorthand, std::string_view token);

}  // namespace zu::command
