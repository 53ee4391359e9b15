#pragma once
// Sessions on the service side: the row created at lookup, its state through
// sign-in, the 30-minute idle expiry, and the admission of every request that
// names a session (request MAC with strictly increasing request IDs).
#include <optional>
#include <string>

#include "http/api.hpp"
#include "json/json.hpp"

namespace zu::service::http {

inline constexpr int64_t kSessionIdleMs = 30LL * 60 * 1000;

inline constexpr const char* kSessionHeader = "X-Corvanta-Session-ID";
inline constexpr const char* kMacHeader = "X-Corvanta-MAC";

// Checks the route's access rule; for Signin and Session routes loads the
// session into ctx.session, refuses an expired one, verifies the request MAC
// and records the request ID and the time of use.
HResult<void> Admit(Context& ctx, const Route& route);
// The checks of Admit that need neither the body nor any change: made before
// a body is read, so that a request bound to be refused is refused unread.
HResult<void> CheckAdmission(Context& ctx, const Route& route);

// Reads a session by its ID; nullopt when there is none.
Result<std::optional<Session>> LoadSession(db::Db& db, const std::string& uuid);
// Writes back state, key, request ID, failures and last use.
Status SaveSession(db::Db& db, const Session& s);
// Removes sessions idle for longer than the expiry.
Status PurgeExpiredSessions(db::Db& db, int64_t now_ms);

// The plaintext of an encrypted request body (the compact JSON of an
// encrypted message under the session key, key ID = session ID), parsed as
// a JSON object.
HResult<json::Value> DecryptBody(const Context& ctx);
// An answer encrypted the same way.
HResult<Reply> EncryptedReply(const Session& session, const std::string& plaintext);

}  // namespace zu::service::http
