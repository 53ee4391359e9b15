#include "log/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include "common/quote.hpp"
#include "config/config.hpp"
#include "config/home.hpp"
#include "flag/flag.hpp"
#include "zu/build_settings.hpp"

namespace zu::log {
namespace {

// A decimal integer as the flags take it: an optional sign and digits, nothing
// else, within 64 bits. Values beyond int are clamped, which keeps their
// meaning (a huge level is above 3, a huge output is no known destination).
std::optional<int> parseInt(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  if (ec != std::errc()) return std::nullopt;
  // The 64-bit range; beyond it the text is no number.
  if (magnitude > (negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1)) return std::nullopt;
  if (negative) return magnitude > static_cast<uint64_t>(INT_MAX) ? INT_MIN : -static_cast<int>(magnitude);
  return magnitude > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(magnitude);
}

}  // namespace

LogFlags InitLogFlags() {
  LogFlags flags;
  flags.File = flag::GetFlag("log-file");
  if (flags.File.empty()) flags.File = (config::HomeDir() / ".zu" / "zu.log").string();

  auto level = parseInt(flag::GetFlag("log-level"));
  flags.Level = (!level || *level > 3) ? 1 : *level;
  const char* dev = std::getenv("ZU_LOG_UNSAFE_DEV");
  if (dev && std::string_view(dev) == settings::kUnsafeDevPhrase) flags.Level = 4;

  flags.Output = parseInt(flag::GetFlag("log-output")).value_or(0);
  return flags;
}

std::string Timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  tzset();
  if (!localtime_r(&now, &local)) return "0000/00/00 00:00:00";
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &local);
  return std::string(buf, n);
}

void LineWriter::Println(std::string_view message) {
  if (!destination_) return;
  std::string line = "[LOG] ";
  line += Timestamp();
  line += ' ';
  // Messages carry outside text (a service's error message, a path): its
  // control characters are shown escaped, never acted on by a terminal. A
  // final line feed ends the line as it is.
  if (message.ends_with('\n')) message.remove_suffix(1);
  line += EscapeControls(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), destination_);
  std::fflush(destination_);
}

void ZULogger::write(int level, std::string_view tag, std::string_view text) {
  if (Flags.Level < level) return;
  std::string message(tag);
  message += text;
  Logger.Println(message);
}

void ZULogger::LogErr(const Error& err) { write(1, "(ERROR) ", err.Text()); }
void ZULogger::LogErrString(std::string_view text) { write(1, "(ERROR) ", text); }
void ZULogger::LogWarn(std::string_view text) { write(2, "(WARN) ", text); }
void ZULogger::LogInfo(std::string_view text) { write(3, "(INFO) ", text); }
void ZULogger::LogDevUnsafe(std::string_view text) { write(4, "(DEBUG) ", text); }

ZULogger NewLogger(std::FILE* file, LogFlags flags) {
  std::FILE* destination = nullptr;
  if (flags.Output == 2 && file) destination = file;
  if (flags.Output == 1) destination = stdout;
  return ZULogger(LineWriter(destination), std::move(flags));
}

Result<std::FILE*> OpenLogFile(const std::string& path, bool follow) {
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW), 0600);
  if (fd < 0 && errno == ELOOP && !follow) return Fail("open " + path + ": refusing to follow a symbolic link");
  if (fd < 0) return Fail("open " + path + ": " + std::strerror(errno));
  std::FILE* file = ::fdopen(fd, "a+");
  if (!file) {
    const int err = errno;
    ::close(fd);
    return Fail("open " + path + ": " + std::strerror(err));
  }
  return file;
}

Result<ZULogger> StartLogging() {
  LogFlags flags = InitLogFlags();
  std::FILE* file = nullptr;
  if (flags.Output == 2) {
    // The default file lies in the per-user directory, which must then be
    // private (it is not created here: a missing one fails in the open), and
    // is not followed through a link.
    const std::filesystem::path dir = config::HomeDir() / ".zu";
    const bool in_private_dir = flags.File == (dir / "zu.log").string();
    if (in_private_dir && std::filesystem::exists(std::filesystem::symlink_status(dir))) {
      if (auto st = config::PrivateConfigDir(); !st) return std::unexpected(st.error());
    }
    auto opened = OpenLogFile(flags.File, !in_private_dir);
    if (!opened) return std::unexpected(opened.error());
    file = *opened;
  }
  return NewLogger(file, std::move(flags));
}

std::string FatalLine(const Error& err) { return Timestamp() + " " + EscapeControls(err.Text()) + "\n"; }

}  // namespace zu::log
