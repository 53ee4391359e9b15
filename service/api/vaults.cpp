// The vaults a user reaches through the user's own access entries and those
// of the user's groups.
#include "api/routes.hpp"
#include "api/signed_in.hpp"
#include "crypto/jwk/rsa.hpp"
#include "http/session.hpp"
#include "json/json.hpp"
#include "server/model/account.hpp"
#include "server/model/vault.hpp"
#include "store/groups.hpp"

namespace zu::service::api {

namespace {

// GET /api/v1/vaults: every vault the user reaches, with the user's entries.
http::HResult<http::Reply> Vaults(http::Context& ctx) {
  auto user = SignedInUser(ctx);
  if (!user) return std::unexpected(user.error());
  auto vaults = store::VaultsReachedBy(ctx.db, user->id);
  if (!vaults) return http::Internal(vaults.error());
  json::Record list = json::Record::array();
  // Records are built with combined access off, the same shape Vault gives without attrs. One
  // failing record fails the whole list with an internal error, and a user who reaches no vault
  // gets an empty JSON array.
  for (const store::ReachedVault& v : *vaults) {
    auto record = store::VaultRecord(ctx.db, v, user->uuid, false);
    if (!record) return http::Internal(record.error());
    list.push_back(std::move(*record));
  }
  return http::EncryptedReply(*ctx.session, json::Write(list));
}

// GET /api/v2/vault/{vault}[?attrs=combined-access]
http::HResult<http::Reply> Vault(http::Context& ctx) {
  // The query is checked before the user is looked up, so an unknown attribute is refused as a bad
  // request before anything is read from the store.
  auto attrs = QueryList(ctx.req.query, "attrs");
  if (!attrs) return std::unexpected(attrs.error());
  bool combined = false;
  // Only combined-access is known. Naming it more than once is accepted, and with no attrs at all
  // the record is built as Vaults builds it, with combined off.
  for (const std::string& a : *attrs) {
    if (a != "combined-access") return http::BadRequest("Unknown vault attribute " + a + ".");
    combined = true;
  }
  auto user = SignedInUser(ctx);
  if (!user) return std::unexpected(user.error());
  auto vault = ReachVault(ctx, *user);
  if (!vault) return std::unexpected(vault.error());
  auto record = store::VaultRecord(ctx.db, *vault, user->uuid, combined);
  if (!record) return http::Internal(record.error());
  return http::EncryptedReply(*ctx.session, json::Write(*record));
}

// The key ID of the public key the service holds for a user or a group: the
// key a vault key copy for that accessor must be encrypted to.
http::HResult<std::string> AccessorKeyID(db::Db& db, const char* table, int64_t id) {
  // The table name is joined into the SQL text, so it has to be a literal from this file. The only
  // caller passes "users"; groups take their key ID from keyset_uuid instead.
  auto st = db.Prepare(std::string("SELECT pub_key FROM ") + table + " WHERE id = ?");
  if (!st) return http::Internal(st.error());
  auto row = st->Bind(1, id).Step();
  if (!row) return http::Internal(row.error());
  // No row gives an empty key ID rather than an error, and so does a pub_key that does not parse,
  // below. CheckedEntry refuses every entry whose accessor key ID is empty.
  if (!*row) return std::string();
  auto pub = crypto::jwk::PubKeyMsg::FromJSON(st->Text(0));
  return pub ? pub->kid : std::string();
}

// One access entry a client sent for the vault, checked: the accessor is a
// user or group of the account, the copy is encrypted to its key.
http::HResult<store::NewAccess> CheckedEntry(db::Db& db, const store::User& actor, const std::string& vault_uuid,
                                             const server::model::VaultAccess& e) {
  // These checks need no lookup: the entry must name this vault, carry a usable wrapped key, and
  // keep ACL within the signed 64-bit range.
  if (e.VaultUUID != vault_uuid) return http::BadRequest("An access entry names another vault.");
  if (!IsUsableMessage(e.EncVaultKey)) return http::BadRequest("An access entry has no usable vault key.");
  // ACL arrives unsigned but is stored as int64_t. 0x7FFFFFFFFFFFFFFF is the largest value that
  // casts without turning negative, so 0x8000000000000000 is refused here.
  if (e.ACL > 0x7FFFFFFFFFFFFFFFULL) return http::BadRequest("An access entry has invalid bits.");
  store::NewAccess a;
  a.access_version = e.AccessVersion;
  a.acl = static_cast<int64_t>(e.ACL);
  a.encrypted_by = e.EncryptedBy;
  a.enc_vault_key = e.EncVaultKey.ToJSON();
  std::string kid;
  // The accessor is looked up only within the actor's account, so a user or group of another
  // account is answered as not found. On success, exactly one of user_id and group_id is set.
  if (e.AccessorType == "user") {
    auto user = store::FindUserByUuid(db, actor.account_id, e.AccessorUUID);
    if (!user) return http::Internal(user.error());
    if (!*user) return http::NotFound("User not found.");
    a.user_id = (*user)->id;
    auto k = AccessorKeyID(db, "users", (*user)->id);
    if (!k) return std::unexpected(k.error());
    kid = *k;
  } else if (e.AccessorType == "group") {
    auto group = store::FindGroupByUuid(db, actor.account_id, e.AccessorUUID);
    if (!group) return http::Internal(group.error());
    if (!*group) return http::NotFound("Group not found.");
    a.group_id = (*group)->id;
    // A group's key ID is its keyset_uuid; the group's key itself is not read.
    kid = (*group)->keyset_uuid;
  } else {
    return http::BadRequest("An access entry's accessorType must be user or group.");
  }
  // Both the entry's encryptedBy and the kid inside the wrapped key must equal the accessor's key
  // ID. An empty key ID, from a user without a readable public key, is refused outright.
  if (kid.empty() || e.EncryptedBy != kid || e.EncVaultKey.kid != kid) {
    return http::BadRequest("An access entry's vault key is not encrypted to the accessor's public key.");
  }
  return a;
}

// LeaseTimeout and VaultKeySN come from the client's entry because NewAccess does not carry them,
// so the caller must pass the same entry that CheckedEntry checked.
Status StoreEntry(db::Db& db, int64_t vault_id, const store::NewAccess& a, const server::model::VaultAccess& e) {
  return store::Exec(db,
                     "INSERT INTO vault_access(vault_id, user_id, group_id, access_version, acl, lease_timeout, "
                     "vault_key_sn, encrypted_by, enc_vault_key) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     [&](db::Stmt& s) {
                       s.Bind(1, vault_id);
                       // Exactly one of user_id and group_id is bound and the other is NULL.
                       // CheckedEntry always sets one of them, so the 0 fallback is reached only
                       // by a NewAccess with neither set.
                       if (a.user_id) {
                         s.Bind(2, *a.user_id).BindNull(3);
                       } else {
                         s.BindNull(2).Bind(3, a.group_id.value_or(0));
                       }
                       s.Bind(4, a.access_version).Bind(5, a.acl).Bind(6, static_cast<int64_t>(e.LeaseTimeout));
                       s.Bind(7, static_cast<int64_t>(e.VaultKeySN)).Bind(8, a.encrypted_by).Bind(9, a.enc_vault_key);
                     });
}

// The vault of the route, refused unless the user may manage it: the
// ManageVaults permission, or the manage bit in the user's entries.
http::HResult<store::ReachedVault> ManagedVault(http::Context& ctx, const store::User& user) {
  auto vault = ReachVault(ctx, user);
  if (!vault) return vault;
  // The manage bit in the reached vault's acl is tested first, so a user who has it needs no
  // ManageVaults permission. The permission is checked, and its refusal returned, only when the
  // bit is clear.
  if ((vault->acl & store::kAclManage) == 0) {
    if (auto ok = RequirePermission(ctx.db, user, "ManageVaults"); !ok) return std::unexpected(ok.error());
  }
  return vault;
}

// POST /api/v1/vault: a new vault with its access entries, among them one
// for its creator.
http::HResult<http::Reply> CreateVault(http::Context& ctx) {
  auto user = SignedInUser(ctx);
  if (!user) return std::unexpected(user.error());
  // The permission is checked before the body is decrypted, so a user without CreateVault is
  // refused whatever the body holds.
  if (auto ok = RequirePermission(ctx.db, *user, "CreateVault"); !ok) return std::unexpected(ok.error());
  auto body = http::DecryptBody(ctx);
  if (!body) return std::unexpected(body.error());
  auto vault = server::model::Vault::FromValue(*body);
  if (!vault) return http::BadRequest("The request body is not a vault: " + vault.error().Text());
  if (!server::model::IsGroupUUID(vault->UUID)) return http::BadRequest("The vault's uuid is not valid.");
  if (vault->Type != "U") return http::BadRequest("Only vaults of type U can be created.");
  if (!vault->EncAttrs || !IsUsableMessage(*vault->EncAttrs)) return http::BadRequest("The vault has no attributes.");
  // The query does not filter by account, so the uuid must be unused across the whole store.
  auto exists = ctx.db.Prepare("SELECT 1 FROM vaults WHERE uuid = ?");
  if (!exists) return http::Internal(exists.error());
  auto taken = exists->Bind(1, vault->UUID).Step();
  if (!taken) return http::Internal(taken.error());
  if (*taken) return http::BadRequest("A vault with this uuid exists already.");

  std::vector<store::NewAccess> access;
  bool creator = false;
  for (const auto& e : vault->Access) {
    auto a = CheckedEntry(ctx.db, *user, vault->UUID, e);
    if (!a) return std::unexpected(a.error());
    // Two entries name the same accessor when both optionals match. Two entries for user 5 both
    // have an empty group_id and compare equal, while a user entry and a group entry with the same
    // id do not.
    for (const auto& other : access) {
      if (other.user_id == a->user_id && other.group_id == a->group_id) {
        return http::BadRequest("The vault names an accessor twice.");
      }
    }
    // Only a direct user entry for the creator counts. An entry for a group the creator belongs to
    // has no user_id, so it never satisfies this.
    creator = creator || a->user_id == user->id;
    access.push_back(std::move(*a));
  }
  if (!creator) return http::BadRequest("The vault needs an access entry for its creator.");
  auto stored = store::InsertVault(ctx.db, user->account_id, vault->UUID, vault->Type, vault->EncAttrs->ToJSON(), {});
  if (!stored) return http::Internal(stored.error());
  // access[i] belongs with vault->Access[i], because each entry was either pushed in order or the
  // request returned. StoreEntry needs both halves of that pair.
  for (size_t i = 0; i < access.size(); ++i) {
    if (auto st = StoreEntry(ctx.db, stored->id, access[i], vault->Access[i]); !st) return http::Internal(st.error());
  }
  if (auto ok = Record(ctx.db, *user, "create", "vault", vault->UUID); !ok) return std::unexpected(ok.error());
  return Done(ctx);
}

// DELETE /api/v1/vault/{vault}: the vault with its items and entries.
http::HResult<http::Reply> DeleteVault(http::Context& ctx) {
  auto user = SignedInUser(ctx);
  if (!user) return std::unexpected(user.error());
  auto vault = ManagedVault(ctx, *user);
  if (!vault) return std::unexpected(vault.error());
  // The row is deleted by the internal id from the reached vault. The event then uses the uuid
  // still held in memory.
  auto st = store::Exec(ctx.db, "DELETE FROM vaults WHERE id = ?", [&](db::Stmt& s) { s.Bind(1, vault->vault.id); });
  if (!st) return http::Internal(st.error());
  if (auto ok = Record(ctx.db, *user, "delete", "vault", vault->vault.uuid); !ok) return std::unexpected(ok.error());
  return Done(ctx);
}

// PATCH /api/v1/vault/{vault}/vaultaccess: {"vaultaccess":[entries]}, each
// for an accessor without an entry yet.
http::HResult<http::Reply> AddAccess(http::Context& ctx) {
  auto user = SignedInUser(ctx);
  if (!user) return std::unexpected(user.error());
  auto vault = ManagedVault(ctx, *user);
  if (!vault) return std::unexpected(vault.error());
  auto body = http::DecryptBody(ctx);
  if (!body) return std::unexpected(body.error());
  auto request = server::model::VaultAccessRequest::FromValue(*body);
  if (!request || request->VaultAccess.empty()) return http::BadRequest("The request body lists no access entries.");
  // Each entry is checked, tested against existing rows and stored before the next one is read. A
  // second entry for the same accessor in one request therefore meets the row the first one stored
  // and is refused.
  for (const auto& e : request->VaultAccess) {
    auto a = CheckedEntry(ctx.db, *user, vault->vault.uuid, e);
    if (!a) return std::unexpected(a.error());
    auto has = ctx.db.Prepare("SELECT 1 FROM vault_access WHERE vault_id = ? AND (user_id = ? OR group_id = ?)");
    if (!has) return http::Internal(has.error());
    // -1 fills the side the entry does not use, so that half of the OR does not match and the test
    // falls on the present accessor alone.
    auto row = has->Bind(1, vault->vault.id).Bind(2, a->user_id.value_or(-1)).Bind(3, a->group_id.value_or(-1)).Step();
    if (!row) return http::Internal(row.error());
    if (*row) return http::BadRequest("The accessor has access to the vault already.");
    if (auto st = StoreEntry(ctx.db, vault->vault.id, *a, e); !st) return http::Internal(st.error());
    if (auto ok = Record(ctx.db, *user, "grant", "vault", vault->vault.uuid, e.AccessorUUID); !ok) {
      return std::unexpected(ok.error());
    }
  }
  return Done(ctx);
}

// DELETE /api/v1/vault/{vault}/person/{user}: the user's own entry.
http::HResult<http::Reply> RemoveAccess(http::Context& ctx) {
  auto user = SignedInUser(ctx);
  if (!user) return std::unexpected(user.error());
  auto vault = ManagedVault(ctx, *user);
  if (!vault) return std::unexpected(vault.error());
  // The route's {user} is looked up only within the caller's account, so a uuid from another
  // account is not found.
  auto target = store::FindUserByUuid(ctx.db, user->account_id, ctx.req.Param("user"));
  if (!target) return http::Internal(target.error());
  if (!*target) return http::NotFound("User not found.");
  // Only the target's own user entry is removed; entries that reach the user through a group stay
  // in place.
  auto st = ctx.db.Prepare("DELETE FROM vault_access WHERE vault_id = ? AND user_id = ?");
  if (!st) return http::Internal(st.error());
  if (auto r = st->Bind(1, vault->vault.id).Bind(2, (*target)->id).Run(); !r) return http::Internal(r.error());
  // Changes() is read as the rows this DELETE removed. Zero means the user had no direct entry,
  // which is answered as not found and is not recorded.
  if (ctx.db.Changes() == 0) return http::NotFound("The user has no access entry for the vault.");
  if (auto ok = Record(ctx.db, *user, "revoke", "vault", vault->vault.uuid, (*target)->uuid); !ok) {
    return std::unexpected(ok.error());
  }
  return Done(ctx);
}

}  // namespace

void AddVaultRoutes(http::RouteTable& routes) {
  // Every route requires a session, and each handler resolves the signed-in user itself.
  routes.Add({"POST", "/api/v1/vault", http::Access::Session, {}, CreateVault});
  routes.Add({"DELETE", "/api/v1/vault/{vault}", http::Access::Session, {}, DeleteVault});
  routes.Add({"PATCH", "/api/v1/vault/{vault}/vaultaccess", http::Access::Session, {}, AddAccess});
  routes.Add({"DELETE", "/api/v1/vault/{vault}/person/{user}", http::Access::Session, {}, RemoveAccess});
  routes.Add({"GET", "/api/v1/vaults", http::Access::Session, {}, Vaults});
  routes.Add({"GET", "/api/v2/vault/{vault}", http::Access::Session, {}, Vault});
}

}  // namespace zu::service::api
