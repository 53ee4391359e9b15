#pragma once
// The proxy a request goes through, as the platform names it in the
// environment: https_proxy/HTTPS_PROXY for https addresses, http_proxy for
// http ones (the upper-case HTTP_PROXY is not read: a CGI program's request
// could set it), all_proxy/ALL_PROXY for either, and no_proxy/NO_PROXY for the
// hosts reached directly.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace zu::transport {

struct Proxy {
  std::string variable;       // the environment variable it came from
  std::string host;           // without brackets for an IPv6 literal
  uint16_t port = 1080;       // the usual proxy port when none is given
  std::string authorization;  // "Basic ..." when the address carries a user, else empty
};

// A proxy address: [http://][user[:password]@]host[:port][/]. Anything else
// (another scheme, a path, a bad port) is an error naming the variable but not
// its value, which may hold a password.
Result<Proxy> ParseProxy(std::string_view variable, std::string_view value);

// Whether a no_proxy list names the host: "*" names every host; otherwise each
// entry (separated by commas or spaces; a leading "." and a host's trailing "."
// ignored; letter case ignored) names itself and every name under it, and an
// entry "address/bits" names the IP addresses in that range.
bool NoProxyMatches(std::string_view list, std::string_view host);

// The proxy for a request to scheme://host, or none. A proxy variable that
// applies but does not parse is an error: the request is not sent directly.
Result<std::optional<Proxy>> ProxyFor(std::string_view scheme, std::string_view host);

}  // namespace zu::transport
