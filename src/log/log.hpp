#pragma once
// The one logger of a run. Lines read "[LOG] 2017/11/21 09:05:00 (ERROR) text"
// (local time). By default nothing is written; the flags --log-level,
// --log-output and --log-file choose how much is written and where.
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "error/error.hpp"

namespace zu::log {

// Settings read once at start-up.
struct LogFlags {
  std::string File;  // path of the log file
  int Level = 1;     // highest level written: 1 errors, 2 warnings, 3 information, 4 developer; <= 0 nothing
  int Output = 0;    // 1 standard output, 2 the log file, anything else discards
};

// Reads the log-file, log-level and log-output flags and ZU_LOG_UNSAFE_DEV.
LogFlags InitLogFlags();

// Local date and time as "2017/11/21 09:05:00".
std::string Timestamp();

// Writes stamped lines to a destination that can change; no destination discards.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* destination = nullptr) : destination_(destination) {}
  void SetDestination(std::FILE* destination) { destination_ = destination; }
  std::FILE* Destination() const { return destination_; }
  // Writes "[LOG] ", the stamp, a space and the message, ending the line when
  // the message does not end with a line feed. Write failures are ignored.
  void Println(std::string_view message);

 private:
  std::FILE* destination_;
};

class ZULogger {
 public:
  ZULogger(LineWriter logger, LogFlags flags) : Logger(logger), Flags(std::move(flags)) {}

  void LogErr(const Error& err);             // level 1, "(ERROR) "
  void LogErrString(std::string_view text);  // level 1, "(ERROR) "
  void LogWarn(std::string_view text);       // level 2, "(WARN) "
  void LogInfo(std::string_view text);       // level 3, "(INFO) "
  // Level 4, "(DEBUG) ". Only reachable through ZU_LOG_UNSAFE_DEV, so it may
  // carry diagnostics too sensitive for the ordinary levels.
  void LogDevUnsafe(std::string_view text);

  // Sends every later line to standard error (used once an error is reported).
  void SetDestinationToStderr() { Logger.SetDestination(stderr); }

  LineWriter Logger;
  LogFlags Flags;

 private:
  void write(int level, std::string_view tag, std::string_view text);
};

// The logger for the settings: writes to `file` when Output is 2 and a file is
// given, to standard output when Output is 1, and nowhere otherwise.
ZULogger NewLogger(std::FILE* file, LogFlags flags);

// Opens the log file for appending, creating it with permissions 0600 (its
// directory is not created). The error text names the path and the system's
// reason. Without `follow` a symbolic link in its place is refused.
Result<std::FILE*> OpenLogFile(const std::string& path, bool follow = true);

// Start-up: reads the flags, opens the log file when file output is chosen and
// builds the logger. An error means the log file could not be opened; the
// caller then writes FatalLine(error) to standard error and exits with status 1.
Result<ZULogger> StartLogging();
std::string FatalLine(const Error& err);

}  // namespace zu::log
