#pragma once
// Creation of every request to the service: the identifying headers on all of
// them, and the request MAC on those made within a session.
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "server/model/session.hpp"
#include "transport/http.hpp"

namespace zu::transport {

// A request with the session header (empty before a session exists), the
// device's user agent and the client descriptor. Fails when the address does
// not parse or there is no device record.
Result<Request> InitRequestWithoutMAC(Method method, std::string_view address, std::string_view sessionID,
                                      std::optional<std::string> body);

// The same within a session, with the next request ID and the request MAC.
Result<Request> InitRequest(server::model::ZuSession& session, Method method, std::string_view address,
                            std::optional<std::string> body);

}  // namespace zu::transport
