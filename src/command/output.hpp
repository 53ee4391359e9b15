#pragma once
// Writing a command's result on standard output.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zu::command {

inline void WriteOut(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// An output held until it is complete, gathered in pieces of about 1 MiB so
// that a long one grows without being copied.
class HeldOutput {
 public:
  HeldOutput() { last_.reserve(kReserve); }

  // The text to append the next part to.
  std::string& Tail() {
    if (last_.size() >= kPiece) {
      pieces_.push_back(std::move(last_));
      last_ = std::string();
      last_.reserve(kReserve);
    }
    return last_;
  }

  void Write() const {
    for (const auto& piece : pieces_) WriteOut(piece);
    WriteOut(last_);
  }

 private:
  static constexpr size_t kPiece = 1 << 20;
  static constexpr size_t kReserve = kPiece + (64 << 10);  // one more part fits mostly

  std::vector<std::string> pieces_;
  std::string last_;
};

}  // namespace zu::command
