// The people of an account: one user, the user list, and the changes an
// administrator makes (suspend, reactivate, delete, rename). Changes need the
// matching permission; the last active owner can be neither suspended nor
// deleted, and only a suspended user can be deleted.
#include "api/records.hpp"
#include "api/routes.hpp"
#include "api/signed_in.hpp"
#include "http/session.hpp"
#include "json/json.hpp"
#include "server/model/account.hpp"
#include "store/groups.hpp"

namespace zu::service::api {

namespace {

// The user of the route's {user} segment, in the signed-in user's account.
http::HResult<store::User> TargetUser(http::Context& ctx, const store::User& actor, const std::string& uuid) {
  // Looks up the UUID only within the actor's account, so users of other accounts answer 404 just
  // like missing ones. A database error answers 500.
  auto found = store::FindUserByUuid(ctx.db, actor.account_id, uuid);
  if (!found) return http::Internal(found.error());
  if (!*found) return http::NotFound("User not found.");
  return std::move(**found);
}

// Writes the state code and refreshes updated_at. The callers in this file pass "S" to suspend and
// "A" to reactivate.
http::HResult<void> SetState(db::Db& db, const store::User& user, const char* state) {
  auto st = store::Exec(db, "UPDATE users SET state = ?, updated_at = ? WHERE id = ?",
                        [&](db::Stmt& s) { s.Bind(1, state).Bind(2, store::NowMs()).Bind(3, user.id); });
  if (!st) return http::Internal(st.error());
  return {};
}

// Turns a positive IsLastOwner answer into a 403. Both Suspend and DeletePerson call it before
// changing the user.
http::HResult<void> RefuseLastOwner(db::Db& db, const store::User& user) {
  auto last = store::IsLastOwner(db, user);
  if (!last) return http::Internal(last.error());
  if (*last) return http::Forbidden("The account's last owner cannot be suspended or removed.");
  return {};
}

// GET /api/v1/user/{user}[?attrs=pubkey,groups,vault-access,...]
http::HResult<http::Reply> GetUser(http::Context& ctx) {
  auto attrs = QueryList(ctx.req.query, "attrs");
  if (!attrs) return std::unexpected(attrs.error());
  UserParts parts;
  // "pubkey", "devices" and "activities" are accepted but set no part, so only "groups" and
  // "vault-access" change what UserById returns. Any other name is a 400, checked before sign-in.
  for (const std::string& a : *attrs) {
    if (a == "groups") {
      parts.memberships = true;
    } else if (a == "vault-access") {
      parts.vault_access = true;
    } else if (a != "pubkey" && a != "devices" && a != "activities") {
      return http::BadRequest("Unknown user attribute " + a + ".");
    }
  }
  auto actor = SignedInUser(ctx);
  if (!actor) return std::unexpected(actor.error());
  auto target = TargetUser(ctx, *actor, ctx.req.Param("user"));
  if (!target) return std::unexpected(target.error());
  auto record = UserById(ctx.db, target->id, parts);
  if (!record) return std::unexpected(record.error());
  if (!*record) return http::NotFound("User not found.");
  return http::EncryptedReply(*ctx.session, json::Write(**record));
}

// GET /api/v1/users?state=&type=&email=: the user list, filtered by the
// parameters that are not empty (the e-mail address ignoring ASCII case).
http::HResult<http::Reply> ListUsers(http::Context& ctx) {
  // Only the first value of each query parameter is used. For state and type, a missing value
  // leaves the filter empty, and the SQL's "?N = ''" test then drops that condition. For example,
  // ?state=S lists every suspended user of any type.
  std::string filter[3];
  const char* names[3] = {"state", "type", "email"};
  for (int i = 0; i < 3; ++i) {
    auto values = QueryList(ctx.req.query, names[i]);
    if (!values) return std::unexpected(values.error());
    if (!values->empty()) filter[i] = values->front();
  }
  auto actor = SignedInUser(ctx);
  if (!actor) return std::unexpected(actor.error());
  auto st = ctx.db.Prepare(
      "SELECT uuid, first_name, last_name, email, state, type FROM users WHERE account_id = ?1 "
      "AND (?2 = '' OR state = ?2) AND (?3 = '' OR type = ?3) AND (?4 = '' OR email_key = ?4) ORDER BY id");
  if (!st) return http::Internal(st.error());
  // The e-mail filter is passed through store::EmailKey and compared with the email_key column,
  // not with the raw email address.
  st->Bind(1, actor->account_id).Bind(2, filter[0]).Bind(3, filter[1]).Bind(4, store::EmailKey(filter[2]));
  json::Record list = json::Record::array();
  for (;;) {
    auto row = st->Step();
    if (!row) return http::Internal(row.error());
    if (!*row) break;
    // The fifth PartialUser field is always left empty here, and rows come back in id order.
    server::model::PartialUser u{st->Text(0), st->Text(1), st->Text(2), st->Text(3), "", st->Text(4), st->Text(5)};
    list.push_back(u.ToRecord());
  }
  return http::EncryptedReply(*ctx.session, json::Write(list));
}

// PUT /api/v1/people/suspend/{user}
http::HResult<http::Reply> Suspend(http::Context& ctx) {
  auto actor = SignedInUser(ctx);
  if (!actor) return std::unexpected(actor.error());
  if (auto ok = RequirePermission(ctx.db, *actor, "SuspendPerson"); !ok) return std::unexpected(ok.error());
  auto target = TargetUser(ctx, *actor, ctx.req.Param("user"));
  if (!target) return std::unexpected(target.error());
  // A user who is already suspended is left as is: there is no write and no audit record, and the
  // answer is still success. The last-owner check applies only when the state would actually
  // change.
  if (target->state != "S") {
    if (auto ok = RefuseLastOwner(ctx.db, *target); !ok) return std::unexpected(ok.error());
    if (auto ok = SetState(ctx.db, *target, "S"); !ok) return std::unexpected(ok.error());
    if (auto ok = Record(ctx.db, *actor, "suspend", "user", target->uuid); !ok) return std::unexpected(ok.error());
  }
  return Done(ctx);
}

// PUT /api/v1/people/reactivate/{user}: a suspended user becomes active
// again; an active one stays so; users in other states are refused.
http::HResult<http::Reply> Reactivate(http::Context& ctx) {
  auto actor = SignedInUser(ctx);
  if (!actor) return std::unexpected(actor.error());
  if (auto ok = RequirePermission(ctx.db, *actor, "SuspendPerson"); !ok) return std::unexpected(ok.error());
  auto target = TargetUser(ctx, *actor, ctx.req.Param("user"));
  if (!target) return std::unexpected(target.error());
  if (target->state == "S") {
    // Only a change from "S" to "A" is written and logged. An already active user gets success
    // without any write.
    if (auto ok = SetState(ctx.db, *target, "A"); !ok) return std::unexpected(ok.error());
    if (auto ok = Record(ctx.db, *actor, "reactivate", "user", target->uuid); !ok) return std::unexpected(ok.error());
  } else if (target->state != "A") {
    return http::BadRequest("Only a suspended user can be reactivated.");
  }
  return Done(ctx);
}

// DELETE /api/v1/people/{user}: only a suspended user.
http::HResult<http::Reply> DeletePerson(http::Context& ctx) {
  auto actor = SignedInUser(ctx);
  if (!actor) return std::unexpected(actor.error());
  if (auto ok = RequirePermission(ctx.db, *actor, "DeletePerson"); !ok) return std::unexpected(ok.error());
  auto target = TargetUser(ctx, *actor, ctx.req.Param("user"));
  if (!target) return std::unexpected(target.error());
  // The state check comes first, so an active user gets a 400 even when that user is also the last
  // owner. The last-owner check still runs for a suspended user before the row is removed.
  if (target->state != "S") return http::BadRequest("Only a suspended user can be deleted.");
  if (auto ok = RefuseLastOwner(ctx.db, *target); !ok) return std::unexpected(ok.error());
  // The user's rows (keysets, memberships, access entries, devices, sessions) go with it.
  auto st = store::Exec(ctx.db, "DELETE FROM users WHERE id = ?", [&](db::Stmt& s) { s.Bind(1, target->id); });
  if (!st) return http::Internal(st.error());
  if (auto ok = Record(ctx.db, *actor, "delete", "user", target->uuid); !ok) return std::unexpected(ok.error());
  return Done(ctx);
}

// POST /api/v1/person/name: a Person whose "uuid" names the user; a user may
// rename themselves, others need ChangePersonName.
http::HResult<http::Reply> ChangeName(http::Context& ctx) {
  auto actor = SignedInUser(ctx);
  if (!actor) return std::unexpected(actor.error());
  auto body = http::DecryptBody(ctx);
  if (!body) return std::unexpected(body.error());
  auto person = server::model::Person::FromValue(*body);
  if (!person) return http::BadRequest("The request body is not a person: " + person.error().Text());
  auto target = TargetUser(ctx, *actor, person->UUID);
  if (!target) return std::unexpected(target.error());
  // The permission check is skipped only when the Person's uuid resolves to the actor. Name
  // lengths are checked after it, in bytes, with up to 256 allowed.
  if (target->id != actor->id) {
    if (auto ok = RequirePermission(ctx.db, *actor, "ChangePersonName"); !ok) return std::unexpected(ok.error());
  }
  if (person->FirstName.size() > 256 || person->LastName.size() > 256) return http::BadRequest("The name is too long.");
  auto st = store::Exec(ctx.db, "UPDATE users SET first_name = ?, last_name = ?, updated_at = ? WHERE id = ?",
                        [&](db::Stmt& s) {
                          s.Bind(1, person->FirstName).Bind(2, person->LastName).Bind(3, store::NowMs());
                          s.Bind(4, target->id);
                        });
  if (!st) return http::Internal(st.error());
  // The audit record marks the change as "name" in its last field, just as UpdateAttrs marks group
  // changes with "attrs".
  if (auto ok = Record(ctx.db, *actor, "update", "user", target->uuid, "", "name"); !ok) {
    return std::unexpected(ok.error());
  }
  return Done(ctx);
}

}  // namespace

// Every people route requires a session. Permission checks live in the handlers, and GetUser and
// ListUsers need nothing beyond sign-in.
void AddPeopleRoutes(http::RouteTable& routes) {
  routes.Add({"GET", "/api/v1/user/{user}", http::Access::Session, {}, GetUser});
  routes.Add({"GET", "/api/v1/users", http::Access::Session, {}, ListUsers});
  routes.Add({"PUT", "/api/v1/people/suspend/{user}", http::Access::Session, {}, Suspend});
  routes.Add({"PUT", "/api/v1/people/reactivate/{user}", http::Access::Session, {}, Reactivate});
  routes.Add({"DELETE", "/api/v1/people/{user}", http::Access::Session, {}, DeletePerson});
  routes.Add({"POST", "/api/v1/person/name", http::Access::Session, {}, ChangeName});
}

}  // namespace zu::service::api
