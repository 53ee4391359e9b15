// Groups of the signed-in user's account.
#include "api/routes.hpp"
#include "api/signed_in.hpp"
#include "http/session.hpp"
#include "json/json.hpp"

namespace zu::service::api {

namespace {

// GET /api/v1/group/{group}[?attrs=pubkey]: a group of the caller's account.
http::HResult<http::Reply> Get(http::Context& ctx) {
  auto caller = SignedInUser(ctx);
  if (!caller) return std::unexpected(caller.error());
  auto st = ctx.db.Prepare(
      "SELECT uuid, type, name, description, keyset_uuid, state, permissions, pub_key FROM user_groups "
      "WHERE uuid = ? AND account_id = ?");
  if (!st) return http::Internal(st.error());
  st->Bind(1, ctx.req.Param("group")).Bind(2, caller->account_id);
  auto row = st->Step();
  if (!row) return http::Internal(row.error());
  if (!*row) return http::NotFound("Group not found.");
  json::Record g;
  g["uuid"] = st->Text(0);
  g["type"] = st->Text(1);
  g["name"] = st->Text(2);
  g["desc"] = st->Text(3);
  g["activeKeysetUuid"] = st->Text(4);
  g["attrVersion"] = 1;
  g["state"] = st->Text(5);
  g["permissions"] = st->Int(6);
  auto pub = json::ParseRecord(st->Text(7));
  if (pub) g["pubKey"] = std::move(*pub);
  return http::EncryptedReply(*ctx.session, json::Write(g));
}

}  // namespace

void AddGroupRoutes(http::RouteTable& routes) {
  routes.Add({"GET", "/api/v1/group/{group}", http::Access::Session, {}, Get});
}

}  // namespace zu::service::api
