#pragma once
// The one HTTP/1.1 client of a run, on OpenSSL. All requests of a run share
// one connection while the service keeps it open. Proxies come from the
// environment (transport/proxy.hpp; https through a CONNECT tunnel), https
// peers are verified against the platform's trusted certificates (or those
// SSL_CERT_FILE and SSL_CERT_DIR name) and the address's host name before
// anything is sent, and "localhost" and the names under it are the loopback
// address. There is no overall time-out of our own. TLS is set up on the
// first https request only.
//
// A service that stops answering or answers without end must not hold the run
// or its memory: a connection must be made within a bound, a transfer that
// makes no progress for a while is ended, and an answer may only be so large.
#include <chrono>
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

// The largest answer read into memory: far above any listing of a large
// vault, far below what would exhaust the machine. Document downloads set
// their own bound.
inline constexpr uint64_t kMaxAnswerBytes = uint64_t{256} << 20;

// Time bounds of every exchange; there is still no bound on a transfer that
// keeps moving.
struct Limits {
  std::chrono::seconds connect{30};  // to set up the connection
  std::chrono::seconds stall{60};    // with no byte sent or received
};
// The bounds in force for the run (tests shorten them).
Limits& ExchangeLimits();

struct Request {
  Method method = Method::kGet;
  std::string url;
  // Sent in this order; a header with an empty value is sent with an empty value.
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // A longer answer ends the exchange with an error.
  uint64_t maxAnswerBytes = kMaxAnswerBytes;
  // Called while the transfer runs, with the bytes sent and received so far
  // and the totals when known (0 otherwise).
  using Progress = std::function<void(uint64_t sent, uint64_t send_total, uint64_t received, uint64_t receive_total)>;
  Progress progress = nullptr;

  // The value of the first header of that name (letter case ignored), or nullptr.
  const std::string* Header(std::string_view name) const;
  void SetHeader(std::string name, std::string value);
};

struct Response {
  long status = 0;
  std::string body;
};

// Sends the request and reads the whole answer. A failure to connect, send or
// receive, a time bound passed or an answer over its size bound is an error
// naming the method, the address and the reason.
// The HTTP status is not examined here.
Result<Response> Send(const Request& request);

}  // namespace zu::transport
