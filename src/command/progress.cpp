#include "command/progress.hpp"

#include <unistd.h>

#include <cstdio>

#include "common/stdin.hpp"

namespace zu::command {

namespace {

constexpr auto kInterval = std::chrono::milliseconds(100);

std::string MiB(double bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MiB", bytes / (1 << 20));
  return buf;
}

}  // namespace

ProgressLine::ProgressLine(std::string verb, uint64_t size)
    : verb_(std::move(verb)),
      size_(size),
      enabled_(size > kMinSize && isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {}

server::action::TransferProgress ProgressLine::Callback() {
  if (!enabled_) return {};
  return [this](uint64_t done, uint64_t total) { Show(done, total); };
}

std::string ProgressLine::Text(std::string_view verb, uint64_t done, uint64_t total, double seconds) {
  std::string line(verb);
  line += ' ' + MiB(static_cast<double>(done)) + " of " + MiB(static_cast<double>(total));
  char rest[64];
  std::snprintf(rest, sizeof rest, " (%d%%), ",
                static_cast<int>(total > 0 ? std::min<uint64_t>(done, total) * 100 / total : 0));
  line += rest;
  line += seconds > 0 ? MiB(static_cast<double>(done) / seconds) + "/s" : "-";
  return line;
}

void ProgressLine::Show(uint64_t done, uint64_t total) {
  auto now = std::chrono::steady_clock::now();
  if (total == 0) total = size_;
  // Not more often than the eye follows, except for the last step.
  if (shown_ && done < total && now - last_ < kInterval) return;
  last_ = now;
  shown_ = true;
  double seconds = std::chrono::duration<double>(now - start_).count();
  // Carriage return, the text, then the rest of the old line erased; appended
  // piece by piece, as GCC 12 at -O3 warns falsely (-Wrestrict) on literal + std::string.
  std::string line = "\r";
  line += Text(verb_, done, total, seconds);
  line += "\x1b[K";
  (void)WriteAll(STDERR_FILENO, line);
}

void ProgressLine::Clear() {
  if (!shown_) return;
  shown_ = false;
  (void)WriteAll(STDERR_FILENO, "\r\x1b[K");
}

}  // namespace zu::command
