// The account's activity log, a page at a time.
#include "api/routes.hpp"
#include "api/signed_in.hpp"
#include "http/session.hpp"
#include "json/json.hpp"

namespace zu::service::api {

namespace {

constexpr int64_t kPageSize = 100;

// GET /api/v1/auditevents/{eid}/{direction}: up to 100 events of the user's
// account. From event 0: the most recent, newest first. "older": those
// before the event, newest first; "newer": those after it, oldest first. So
// the next page in the same direction always starts from the page's last event.
http::HResult<http::Reply> Events(http::Context& ctx) {
  auto eid = ParseUint32(ctx.req.Param("eid"));
  if (!eid) return http::BadRequest("The event ID must be a whole number.");
  const std::string& direction = ctx.req.Param("direction");
  if (direction != "older" && direction != "newer") return http::BadRequest("The direction must be older or newer.");
  auto user = SignedInUser(ctx);
  if (!user) return std::unexpected(user.error());
  if (auto ok = RequirePermission(ctx.db, *user, "ViewActivities"); !ok) return std::unexpected(ok.error());

  std::string sql =
      "SELECT id, time, actor_uuid, action, object_type, object_uuid, aux_info, aux_uuid FROM events "
      "WHERE account_id = ?1 ";
  if (*eid == 0) {
    sql += "ORDER BY id DESC";
  } else if (direction == "older") {
    sql += "AND id < ?2 ORDER BY id DESC";
  } else {
    sql += "AND id > ?2 ORDER BY id ASC";
  }
  sql += " LIMIT " + std::to_string(kPageSize);
  auto st = ctx.db.Prepare(sql);
  if (!st) return http::Internal(st.error());
  st->Bind(1, user->account_id);
  if (*eid != 0) st->Bind(2, *eid);
  json::Record list = json::Record::array();
  for (;;) {
    auto row = st->Step();
    if (!row) return http::Internal(row.error());
    if (!*row) break;
    json::Record e;
    e["eid"] = st->Int(0);
    e["time"] = st->Text(1);
    e["actorUuid"] = st->Text(2);
    e["action"] = st->Text(3);
    const char* optional[] = {"objectType", "objectUuid", "auxInfo", "auxUUID"};
    for (int i = 0; i < 4; ++i) {
      if (std::string text = st->Text(4 + i); !text.empty()) e[optional[i]] = std::move(text);
    }
    list.push_back(std::move(e));
  }
  return http::EncryptedReply(*ctx.session, json::Write(list));
}

}  // namespace

void AddEventRoutes(http::RouteTable& routes) {
  routes.Add({"GET", "/api/v1/auditevents/{eid}/{direction}", http::Access::Session, {}, Events});
}

}  // namespace zu::service::api
