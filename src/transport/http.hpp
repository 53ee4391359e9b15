#pragma once
// The one HTTP client of a run. All requests of a run share one libcurl handle,
// so connections (and TLS sessions) are reused. libcurl's defaults apply:
// proxies from the environment, the platform's trusted certificates, and no
// overall time-out of our own. The client is set up on the first request only.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.hpp"

namespace zu::transport {

enum class Method : int { kGet = 0, kPost = 1, kPut = 2, kDelete = 3, kPatch = 4 };

// The name on the wire: "GET", "POST", "PUT", "DELETE", "PATCH".
std::string_view MethodName(Method m);

struct Request {
  Method method = Method::kGet;
  std::string url;
  // Sent in this order; a header with an empty value is sent with an empty value.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Called while the transfer runs, with the bytes sent and received so far
  // and the totals when known (0 otherwise).
  using Progress = std::function<void(uint64_t sent, uint64_t send_total, uint64_t received, uint64_t receive_total)>;
  Progress progress;
  // The answer's length the caller expects (a document's size): room for that
  // much is taken at once when the answer announces at least as much, where
  // an unexpected large claim is trusted only up to a limit.
  uint64_t expected_answer_size = 0;

  // The value of the first header of that name (letter case ignored), or nullptr.
  const std::string* Header(std::string_view name) const;
  void SetHeader(std::string name, std::string value);
};

struct Response {
  long status = 0;
  std::string body;
};

// Sends the request and reads the whole answer. A failure to connect, send or
// receive is an error naming the method, the address and libcurl's reason.
// The HTTP status is not examined here.
Result<Response> Send(const Request& request);

}  // namespace zu::transport
