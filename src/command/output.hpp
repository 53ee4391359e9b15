#pragma once
// Writing a command's result on standard output.
#include <cstdio>
#include <string_view>

namespace zu::command {

inline void WriteOut(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace zu::command
