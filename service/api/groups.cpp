// Groups of an account: creation (with the keyset copies the client made),
// the group record, name and permission changes, deletion of user-created
// groups, and memberships, each carrying the member's copy of the group
// keyset. Changes need the ManageGroups permission; the Owners group keeps
// its permissions and its last active member.
#include "store/groups.hpp"

#include <functional>

#include "api/records.hpp"
#include "api/routes.hpp"
#include "api/signed_in.hpp"
#include "crypto/jwk/rsa.hpp"
#include "http/session.hpp"
#include "json/json.hpp"
#include "keys/keys.hpp"
#include "server/model/account.hpp"

namespace zu::service::api {

namespace {

// Upper limit, in bytes as counted by std::string::size, on a group's name and description.
// GroupBody refuses anything longer, so a 1024-byte name passes and a 1025-byte one gets a 400.
constexpr size_t kMaxText = 1024;

// The {group} segment is looked up only within the actor's own account. A group UUID from another
// account therefore gets the same 404 as one that does not exist, and a lookup error becomes a
// 500.
http::HResult<store::Group> TargetGroup(http::Context& ctx, const store::User& actor) {
  auto found = store::FindGroupByUuid(ctx.db, actor.account_id, ctx.req.Param("group"));
  if (!found) return http::Internal(found.error());
  if (!*found) return http::NotFound("Group not found.");
  return std::move(**found);
}

// The signed-in user, refused unless allowed to manage groups.
http::HResult<store::User> GroupManager(http::Context& ctx) {
  auto actor = SignedInUser(ctx);
  if (!actor) return actor;
  // The permission check runs only after sign-in succeeds, so a request without a valid user fails
  // with the sign-in error rather than a permission refusal. On success the caller gets back the
  // same actor value.
  if (auto ok = RequirePermission(ctx.db, *actor, "ManageGroups"); !ok) return std::unexpected(ok.error());
  return actor;
}

// The key ID of a user's public key, as stored.
http::HResult<std::string> UserKeyID(db::Db& db, int64_t user_id) {
  // The key ID stays empty when the query yields no row or the stored public key does not parse,
  // because the callback assigns kid only after a successful parse.
  std::string kid;
  auto done =
      EachRow(db, "SELECT pub_key FROM users WHERE id = ?", user_id, [&](const db::Stmt& st) -> http::HResult<void> {
        auto pub = crypto::jwk::PubKeyMsg::FromJSON(st.Text(0));
        if (pub) kid = pub->kid;
        return {};
      });
  if (!done) return std::unexpected(done.error());
  return kid;
}

// Checks a membership a client sent for the group and stores it with the
// member's keyset copy.
http::HResult<void> AddMembership(http::Context& ctx, const store::User& actor, const store::Group& group,
                                  const server::model::GroupMembership& m) {
  // The checks run in this order: the group UUID, the role, that the member is in the actor's
  // account, that the member is not already in the group, and finally the keyset copy. The first
  // check that fails decides the answer, and no row is written until all of them pass.
  if (m.GroupUUID != group.uuid) return http::BadRequest("The membership names another group.");
  if (m.Role != "A" && m.Role != "R" && m.Role != "M") return http::BadRequest("Unknown membership role.");
  auto member = store::FindUserByUuid(ctx.db, actor.account_id, m.MemberUUID);
  if (!member) return http::Internal(member.error());
  if (!*member) return http::NotFound("User not found.");
  auto already = store::IsMember(ctx.db, group.id, (*member)->id);
  if (!already) return http::Internal(already.error());
  if (*already) return http::BadRequest("The user is a member of the group already.");
  // The copy must be of the group's keyset and made for the member's key.
  if (m.Keyset.uuid != group.keyset_uuid) return http::BadRequest("The keyset is not the group's.");
  auto kid = UserKeyID(ctx.db, (*member)->id);
  if (!kid) return std::unexpected(kid.error());
  // The empty test matters because UserKeyID gives an empty ID for a member whose public key is
  // missing or unreadable. Without it, a keyset with an empty encryptedBy would match such a
  // member.
  if (m.Keyset.encryptedBy.empty() || m.Keyset.encryptedBy != *kid) {
    return http::BadRequest("The keyset is not encrypted to the member's public key.");
  }
  // Each member gets two rows: the role in group_members, then the keyset copy in keysets. The
  // keyset copy is keyed by user and group and holds the whole keyset record written as JSON.
  auto st = store::Exec(ctx.db, "INSERT INTO group_members(group_id, user_id, role) VALUES(?, ?, ?)",
                        [&](db::Stmt& s) { s.Bind(1, group.id).Bind(2, (*member)->id).Bind(3, m.Role); });
  if (!st) return http::Internal(st.error());
  st = store::Exec(ctx.db, "INSERT INTO keysets(user_id, group_id, uuid, encrypted_by, body) VALUES(?, ?, ?, ?, ?)",
                   [&](db::Stmt& s) {
                     s.Bind(1, (*member)->id).Bind(2, group.id).Bind(3, m.Keyset.uuid).Bind(4, m.Keyset.encryptedBy);
                     s.Bind(5, json::Write(m.Keyset.ToRecord()));
                   });
  if (!st) return http::Internal(st.error());
  // The audit record names the group as its object and the new member's UUID as the auxiliary
  // identifier, so the log shows which user joined.
  return Record(ctx.db, actor, "join", "group", group.uuid, member->value().uuid);
}

// Create and UpdateAttrs both use this. It decrypts the session-encrypted body and parses it as a
// Group. The name must be non-empty and within kMaxText; the description may be empty but is also
// limited to kMaxText.
http::HResult<server::model::Group> GroupBody(const http::Context& ctx) {
  auto body = http::DecryptBody(ctx);
  if (!body) return std::unexpected(body.error());
  auto group = server::model::Group::FromValue(*body);
  if (!group) return http::BadRequest("The request body is not a group: " + group.error().Text());
  if (group->Name.empty() || group->Name.size() > kMaxText || group->Desc.size() > kMaxText) {
    return http::BadRequest("A group needs a name, and name and description must be shorter.");
  }
  return std::move(*group);
}

// Runs an UPDATE on one group row and also stamps updated_at. The caller's fragment uses
// placeholders ?1 to ?7, which its bind callback fills. The group id and the time are bound to ?8
// and ?9 after the callback, so the two never collide. For example, "name = ?1, description = ?2"
// becomes "UPDATE user_groups SET name = ?1, description = ?2, updated_at = ?9 WHERE id = ?8".
http::HResult<void> Touch(db::Db& db, const store::Group& group, const char* sql_set,
                          const std::function<void(db::Stmt&)>& bind) {
  auto st = store::Exec(db, std::string("UPDATE user_groups SET ") + sql_set + ", updated_at = ?9 WHERE id = ?8",
                        [&](db::Stmt& s) {
                          bind(s);
                          s.Bind(8, group.id).Bind(9, store::NowMs());
                        });
  if (!st) return http::Internal(st.error());
  return {};
}

// POST /api/v1/group: a new group of type "U" with its public key, the
// creator's membership and the Recovery group's copy of its keyset.
http::HResult<http::Reply> Create(http::Context& ctx) {
  auto actor = GroupManager(ctx);
  if (!actor) return std::unexpected(actor.error());
  auto group = GroupBody(ctx);
  if (!group) return std::unexpected(group.error());
  if (!server::model::IsGroupUUID(group->UUID)) return http::BadRequest("The group's uuid is not valid.");
  // The public key must carry a key ID and yield a usable key, because that kid is stored as the
  // group's keyset_uuid. AddMembership later compares each membership's keyset against it.
  if (!group->PubKey || group->PubKey->kid.empty() || !group->PubKey->Key()) {
    return http::BadRequest("The group needs its public key.");
  }
  // This uniqueness query has no account filter, so a UUID already used by a group in any account
  // is refused.
  auto elsewhere = ctx.db.Prepare("SELECT 1 FROM user_groups WHERE uuid = ?");
  if (!elsewhere) return http::Internal(elsewhere.error());
  auto exists = elsewhere->Bind(1, group->UUID).Step();
  if (!exists) return http::Internal(exists.error());
  if (*exists) return http::BadRequest("A group with this uuid exists already.");
  // A missing recoverable keyset, recognized by its empty uuid, is stored as an empty string
  // rather than as serialized JSON.
  const std::string recoverable =
      group->RecoverableGroupKeyset.uuid.empty() ? "" : json::Write(group->RecoverableGroupKeyset.ToRecord());
  const int64_t now = store::NowMs();
  // New groups always get type 'U' and permissions 0, whatever the body says. Permissions change
  // only through UpdatePermissions.
  auto st = store::Exec(ctx.db,
                        "INSERT INTO user_groups(account_id, uuid, name, description, type, permissions, pub_key, "
                        "keyset_uuid, recoverable_keyset, created_at, updated_at) "
                        "VALUES(?, ?, ?, ?, 'U', 0, ?, ?, ?, ?, ?)",
                        [&](db::Stmt& s) {
                          s.Bind(1, actor->account_id).Bind(2, group->UUID).Bind(3, group->Name).Bind(4, group->Desc);
                          s.Bind(5, json::Write(group->PubKey->ToRecord())).Bind(6, group->PubKey->kid);
                          s.Bind(7, recoverable).Bind(8, now).Bind(9, now);
                        });
  if (!st) return http::Internal(st.error());
  // The Group value is built from the values just inserted rather than read back, using
  // LastInsertId as its id. AddMembership needs its id, and its keyset_uuid, which here is the
  // public key's kid.
  store::Group stored{ctx.db.LastInsertId(), actor->account_id, group->UUID, group->Name, "U", 0, group->PubKey->kid};
  if (auto ok = Record(ctx.db, *actor, "create", "group", stored.uuid); !ok) return std::unexpected(ok.error());
  // Each membership in the body goes through the same checks as in AddMembers, in list order, and
  // the first refusal ends the request.
  for (const auto& m : group->Memberships) {
    if (auto ok = AddMembership(ctx, *actor, stored, m); !ok) return std::unexpected(ok.error());
  }
  return Done(ctx);
}

// GET /api/v1/group/{group}?attrs=pubkey|memberships|vault-access
http::HResult<http::Reply> Get(http::Context& ctx) {
  // Attributes are checked before sign-in, so an unknown attribute gets a 400 whatever the
  // session. Reading a group needs only a signed-in user of the same account, not ManageGroups.
  auto attrs = QueryList(ctx.req.query, "attrs");
  if (!attrs) return std::unexpected(attrs.error());
  GroupParts parts;
  for (const std::string& a : *attrs) {
    if (a == "pubkey") {
      parts.pub_key = true;
    } else if (a == "memberships") {
      parts.memberships = true;
    } else if (a == "vault-access") {
      parts.vault_access = true;
    } else {
      return http::BadRequest("Unknown group attribute " + a + ".");
    }
  }
  auto actor = SignedInUser(ctx);
  if (!actor) return std::unexpected(actor.error());
  auto group = TargetGroup(ctx, *actor);
  if (!group) return std::unexpected(group.error());
  auto record = GroupById(ctx.db, group->id, parts);
  if (!record) return std::unexpected(record.error());
  // GroupById may still find nothing even though TargetGroup just found the group; that case also
  // answers 404.
  if (!*record) return http::NotFound("Group not found.");
  return http::EncryptedReply(*ctx.session, json::Write(**record));
}

// PUT /api/v1/group/{group}/attrs: name and description.
http::HResult<http::Reply> UpdateAttrs(http::Context& ctx) {
  auto actor = GroupManager(ctx);
  if (!actor) return std::unexpected(actor.error());
  auto group = TargetGroup(ctx, *actor);
  if (!group) return std::unexpected(group.error());
  auto body = GroupBody(ctx);
  if (!body) return std::unexpected(body.error());
  // Besides having a valid name, the body must carry the UUID of the group in the path. A body
  // meant for one group therefore cannot rename another.
  if (body->UUID != group->uuid) return http::BadRequest("The body names another group.");
  auto ok = Touch(ctx.db, *group, "name = ?1, description = ?2",
                  [&](db::Stmt& s) { s.Bind(1, body->Name).Bind(2, body->Desc); });
  if (!ok) return std::unexpected(ok.error());
  if (auto r = Record(ctx.db, *actor, "update", "group", group->uuid, "", "attrs"); !r) {
    return std::unexpected(r.error());
  }
  return Done(ctx);
}

// PUT /api/v1/group/{group}/permissions: the Owners group keeps its own.
http::HResult<http::Reply> UpdatePermissions(http::Context& ctx) {
  auto actor = GroupManager(ctx);
  if (!actor) return std::unexpected(actor.error());
  auto group = TargetGroup(ctx, *actor);
  if (!group) return std::unexpected(group.error());
  auto body = http::DecryptBody(ctx);
  if (!body) return std::unexpected(body.error());
  auto sent = server::model::Group::FromValue(*body);
  if (!sent) return http::BadRequest("The request body is not a group: " + sent.error().Text());
  if (sent->UUID != group->uuid) return http::BadRequest("The body names another group.");
  // Permissions is cast to int64_t, and any value that becomes negative under the cast is refused.
  // For the Owners group ("O") only the current value passes. A request that repeats that value
  // still succeeds, refreshes updated_at and logs an update.
  const auto permissions = static_cast<int64_t>(sent->Permissions);
  if (permissions < 0) return http::BadRequest("Unknown permission bits.");
  if (group->type == "O" && permissions != group->permissions) {
    return http::Forbidden("The Owners group's permissions cannot be changed.");
  }
  auto ok = Touch(ctx.db, *group, "permissions = ?1", [&](db::Stmt& s) { s.Bind(1, permissions); });
  if (!ok) return std::unexpected(ok.error());
  if (auto r = Record(ctx.db, *actor, "update", "group", group->uuid, "", "permissions"); !r) {
    return std::unexpected(r.error());
  }
  return Done(ctx);
}

// DELETE /api/v1/group/{group}: only user-created groups; memberships,
// keyset copies and the group's vault access go with it.
http::HResult<http::Reply> Delete(http::Context& ctx) {
  auto actor = GroupManager(ctx);
  if (!actor) return std::unexpected(actor.error());
  auto group = TargetGroup(ctx, *actor);
  if (!group) return std::unexpected(group.error());
  // Any type other than "U", such as "O" for Owners, is refused with a 403 before anything is
  // deleted.
  if (group->type != "U") return http::Forbidden("Only user-created groups can be deleted.");
  auto st = store::Exec(ctx.db, "DELETE FROM user_groups WHERE id = ?", [&](db::Stmt& s) { s.Bind(1, group->id); });
  if (!st) return http::Internal(st.error());
  if (auto r = Record(ctx.db, *actor, "delete", "group", group->uuid); !r) return std::unexpected(r.error());
  return Done(ctx);
}

// PATCH /api/v1/group/{group}/membership: a list of new memberships.
http::HResult<http::Reply> AddMembers(http::Context& ctx) {
  auto actor = GroupManager(ctx);
  if (!actor) return std::unexpected(actor.error());
  auto group = TargetGroup(ctx, *actor);
  if (!group) return std::unexpected(group.error());
  const http::Session& s = *ctx.session;
  // The body is decrypted with the session's key and UUID. It must parse as a non-empty JSON
  // array, so an empty list is refused.
  auto plain = keys::DecryptFromSession(s.key, s.uuid, ctx.req.body);
  if (!plain) return http::BadRequest("The request body could not be decrypted.");
  auto list = json::Parse(*plain);
  if (!list || !list->is_array() || list->empty()) {
    return http::BadRequest("The request body is not a list of memberships.");
  }
  for (const auto& v : *list) {
    auto m = server::model::GroupMembership::FromValue(v);
    // Each element must be a JSON object that parses as a GroupMembership. Memberships are added
    // in list order, and the first refusal ends the request.
    if (!m || !v.is_object()) return http::BadRequest("The request body is not a list of memberships.");
    if (auto ok = AddMembership(ctx, *actor, *group, *m); !ok) return std::unexpected(ok.error());
  }
  return Done(ctx);
}

// DELETE /api/v1/group/{group}/person/{user}: the membership and the
// member's keyset copy.
http::HResult<http::Reply> RemoveMember(http::Context& ctx) {
  auto actor = GroupManager(ctx);
  if (!actor) return std::unexpected(actor.error());
  auto group = TargetGroup(ctx, *actor);
  if (!group) return std::unexpected(group.error());
  auto member = store::FindUserByUuid(ctx.db, actor->account_id, ctx.req.Param("user"));
  if (!member) return http::Internal(member.error());
  if (!*member) return http::NotFound("User not found.");
  auto is_member = store::IsMember(ctx.db, group->id, (*member)->id);
  if (!is_member) return http::Internal(is_member.error());
  if (!*is_member) return http::NotFound("The user is not a member of the group.");
  // Only removals from the Owners group consult IsLastOwner, so the account keeps at least one
  // owner. Removals from other groups skip this check.
  if (group->type == "O") {
    auto last = store::IsLastOwner(ctx.db, **member);
    if (!last) return http::Internal(last.error());
    if (*last) return http::Forbidden("The account's last owner cannot be removed.");
  }
  // Both the membership row and the member's keyset copy for this group are deleted, the
  // membership first. A failure in either answers 500.
  for (const char* sql : {"DELETE FROM group_members WHERE group_id = ? AND user_id = ?",
                          "DELETE FROM keysets WHERE group_id = ? AND user_id = ?"}) {
    auto st = store::Exec(ctx.db, sql, [&](db::Stmt& s) { s.Bind(1, group->id).Bind(2, (*member)->id); });
    if (!st) return http::Internal(st.error());
  }
  // The removal is logged as "leave" with the removed member's UUID, matching the "join" record
  // that AddMembership writes.
  if (auto r = Record(ctx.db, *actor, "leave", "group", group->uuid, (*member)->uuid); !r) {
    return std::unexpected(r.error());
  }
  return Done(ctx);
}

}  // namespace

// Every group route requires a session. The handlers themselves require ManageGroups, except Get,
// which needs only sign-in.
void AddGroupRoutes(http::RouteTable& routes) {
  routes.Add({"POST", "/api/v1/group", http::Access::Session, {}, Create});
  routes.Add({"GET", "/api/v1/group/{group}", http::Access::Session, {}, Get});
  routes.Add({"PUT", "/api/v1/group/{group}/attrs", http::Access::Session, {}, UpdateAttrs});
  routes.Add({"PUT", "/api/v1/group/{group}/permissions", http::Access::Session, {}, UpdatePermissions});
  routes.Add({"DELETE", "/api/v1/group/{group}", http::Access::Session, {}, Delete});
  routes.Add({"PATCH", "/api/v1/group/{group}/membership", http::Access::Session, {}, AddMembers});
  routes.Add({"DELETE", "/api/v1/group/{group}/person/{user}", http::Access::Session, {}, RemoveMember});
}

}  // namespace zu::service::api
