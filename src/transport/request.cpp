/*
 * Builds outgoing requests to the service. InitRequestWithoutMAC checks that the address parses
 * and attaches the session, user-agent and client headers from the current device record.
 * InitRequest wraps it for a signed-in session and appends a MAC header last.
 */
#include "transport/request.hpp"

#include "server/device/device.hpp"
#include "server/url/url.hpp"
#include "transport/mac.hpp"

namespace zu::transport {

Result<Request> InitRequestWithoutMAC(Method method, std::string_view address, std::string_view sessionID,
                                      std::optional<std::string> body) {
  // The address must be one the client could have built; the transport is never
  // handed something our own parser rejects.
  if (auto parsed = server::url::ParseURL(address); !parsed) return std::unexpected(parsed.error());
  auto device = server::device::CurrentDevice();
  if (!device) return std::unexpected(device.error());
  Request r;
  r.method = method;
  r.url = std::string(address);
  r.body = std::move(body);
  r.headers.emplace_back(kSessionHeader, sessionID);
  r.headers.emplace_back(kUserAgentHeader, device->userAgent);
  r.headers.emplace_back(kClientHeader, device->Descriptor());
  return r;
}

Result<Request> InitRequest(server::model::ZuSession& session, Method method, std::string_view address,
                            std::optional<std::string> body) {
  auto r = InitRequestWithoutMAC(method, address, session.UUID, std::move(body));
  if (!r) return r;
  // The request ID is taken only after the base request succeeded but before the MAC is computed,
  // so a failing MAC still uses up one ID.
  std::string requestID = session.NextRequestID();
  auto mac = computeRequestMAC(session.RawKey, method, address, session.UUID, requestID);
  if (!mac) return std::unexpected(mac.error());
  r->headers.emplace_back(kMACHeader, MACHeaderValue(requestID, *mac));
  return r;
}

}  // namespace zu::transport
