#include "http/session.hpp"

#include <algorithm>
#include <charconv>

#include "keys/keys.hpp"

namespace zu::service::http {

namespace {

constexpr const char* kSessionColumns =
    "id, uuid, user_id, device_uuid, state, session_key, last_request_id, mfa_failures, created_at, last_seen";

Session ReadSession(const db::Stmt& st) {
  Session s;
  s.id = st.Int(0);
  s.uuid = st.Text(1);
  if (!st.IsNull(2)) s.user_id = st.Int(2);
  s.device_uuid = st.Text(3);
  s.state = st.Text(4);
  s.key = st.Blob(5);
  s.last_request_id = st.Int(6);
  s.mfa_failures = st.Int(7);
  s.created_at = st.Int(8);
  s.last_seen = st.Int(9);
  return s;
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(sep, start);
    out.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) return out;
    start = pos + 1;
  }
}

bool ParseRequestId(const std::string& text, int64_t& out) {
  if (text.empty() || text.size() > 18) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

// Loads the session named by the header; refuses unknown and expired ones
// (and removes an expired one when `remove_expired`).
HResult<Session> SessionFromHeader(Context& ctx, bool remove_expired) {
  std::string id = ctx.req.Header(kSessionHeader);
  if (id.empty()) return Unauthorized("Missing session.");
  auto loaded = LoadSession(ctx.db, id);
  if (!loaded) return Internal(loaded.error());
  if (!*loaded) return Unauthorized("Invalid session.");
  Session s = std::move(**loaded);
  if (ctx.now_ms - s.last_seen > kSessionIdleMs) {
    if (!remove_expired) return Unauthorized("Session expired.");
    auto del = ctx.db.Prepare("DELETE FROM sessions WHERE id = ?");
    if (!del) return Internal(del.error());
    if (auto r = del->Bind(1, s.id).Run(); !r) return Internal(r.error());
    return Unauthorized("Session expired.");
  }
  return s;
}

// Several runs may share one session, each numbering its requests from its own
// clock, so requests need not arrive in order. An ID is accepted once: any ID
// newer than the window's start that has not been seen yet; the IDs seen within
// the window are kept. The window is generous next to how long a request can
// wait in line, and far too short for a captured request to be of use later.
constexpr int64_t kReplayWindow = 60LL * 100'000'000;  // 60 s in units of 10 ns

HResult<void> AcceptRequestId(db::Db& db, Session& s, int64_t request_id) {
  if (request_id <= s.last_request_id - kReplayWindow) return Unauthorized("Request ID already used.");
  auto seen = db.Prepare("INSERT INTO session_request_ids(session_id, request_id) VALUES(?, ?) ON CONFLICT DO NOTHING");
  if (!seen) return Internal(seen.error());
  if (auto r = seen->Bind(1, s.id).Bind(2, request_id).Run(); !r) return Internal(r.error());
  if (db.Changes() == 0) return Unauthorized("Request ID already used.");
  if (request_id > s.last_request_id) {
    s.last_request_id = request_id;
    auto old = db.Prepare("DELETE FROM session_request_ids WHERE session_id = ? AND request_id <= ?");
    if (!old) return Internal(old.error());
    if (auto r = old->Bind(1, s.id).Bind(2, request_id - kReplayWindow).Run(); !r) return Internal(r.error());
  }
  return {};
}

// The request ID that the request's MAC signs, when the MAC is right.
HResult<int64_t> VerifyMac(const Context& ctx, const Session& s) {
  std::string header = ctx.req.Header(kMacHeader);
  auto parts = Split(header, '|');
  if (parts.size() != 3 || parts[0] != "v1") return Unauthorized("Invalid request signature.");
  int64_t request_id = 0;
  if (!ParseRequestId(parts[1], request_id)) return Unauthorized("Invalid request signature.");
  if (s.key.empty()) return Unauthorized("Not authenticated.");
  // The client signs the address it requested: the Host header carries its
  // host, the target its path and query as sent.
  auto expected = keys::RequestMac(s.key, ctx.req.method, ctx.req.host, ctx.req.path, ctx.req.query, s.uuid, parts[1]);
  if (!expected) return Unauthorized("Invalid request signature.");
  if (!keys::ConstantTimeEquals(*expected, parts[2])) return Unauthorized("Invalid request signature.");
  return request_id;
}

// The route's rule for the session's state, and for signed-in routes the
// request's MAC: gives the request ID to record, if any. Changes nothing.
HResult<std::optional<int64_t>> CheckSession(const Context& ctx, const Route& route, const Session& s) {
  if (route.access == Access::Session) {
    const std::vector<std::string> signed_in{kStateAuthenticated};
    const auto& allowed = route.states.empty() ? signed_in : route.states;
    if (std::find(allowed.begin(), allowed.end(), s.state) == allowed.end()) {
      return Unauthorized("Not authenticated.");
    }
    auto id = VerifyMac(ctx, s);
    if (!id) return std::unexpected(id.error());
    return std::optional<int64_t>(*id);
  }
  if (s.state == kStateAuthenticated || s.state == kStateFailed) {
    // Sign-in steps belong to a session that is still signing in.
    return Unauthorized("Invalid session state.");
  }
  return std::optional<int64_t>();
}

}  // namespace

Result<std::optional<Session>> LoadSession(db::Db& db, const std::string& uuid) {
  auto st = db.Prepare(std::string("SELECT ") + kSessionColumns + " FROM sessions WHERE uuid = ?");
  if (!st) return std::unexpected(st.error());
  st->Bind(1, uuid);
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Session>();
  return std::optional<Session>(ReadSession(*st));
}

Status SaveSession(db::Db& db, const Session& s) {
  auto st = db.Prepare(
      "UPDATE sessions SET state = ?, session_key = ?, last_request_id = ?, mfa_failures = ?, last_seen = ? "
      "WHERE id = ?");
  if (!st) return std::unexpected(st.error());
  st->Bind(1, s.state);
  if (s.key.empty()) {
    st->BindNull(2);
  } else {
    st->Bind(2, s.key);
  }
  return st->Bind(3, s.last_request_id).Bind(4, s.mfa_failures).Bind(5, s.last_seen).Bind(6, s.id).Run();
}

Status PurgeExpiredSessions(db::Db& db, int64_t now_ms) {
  auto st = db.Prepare("DELETE FROM sessions WHERE last_seen < ?");
  if (!st) return std::unexpected(st.error());
  return st->Bind(1, now_ms - kSessionIdleMs).Run();
}

namespace {

struct Admission {
  Session session;
  std::optional<int64_t> request_id;  // to record, for a signed request
};

// The session of a request to a route that needs one, checked; nothing for a
// public route.
HResult<std::optional<Admission>> Examine(Context& ctx, const Route& route, bool remove_expired) {
  if (route.access == Access::Public) return std::optional<Admission>();
  auto s = SessionFromHeader(ctx, remove_expired);
  if (!s) return std::unexpected(s.error());
  auto request_id = CheckSession(ctx, route, *s);
  if (!request_id) return std::unexpected(request_id.error());
  return std::optional<Admission>(Admission{std::move(*s), *request_id});
}

}  // namespace

HResult<void> Admit(Context& ctx, const Route& route) {
  auto admission = Examine(ctx, route, true);
  if (!admission) return std::unexpected(admission.error());
  if (!*admission) return {};
  Session& s = (*admission)->session;
  if (auto id = (*admission)->request_id) {
    if (auto accepted = AcceptRequestId(ctx.db, s, *id); !accepted) return accepted;
  }
  s.last_seen = ctx.now_ms;
  if (auto st = SaveSession(ctx.db, s); !st) return Internal(st.error());
  ctx.session = std::move(s);
  return {};
}

HResult<void> CheckAdmission(Context& ctx, const Route& route) {
  auto admission = Examine(ctx, route, false);
  if (!admission) return std::unexpected(admission.error());
  return {};
}

HResult<json::Value> DecryptBody(const Context& ctx) {
  const Session& s = *ctx.session;
  auto plain = keys::DecryptFromSession(s.key, s.uuid, ctx.req.body);
  if (!plain) return BadRequest("The request body could not be decrypted.");
  auto value = json::Parse(*plain);
  if (!value || !value->is_object()) return BadRequest("The request body is not a JSON object.");
  return std::move(*value);
}

HResult<Reply> EncryptedReply(const Session& session, const std::string& plaintext) {
  auto body = keys::EncryptForSession(session.key, session.uuid, plaintext);
  if (!body) return Internal(body.error());
  return Reply::Json(std::move(*body));
}

}  // namespace zu::service::http
