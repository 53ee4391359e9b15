#pragma once
// Errors reported by the service. A ZuError carries a code (the HTTP status
// for answers that failed) and a message; its text reads "<code>: <message>"
// and its code becomes the exit status.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "server/update/update.hpp"

namespace zu::server::errors {

inline Error ZuError(int code, std::string message) { return Error::Zu(code, std::move(message)); }

// The one error value for every HTTP 404 answer (code 404, "Not Found"),
// recognised by identity: IsNotFound(e) is true only for copies of it.
const Error& ErrNotFound();
bool IsNotFound(const Error& e);

// The error code for an HTTP status when the answer carries no error body; 0 if none.
int CodeForStatus(long status);
// The message for an error code that came without one; "" if none.
std::string_view MessageForCode(int code);

// Asks the update service (beta "N"); used only for the "deprecated API" code.
using UpdateCheck = std::function<Result<update::UpdateResponse>(std::string_view beta)>;

// The error an answer represents, or nothing for a success: see the mapping
// of status and error body in the implementation.
std::optional<Error> IsZuError(long status, std::string_view body);
std::optional<Error> IsZuError(long status, std::string_view body, const UpdateCheck& check);

}  // namespace zu::server::errors
