#pragma once
// The progress line of a long transfer: on standard error, only when that is
// a terminal and the transfer is large, rewritten in place and cleared at the
// end, so scripts and redirected runs see nothing of it.
#include <chrono>
#include <cstdint>
#include <string>

#include "server/action/documents.hpp"

namespace zu::command {

class ProgressLine {
 public:
  // `verb` starts the line ("Uploading"); `size` is the transfer's expected
  // size, which decides whether a line is shown at all.
  ProgressLine(std::string verb, uint64_t size);
  ~ProgressLine() { Clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // The callback for the transfer; empty when no line is shown.
  server::action::TransferProgress Callback();
  // Removes the line (once it was shown).
  void Clear();

  // Transfers up to this size show no line: they are over in a moment.
  static constexpr uint64_t kMinSize = 8 << 20;

  // The line's text for `done` of `total` bytes after `seconds`.
  static std::string Text(std::string_view verb, uint64_t done, uint64_t total, double seconds);

 private:
  void Show(uint64_t done, uint64_t total);

  std::string verb_;
  uint64_t size_;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace zu::command
