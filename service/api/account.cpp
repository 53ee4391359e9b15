// The signed-in user's account data. For now: the keysets.
#include "api/routes.hpp"
#include "http/session.hpp"
#include "json/json.hpp"

namespace zu::service::api {

namespace {

// GET /api/v1/account/keysets: every keyset the user can read, in the order
// they were stored (the master keyset first), as the user's client stored them.
http::HResult<http::Reply> KeySets(http::Context& ctx) {
  const http::Session& s = *ctx.session;
  auto st = ctx.db.Prepare("SELECT body FROM keysets WHERE user_id = ? ORDER BY id");
  if (!st) return http::Internal(st.error());
  st->Bind(1, s.user_id.value_or(0));
  json::Record list = json::Record::array();
  for (;;) {
    auto row = st->Step();
    if (!row) return http::Internal(row.error());
    if (!*row) break;
    auto keyset = json::ParseRecord(st->Text(0));
    if (!keyset) return http::Internal(keyset.error());
    list.push_back(std::move(*keyset));
  }
  json::Record answer;
  answer["version"] = 1;
  answer["keysets"] = std::move(list);
  return http::EncryptedReply(s, json::Write(answer));
}

}  // namespace

void AddAccountRoutes(http::RouteTable& routes) {
  routes.Add({"GET", "/api/v1/account/keysets", http::Access::Session, {}, KeySets});
}

}  // namespace zu::service::api
