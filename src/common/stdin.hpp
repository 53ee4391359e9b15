#pragma once
// Standard input as the program reads it. Lines are read one byte at a time,
// never buffered past their line break, so a line taken by one reader (the
// session token, the master password) leaves the following lines for the next
// prompt of the same run.
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace zu {

// Whether the descriptor is a pipe (FIFO). A terminal or a redirected regular
// file is not.
bool IsPipe(int fd);
bool StdinIsPipe();

// Reads one line from fd. The line break ("\n", or "\r\n") is removed. At most
// max_bytes of the line are kept; the rest of an overlong line is consumed and
// dropped. Returns nullopt when the input ends before any byte of a line.
Result<std::optional<std::string>> ReadLine(int fd, size_t max_bytes = std::numeric_limits<size_t>::max());

// Removes Unicode white space from both ends of a UTF-8 text.
std::string TrimSpace(std::string_view s);

// Writes all of data to fd, retrying after interruptions. A failure reads
// `what`, a colon and the system's reason.
Status WriteAll(int fd, std::string_view data, std::string_view what = "write");

}  // namespace zu
