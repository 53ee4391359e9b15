/*
 * Reads passwords, codes and choices from the user. A password comes from the arguments, from one
 * piped line, or from the terminal with echo off. While echo is off, handlers for the fatal
 * signals restore the saved terminal settings before the signal takes effect. Every successful
 * DisableEcho must be followed by RestoreEcho, which puts back both the settings and the handlers.
 * Secret prompts go to /dev/tty when it opens and to standard error otherwise; other prompts go to
 * standard error, and lines are read from standard input.
 */
#include "command/terminal_input.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/quote.hpp"
#include "common/stdin.hpp"

namespace zu::command {
namespace {

// ---- echo switched off, and back on whatever happens ----

// Signals that end the process while the user types: the terminal must not be
// left without echo, so the handler restores it and then lets the signal do
// what it would have done.
constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr size_t kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];

// State shared by DisableEcho, the signal handler and RestoreEcho. previous[i] and installed[i]
// refer to the signal kFatalSignals[i].
struct EchoGuardState {
  int fd = -1;
  termios saved{};
  struct sigaction previous[kSignalCount] {};
  bool installed[kSignalCount]{};
};
EchoGuardState g_echo;
// The handler reads this flag. DisableEcho sets it before switching echo off, so a signal that
// arrives during the switch still restores the terminal.
volatile sig_atomic_t g_echo_off = 0;

// Restores the terminal only while echo is off, puts back the earlier disposition of this one
// signal and raises it again. errno is saved because tcsetattr and sigaction may change it.
void RestoreTerminalAndReraise(int sig) {
  int saved_errno = errno;
  if (g_echo_off) tcsetattr(g_echo.fd, TCSANOW, &g_echo.saved);
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (kFatalSignals[i] == sig) sigaction(sig, &g_echo.previous[i], nullptr);
  }
  // Blocked while this handler runs; delivered with the previous disposition on return.
  raise(sig);
  errno = saved_errno;
}

// Only dispositions actually replaced are put back. Clearing the flags makes a second call do
// nothing.
void UninstallHandlers() {
  for (size_t i = 0; i < kSignalCount; ++i) {
    if (g_echo.installed[i]) sigaction(kFatalSignals[i], &g_echo.previous[i], nullptr);
    g_echo.installed[i] = false;
  }
}

void RestoreEcho() {
  tcsetattr(g_echo.fd, TCSANOW, &g_echo.saved);
  g_echo_off = 0;
  UninstallHandlers();
}

Status DisableEcho(int fd) {
  termios current;
  if (tcgetattr(fd, &current) != 0) {
    // ENOTTY and EINVAL mean the descriptor is not a terminal, which gets its own message.
    if (errno == ENOTTY || errno == EINVAL) {
      return Fail("Unable to read the password without echo: standard input is not a terminal");
    }
    return Fail(std::string("Unable to read the password without echo: ") + std::strerror(errno));
  }
  g_echo.fd = fd;
  g_echo.saved = current;

  struct sigaction action {};
  action.sa_handler = RestoreTerminalAndReraise;
  sigemptyset(&action.sa_mask);
  // All four signals are blocked while the handler runs, so a second one cannot interrupt the
  // restore.
  for (int sig : kFatalSignals) sigaddset(&action.sa_mask, sig);
  for (size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction old {};
    // A signal whose disposition cannot be read keeps it.
    if (sigaction(kFatalSignals[i], nullptr, &old) != 0) continue;
    // An ignored signal stays ignored: catching it would turn echo back on mid-read.
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
    g_echo.previous[i] = old;
    if (sigaction(kFatalSignals[i], &action, nullptr) == 0) g_echo.installed[i] = true;
  }

  termios hidden = current;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ICANON makes read return whole lines, ISIG keeps Ctrl-C raising a signal, and ICRNL turns a
  // typed CR into NL so Enter ends the line.
  hidden.c_lflag |= ICANON | ISIG;
  hidden.c_iflag |= ICRNL;
  g_echo_off = 1;
  // If the switch fails, the flag and handlers are rolled back, because no RestoreEcho will
  // follow.
  if (tcsetattr(fd, TCSANOW, &hidden) != 0) {
    int err = errno;
    g_echo_off = 0;
    UninstallHandlers();
    return Fail(std::string("Unable to read the password without echo: ") + std::strerror(err));
  }
  return {};
}

// One line typed with echo off; Enter ends it, end of input before any
// character is an error.
Result<Bytes> ReadHiddenLine(int fd) {
  Bytes line;
  for (;;) {
    unsigned char c;
    // Reads one byte at a time, so nothing after the newline is taken from the descriptor.
    ssize_t n = read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      // The partial password is wiped before the error is returned.
      OPENSSL_cleanse(line.data(), line.size());
      return Fail(std::string("Unable to read the password: ") + std::strerror(err));
    }
    if (n == 0) {
      // End of input after at least one character ends the line, as Enter would.
      if (line.empty()) return Fail("Unable to read the password: end of input");
      break;
    }
    if (c == '\n') break;
    line.push_back(c);
  }
  // A trailing CR is dropped, so "pw\r" gives "pw".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// ---- plain lines ----

void ToStderr(std::string_view text) { (void)WriteAll(STDERR_FILENO, text); }

void ToStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The first non-empty line after the prompt; nullopt at the end of input.
Result<std::optional<std::string>> PromptForLine(std::string_view prompt) {
  ToStderr(prompt);
  for (;;) {
    auto line = ReadLine(STDIN_FILENO);
    if (!line) return std::unexpected(line.error());
    // Empty lines are skipped; end of input returns an empty optional.
    if (!*line || !(*line)->empty()) return *line;
  }
}

std::optional<int64_t> ParseDecimal(std::string_view s) {
  // One optional sign, then decimal digits only.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return std::nullopt;
  }
  int64_t value;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

// Two positional arguments mean the address and the password; with four or more, the fourth is the
// password. Three or fewer others are read from input.
Result<Bytes> ReadPasswordEx(std::string_view email, std::string_view address, const std::vector<std::string>& args) {
  if (args.size() == 2) return ToBytes(args[1]);
  if (args.size() >= 4) return ToBytes(args[3]);
  return ReadPassword(email, address);
}

Result<Bytes> ReadPassword(std::string_view email, std::string_view address) {
  // A non-empty first piped line is the password. An empty line, end of input or a read error
  // falls back to the terminal prompt.
  if (StdinIsPipe()) {
    auto line = ReadLine(STDIN_FILENO);
    if (line && *line && !(*line)->empty()) {
      Bytes password = ToBytes(**line);
      OPENSSL_cleanse((*line)->data(), (*line)->size());
      return password;
    }
  }
  std::string prompt = "Enter the password for user ";
  prompt += email;
  prompt += " at ";
  prompt += trimScheme(address);
  prompt += ": ";
  return ReadSecurelyFromTTY(prompt);
}

Result<Bytes> ReadSecurelyFromTTY(std::string_view prompt) {
  // O_NOCTTY keeps the open from making /dev/tty the controlling terminal. Echo is turned off on
  // standard input; the prompt goes to the terminal.
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  int out = tty >= 0 ? tty : STDERR_FILENO;
  // Echo goes off before the prompt appears, so nothing typed after seeing it is shown.
  auto hidden = DisableEcho(STDIN_FILENO);
  (void)WriteAll(out, prompt);
  // When echo could not be switched off, nothing is read and that error is returned, after the
  // prompt has been shown.
  Result<Bytes> line = hidden ? ReadHiddenLine(STDIN_FILENO) : Result<Bytes>(std::unexpected(hidden.error()));
  if (hidden) RestoreEcho();
  // The user's Enter was not echoed.
  (void)WriteAll(out, "\n");
  if (tty >= 0) close(tty);
  return line;
}

Result<std::string> ReadInsecurelyFromStdin(std::string_view prompt) {
  auto line = PromptForLine(prompt);
  if (!line) return std::unexpected(line.error());
  // End of input gives an empty string rather than an error.
  return line->value_or(std::string());
}

Result<Bytes> ReadTOTP(uint8_t digits) {
  // For example, 6 digits gives "Enter your six-digit authentication code: ".
  auto code = ReadInsecurelyFromStdin("Enter your " + englishNumeral(digits) + "-digit authentication code: ");
  if (!code) return std::unexpected(code.error());
  return ToBytes(*code);
}

std::string englishNumeral(int n) {
  if (n == 6) return "six";
  if (n == 8) return "eight";
  return std::to_string(n);
}

Result<server::DuoDeviceMethod> ChooseDuoDeviceAndMethod(const std::vector<server::DuoDevice>& devices) {
  std::string prompt = "Choose a Duo device to authorize your signin:\n\n";
  std::vector<server::DuoDeviceMethod> options;
  for (const auto& device : devices) {
    for (const auto& capability : device.capabilities) {
      if (capability != "push" && capability != "phone") continue;
      options.push_back({device.device, capability});
      // Options are numbered from 1 in device order and only push and phone are offered. Control
      // characters in the device number are escaped.
      prompt += std::to_string(options.size()) + ": " + EscapeControls(device.number) + " (" + capability + ")\n";
    }
  }
  if (options.empty()) {
    return Fail("Method not supported. Enroll a device with \"Push\" or \"Call\" capabilities.");
  }
  for (;;) {
    auto choice = readDuoChoice(prompt);
    if (!choice) return std::unexpected(choice.error());
    // A choice N from 1 to the option count picks options[N-1]; anything else prints "Invalid
    // choice." and asks again with the whole list.
    if (*choice >= 1 && static_cast<uint64_t>(*choice) <= options.size()) return options[*choice - 1];
    ToStdout("Invalid choice.\n\n");
  }
}

Result<int64_t> readDuoChoice(std::string_view prompt) {
  for (;;) {
    auto line = PromptForLine(prompt);
    if (!line) return std::unexpected(line.error());
    // End of input while choosing fails instead of asking again.
    if (!*line) return Fail("No Duo device was chosen: the input ended before a valid number was entered");
    if (auto n = ParseDecimal(**line)) return *n;
    ToStderr("Input is not a number\n");
  }
}

std::string trimScheme(std::string_view address) {
  auto pos = address.find("://");
  // Everything up to and including the first "://" is dropped; an address without it is returned
  // whole.
  return std::string(pos == std::string_view::npos ? address : address.substr(pos + 3));
}

Result<std::string> readFromPipe() {
  if (!StdinIsPipe()) return Fail("No input found in pipe");
  std::string out;
  for (;;) {
    auto line = ReadLine(STDIN_FILENO);
    if (!line) return std::unexpected(line.error());
    // Lines are read until end of input or the first empty line, and each is trimmed and joined
    // with no separator; for example " ab " and "cd" give "abcd".
    if (!*line || (*line)->empty()) break;
    out += TrimSpace(**line);
  }
  return out;
}

}  // namespace zu::command
