// Users of the signed-in user's account.
#include "api/routes.hpp"
#include "api/signed_in.hpp"
#include "http/session.hpp"
#include "json/json.hpp"

namespace zu::service::api {

namespace {

// GET /api/v1/user/{user}[?attrs=...]: a user of the caller's account.
http::HResult<http::Reply> GetUser(http::Context& ctx) {
  auto caller = SignedInUser(ctx);
  if (!caller) return std::unexpected(caller.error());
  auto st = ctx.db.Prepare("SELECT id FROM users WHERE uuid = ? AND account_id = ?");
  if (!st) return http::Internal(st.error());
  st->Bind(1, ctx.req.Param("user")).Bind(2, caller->account_id);
  auto row = st->Step();
  if (!row) return http::Internal(row.error());
  if (!*row) return http::NotFound("User not found.");
  auto record = UserRecordOf(ctx.db, st->Int(0));
  if (!record) return std::unexpected(record.error());
  return http::EncryptedReply(*ctx.session, json::Write(*record));
}

}  // namespace

void AddPeopleRoutes(http::RouteTable& routes) {
  routes.Add({"GET", "/api/v1/user/{user}", http::Access::Session, {}, GetUser});
}

}  // namespace zu::service::api
