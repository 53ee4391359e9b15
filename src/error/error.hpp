#pragma once
// Errors are values. An Error carries the text the user sees; a service error
// (ZuError) also carries an integer code, which becomes the exit status.
#include <expected>
#include <string>
#include <utility>

namespace zu {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A service error: its text reads "<code>: <message>".
  static Error Zu(int code, std::string message) {
    Error e(std::move(message));
    e.code_ = code;
    e.is_zu_ = true;
    return e;
  }

  const std::string& Message() const { return message_; }
  std::string Text() const { return is_zu_ ? std::to_string(code_) + ": " + message_ : message_; }
  bool IsZuError() const { return is_zu_; }
  int Code() const { return code_; }

  // Identity of shared error values (ErrNotFound): two errors are the same value
  // only when they were made from the same tag.
  const void* Identity() const { return identity_; }
  Error WithIdentity(const void* tag) && {
    identity_ = tag;
    return std::move(*this);
  }

 private:
  std::string message_;
  int code_ = 0;
  bool is_zu_ = false;
  const void* identity_ = nullptr;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace zu
