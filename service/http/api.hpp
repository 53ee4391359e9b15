#pragma once
// What a request handler of zu-service sees and returns. Handlers are plain
// functions registered in the route table (routes.hpp); the server takes care
// of the transaction, the session and the request MAC around them.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.hpp"
#include "db/db.hpp"

namespace zu::service::http {

// A refused request: the HTTP status and the error body
// {"errorCode":code,"errorMessage":message}.
struct Failure {
  int status = 500;
  int code = 103;
  std::string message;
};

template <class T>
using HResult = std::expected<T, Failure>;

std::unexpected<Failure> BadRequest(std::string message);    // 400, code 100
std::unexpected<Failure> Unauthorized(std::string message);  // 401, code 102
std::unexpected<Failure> Forbidden(std::string message);     // 403, code 101
std::unexpected<Failure> NotFound(std::string message);      // 404, code 117
std::unexpected<Failure> Conflict(std::string message);      // 409, code 104
std::unexpected<Failure> Internal(std::string message);      // 500, code 103
// An error of a lower layer (database, crypto) that the client cannot fix.
std::unexpected<Failure> Internal(const Error& e);

// The compact JSON error body.
std::string ErrorBody(int code, const std::string& message);

struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;

  static Reply Json(std::string body) { return Reply{200, "application/json", std::move(body)}; }
};

// A session row (signing in, signed in, or ended).
struct Session {
  int64_t id = 0;
  std::string uuid;
  std::optional<int64_t> user_id;  // absent for the stand-in session of an unknown e-mail
  std::string device_uuid;
  std::string state;
  Bytes key;  // the SRP session key, once agreed
  int64_t last_request_id = 0;
  int64_t mfa_failures = 0;
  int64_t created_at = 0;  // milliseconds since the epoch
  int64_t last_seen = 0;
};

// Session states.
inline constexpr const char* kStateLookedUp = "lookup";       // after the lookup, before SRP
inline constexpr const char* kStateKeyAgreed = "srp";         // after SRP, before verify
inline constexpr const char* kStateMfaPending = "mfa";        // verified, second factor outstanding
inline constexpr const char* kStateAuthenticated = "active";  // signed in
inline constexpr const char* kStateFailed = "failed";         // a failed verify or too many wrong codes

struct Request {
  std::string method;  // upper case
  std::string target;  // as received: path and query, still percent-encoded
  std::string path;    // raw path (no query)
  std::string query;   // raw query, without '?'
  std::string host;    // Host header as sent (with port)
  std::string body;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::map<std::string, std::string> params;        // {name} segments of the route, decoded
  // Set by a fault that cuts the answer: its full length is announced, but
  // the connection is closed after this many bytes of its body.
  std::optional<size_t> cut_answer_at;

  // First value of a header (name matched without regard to case), empty when absent.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  const std::string& Param(const std::string& name) const;
};

struct Context {
  const Request& req;
  db::Db& db;
  int64_t now_ms;
  // Filled for routes that need a session (sign-in steps and signed-in requests).
  std::optional<Session> session;
};

using Handler = std::function<HResult<Reply>(Context&)>;

// Who may call a route.
enum class Access {
  Public,   // no session (lookup, update check)
  Signin,   // the session header names a session that is still signing in; no MAC
  Session,  // request MAC over a session in one of the route's states
};

struct Route {
  std::string method;
  std::string pattern;  // "/api/v1/vault/{vault}/items"; a {name} matches one segment
  Access access = Access::Public;
  std::vector<std::string> states;  // for Access::Session; empty means signed in
  Handler handler;
};

}  // namespace zu::service::http
