// list-events: the activity log of an account as the service keeps it, for
// tests and the demo.
#include <cstdio>

#include "admin/vaults.hpp"
#include "json/json.hpp"
#include "store/users.hpp"

namespace zu::service::admin {

// Lists the events of the account that the user named by --account-of belongs to, ordered by event
// id. The result is printed as one JSON array, which is [] when the account has no events.
Result<int> ListEvents(const cli::Options& o) {
  auto opened = db::Db::Open(o.Get("db"));
  if (!opened) return std::unexpected(opened.error());
  db::Db& db = *opened;
  auto anchor = store::RequireUser(db, o.Get("account-of"));
  if (!anchor) return std::unexpected(anchor.error());
  auto st = db.Prepare(
      "SELECT id, time, actor_uuid, action, object_type, object_uuid, aux_info, aux_uuid FROM events "
      "WHERE account_id = ? ORDER BY id");
  if (!st) return std::unexpected(st.error());
  st->Bind(1, anchor->account_id);
  json::Record list = json::Record::array();
  // Step gives an error, true for a row, or false once the rows run out.
  for (;;) {
    auto row = st->Step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    json::Record e;
    // Column indexes follow the order of the SELECT list.
    e["eid"] = st->Int(0);
    e["time"] = st->Text(1);
    e["actorUuid"] = st->Text(2);
    e["action"] = st->Text(3);
    e["objectType"] = st->Text(4);
    e["objectUuid"] = st->Text(5);
    e["auxInfo"] = st->Text(6);
    e["auxUUID"] = st->Text(7);
    list.push_back(std::move(e));
  }
  std::fputs((json::Write(list) + "\n").c_str(), stdout);
  return 0;
}

}  // namespace zu::service::admin
