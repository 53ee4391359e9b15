#pragma once
// Interactive and piped input: the master password, the one-time password, the
// Duo device choice and the piped item JSON. Prompts go to the terminal or to
// standard error, so standard output carries only results.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "error/error.hpp"
#include "server/duo_device.hpp"

namespace zu::command {

// The master password: args[1] with exactly two positional arguments, args[3]
// with four or more, otherwise ReadPassword.
Result<Bytes> ReadPasswordEx(std::string_view email, std::string_view address, const std::vector<std::string>& args);

// The first line of a pipe when it is not empty, otherwise a hidden prompt.
Result<Bytes> ReadPassword(std::string_view email, std::string_view address);

// Shows the prompt (verbatim) on the terminal and reads one line from standard
// input with echo switched off. The terminal settings are restored on every
// path, including when the process is interrupted by a signal.
Result<Bytes> ReadSecurelyFromTTY(std::string_view prompt);

// Shows the prompt on standard error and returns the first non-empty line of
// standard input; an empty text when the input ends without one.
Result<std::string> ReadInsecurelyFromStdin(std::string_view prompt);

// The one-time password callback of the sign-in.
Result<Bytes> ReadTOTP(uint8_t digits);

std::string englishNumeral(int n);

// The Duo callback of the sign-in: lists every "push" and "phone" capability
// of the devices and asks for one of them.
Result<server::DuoDeviceMethod> ChooseDuoDeviceAndMethod(const std::vector<server::DuoDevice>& devices);

// Asks until a decimal integer is entered; fails when the input ends first.
Result<int64_t> readDuoChoice(std::string_view prompt);

// The address without its scheme (the text after the first "://").
std::string trimScheme(std::string_view address);

// All piped lines up to the end or the first empty line, each trimmed, joined
// without separators. Fails with "No input found in pipe" when standard input
// is not a pipe.
Result<std::string> readFromPipe();

}  // namespace zu::command
