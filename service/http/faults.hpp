#pragma once
// Faults set by `zu-service set-fault`: a request whose method and path match
// gets the stored status and body instead of its normal answer, so tests can
// provoke answers the service would not otherwise give (a 445, a 500); or
// its normal answer damaged (one byte changed, or the connection closed
// halfway through the body).
#include <optional>
#include <string>

#include "db/db.hpp"
#include "http/api.hpp"

namespace zu::service::http {

struct Fault {
  Reply reply;
  // The body goes out encrypted with the session key, as in-session answers
  // do: the request is admitted first, so the fault needs a valid session.
  bool encrypted = false;
  // Set for a fault that damages the real answer: kFlipByte or kTruncate.
  std::string damage;
};

inline constexpr const char* kFlipByte = "flip-byte";
inline constexpr const char* kTruncate = "truncate";

// Applies a damaging fault to a successful answer to `req`.
void Damage(const Fault& fault, Request& req, Reply& reply);

// The fault for this request, if any (and one use of it consumed).
Result<std::optional<Fault>> MatchFault(db::Db& db, const std::string& method, const std::string& raw_path);

}  // namespace zu::service::http
