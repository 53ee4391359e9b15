#pragma once
// The request MAC: every request within a session is authenticated with a key
// derived from the session key, over the session ID, method, host, path, query
// and a request counter. The service verifies it with these same functions.
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "error/error.hpp"
#include "transport/http.hpp"

namespace zu::transport {

inline constexpr std::string_view kSessionHeader = "X-Corvanta-Session-ID";
inline constexpr std::string_view kClientHeader = "X-Corvanta-Client";
inline constexpr std::string_view kUserAgentHeader = "User-Agent";
inline constexpr std::string_view kMACHeader = "X-Corvanta-MAC";
inline constexpr std::string_view kMACVersion = "v1";

// HMAC-SHA256 keyed with the session key over the fixed phrase: 32 bytes.
Result<Bytes> generateSessionMACKey(const Bytes& sessionKey);

// sessionID "|" METHOD "|" host path "?" query "|v1|" requestID, where the host is
// lower case without port, the path is decoded and the query is as written.
// The address is normalised as every account address is; an unparseable
// address is the error.
Result<std::string> generateMACMessage(Method method, std::string_view address, std::string_view sessionID,
                                       std::string_view requestID);

// The same message from parts already split out of a request: the host as
// in a Host header (a port is dropped), the path decoded, the query raw.
std::string MACMessageFromParts(std::string_view methodName, std::string_view host, std::string_view decodedPath,
                                std::string_view rawQuery, std::string_view sessionID, std::string_view requestID);

// The first 12 bytes of HMAC-SHA256(MAC key, message), unpadded base64url: 16 characters.
Result<std::string> computeRequestMAC(const Bytes& sessionKey, Method method, std::string_view address,
                                      std::string_view sessionID, std::string_view requestID);
// The same over a message already built (for the service, with MACMessageFromParts).
Result<std::string> MACForMessage(const Bytes& sessionKey, std::string_view message);

// The header value "v1|<requestID>|<mac>".
std::string MACHeaderValue(std::string_view requestID, std::string_view mac);

}  // namespace zu::transport
