// Provisioning of new users by an administrator: the user created with the
// keys the administrator's client prepared, the hand-over started, the
// prepared keys and personal vault read back, and the hand-over completed
// with the keys encrypted to the user's own public key.
#include "api/provision.hpp"

#include <set>

#include "admin/users.hpp"
#include "api/records.hpp"
#include "api/routes.hpp"
#include "api/signed_in.hpp"
#include "http/session.hpp"
#include "json/json.hpp"
#include "server/model/json_fields.hpp"
#include "server/model/provision.hpp"
#include "store/transfers.hpp"

namespace zu::service::api {

namespace {

namespace model = server::model;

// Limits are in bytes, not characters. Only ASCII control bytes below 0x20 and DEL (0x7F) are
// refused, so UTF-8 bytes of 0x80 and above pass. The empty string passes too, so a caller that
// needs a value must check for emptiness itself.
bool IsPlainText(const std::string& s, size_t max) {
  if (s.size() > max) return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Requires the keyset's own ID and the ID of the key it is encrypted by to be identifiers, and
// both its encrypted symmetric key and its encrypted private key to be usable messages.
bool IsUsableKeyset(const model::EncryptedKeySet& k) {
  return IsIdentifier(k.uuid) && IsIdentifier(k.encryptedBy) && IsUsableMessage(k.encSymKey.message) &&
         IsUsableMessage(k.encPriKey);
}

// The signed-in user, who must be allowed to provision people.
http::HResult<store::User> Provisioner(http::Context& ctx) {
  // Sign-in is checked before the permission, so an anonymous caller gets the sign-in error rather
  // than a permission error.
  auto user = SignedInUser(ctx);
  if (!user) return std::unexpected(user.error());
  if (auto ok = RequirePermission(ctx.db, *user, "ProvisionPeople"); !ok) return std::unexpected(ok.error());
  return user;
}

// The user of the route's {user} segment, in the provisioner's account, with
// the transfer that created the user. Users of other accounts and users not
// being provisioned are both "not found".
struct Target {
  // The user row as FindUserById returns it, not the bare ID from the lookup query.
  store::User user;
  // The transfer row keyed by this user's ID; its state, prepared keyset ID, personal vault ID and
  // stored group list drive every later step.
  store::Transfer transfer;
};
// Both conditions, the UUID and the provisioner's account, sit in one query. A user of another
// account therefore looks exactly like one that does not exist.
http::HResult<Target> TransferTarget(http::Context& ctx, const store::User& provisioner) {
  auto st = ctx.db.Prepare("SELECT id FROM users WHERE uuid = ? AND account_id = ?");
  if (!st) return http::Internal(st.error());
  st->Bind(1, ctx.req.Param("user")).Bind(2, provisioner.account_id);
  auto row = st->Step();
  if (!row) return http::Internal(row.error());
  if (!*row) return http::NotFound("User not found.");
  // The full record is loaded again by the ID found above, so a row that vanishes in between is
  // also reported as not found.
  auto user = store::FindUserById(ctx.db, st->Int(0));
  if (!user) return http::Internal(user.error());
  if (!*user) return http::NotFound("User not found.");
  // A user with no transfer row is an ordinary user. All the hand-over endpoints refuse such a
  // user.
  auto transfer = store::FindTransfer(ctx.db, (*user)->id);
  if (!transfer) return http::Internal(transfer.error());
  if (!*transfer) return http::NotFound("The user is not being provisioned.");
  return Target{std::move(**user), std::move(**transfer)};
}

// The group's row ID, plus the UUID it was looked up by, echoed back unchanged.
struct GroupRef {
  int64_t id = 0;
  std::string uuid;
};
// An empty optional means no group with this UUID exists in this account, which callers turn into
// a bad request. Only database failures become errors here.
http::HResult<std::optional<GroupRef>> AccountGroup(db::Db& db, int64_t account_id, const std::string& uuid) {
  auto st = db.Prepare("SELECT id FROM user_groups WHERE account_id = ? AND uuid = ?");
  if (!st) return http::Internal(st.error());
  st->Bind(1, account_id).Bind(2, uuid);
  auto row = st->Step();
  if (!row) return http::Internal(row.error());
  if (!*row) return std::optional<GroupRef>();
  return std::optional<GroupRef>(GroupRef{st->Int(0), uuid});
}

// The key ID of one of the user's own keysets.
http::HResult<bool> OwnsKeyset(db::Db& db, int64_t user_id, const std::string& keyset_uuid) {
  // The query selects only a constant, so the answer depends on row existence alone. A true result
  // means at least one keyset row with this UUID belongs to the user.
  auto st = db.Prepare("SELECT 1 FROM keysets WHERE user_id = ? AND uuid = ?");
  if (!st) return http::Internal(st.error());
  st->Bind(1, user_id).Bind(2, keyset_uuid);
  auto row = st->Step();
  if (!row) return http::Internal(row.error());
  // The row flag itself is the answer: true when a matching keyset exists, false when the query
  // ran out of rows.
  return *row;
}

// The request, checked for everything the service relies on later.
http::HResult<model::TransferUserRequest> ReadTransferRequest(http::Context& ctx, const store::User& admin) {
  // The body is decrypted with the session before parsing, so a body that fails decryption is
  // rejected before any field is looked at.
  auto body = http::DecryptBody(ctx);
  if (!body) return std::unexpected(body.error());
  auto req = model::TransferUserRequest::FromValue(*body);
  if (!req) return http::BadRequest("The provisioning request is malformed: " + req.error().Text());
  const model::UserRegistration& u = req->User;
  // An address must be non-empty, at most 320 bytes, free of control bytes, and contain no space,
  // slash or backslash. For example, "a b@x" is refused because of its space.
  if (u.Email.empty() || !IsPlainText(u.Email, 320) || u.Email.find_first_of(" /\\") != std::string::npos) {
    return http::BadRequest("The e-mail address is not valid.");
  }
  if (!IsPlainText(u.FirstName, 200) || !IsPlainText(u.LastName, 200)) {
    return http::BadRequest("The name is not valid.");
  }
  // Only the two account key formats "A2" and "A3" are accepted.
  if ((u.AccountKeyFormat != "A2" && u.AccountKeyFormat != "A3") || !IsIdentifier(u.AccountKeyUUID)) {
    return http::BadRequest("The account key is not valid.");
  }
  const model::AuthRegistration& a = req->UserAuth;
  // The verifier must be 1 to 2048 lowercase hex digits. "0A1f" fails because of its uppercase
  // "A". An iteration count of zero is refused outright.
  if (!IsIdentifier(a.Method) || !IsIdentifier(a.Alg) || a.Iterations == 0 || !IsIdentifier(a.Salt) || a.V.empty() ||
      a.V.size() > 2048 || a.V.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return http::BadRequest("The sign-in registration is not valid.");
  }
  if (!IsUsableKeyset(req->KeySet)) return http::BadRequest("The keyset is not valid.");
  // The prepared keyset must be encrypted by a keyset the administrator owns, so only the
  // administrator's client can read it back before the hand-over.
  auto owns = OwnsKeyset(ctx.db, admin.id, req->KeySet.encryptedBy);
  if (!owns) return std::unexpected(owns.error());
  if (!*owns) return http::BadRequest("The keyset must be encrypted with one of your own keys.");
  const model::Vault& v = req->Vault;
  // At creation the personal vault must have type "T" and carry usable encrypted attributes.
  // Completion later switches the type to "P".
  if (!IsIdentifier(v.UUID) || v.Type != "T" || !v.EncAttrs || !IsUsableMessage(*v.EncAttrs)) {
    return http::BadRequest("The personal vault is not valid.");
  }
  return std::move(*req);
}

// POST /api/v1/provision/user: creates the user (state "P"), the personal
// vault with its access entries, and keeps the prepared keyset and
// memberships for the hand-over. Answers the new user's record.
http::HResult<http::Reply> CreateTransferUser(http::Context& ctx) {
  // The order matters: permission first, then the request. An unauthorised caller is refused
  // before its body is decrypted or validated.
  auto admin = Provisioner(ctx);
  if (!admin) return std::unexpected(admin.error());
  auto req = ReadTransferRequest(ctx, *admin);
  if (!req) return std::unexpected(req.error());

  // Both uniqueness checks run before anything is written, so a duplicate address or vault UUID
  // leaves the database untouched.
  auto taken = store::FindUserByEmail(ctx.db, req->User.Email);
  if (!taken) return http::Internal(taken.error());
  if (*taken) return http::Conflict("A user with this e-mail address exists already.");
  auto vault_taken = ctx.db.Prepare("SELECT 1 FROM vaults WHERE uuid = ?");
  if (!vault_taken) return http::Internal(vault_taken.error());
  vault_taken->Bind(1, req->Vault.UUID);
  if (auto row = vault_taken->Step(); !row || *row) return http::Conflict("A vault with this UUID exists already.");

  // The new user's UUID is generated here, on the server; the request does not supply it.
  auto uuid = admin::UpperShortUUID();
  if (!uuid) return http::Internal(uuid.error());
  const int64_t now = store::NowMs();
  // The user is inserted in state 'P' with type 'R'. The sign-in values from the request are
  // stored as the user's SRP method, algorithm, iteration count, salt and verifier.
  auto inserted =
      admin::Exec(ctx.db,
                  "INSERT INTO users(account_id, uuid, email, email_key, first_name, last_name, state, type, "
                  "account_key_format, account_key_uuid, srp_method, srp_alg, srp_iterations, srp_salt, srp_verifier, "
                  "created_at, updated_at) VALUES(?, ?, ?, ?, ?, ?, 'P', 'R', ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  [&](db::Stmt& s) {
                    const auto& u = req->User;
                    const auto& a = req->UserAuth;
                    s.Bind(1, admin->account_id).Bind(2, *uuid).Bind(3, u.Email).Bind(4, store::EmailKey(u.Email));
                    s.Bind(5, u.FirstName).Bind(6, u.LastName).Bind(7, u.AccountKeyFormat).Bind(8, u.AccountKeyUUID);
                    // The iteration count is cast to int64_t because the statement is given a
                    // signed 64-bit binding for it.
                    s.Bind(9, a.Method).Bind(10, a.Alg).Bind(11, static_cast<int64_t>(a.Iterations)).Bind(12, a.Salt);
                    s.Bind(13, a.V).Bind(14, now).Bind(15, now);
                  });
  if (!inserted) return http::Internal(inserted.error());
  // Read immediately after the user insert, before any other insert could change the last inserted
  // ID. Every later row for the new user uses this ID.
  const int64_t user_id = ctx.db.LastInsertId();

  // The vault's access entries: the new user's (encrypted to the prepared
  // keyset), the administrator's own, and those of groups of the account.
  std::vector<store::NewAccess> access;
  // The keys are "type/UUID". A repeat such as two entries for "user/ABC" is refused on the second
  // one.
  std::set<std::string> accessors;
  // Set only by the placeholder entry. Since duplicate accessors are refused, a successful request
  // has exactly one entry for the new user.
  bool has_new_user = false;
  for (const model::VaultAccess& e : req->Access.Vaults) {
    if (e.VaultUUID != req->Vault.UUID) return http::BadRequest("An access entry names another vault.");
    if (!IsIdentifier(e.EncryptedBy) || !IsUsableMessage(e.EncVaultKey)) {
      return http::BadRequest("An access entry carries no usable vault key.");
    }
    if (!accessors.insert(e.AccessorType + "/" + e.AccessorUUID).second) {
      return http::BadRequest("An accessor is named twice.");
    }
    store::NewAccess n;
    n.access_version = e.AccessVersion;
    // The top bit is cleared so the value fits a signed 64-bit column. For example,
    // 0xFFFFFFFFFFFFFFFF is stored as 0x7FFFFFFFFFFFFFFF.
    n.acl = static_cast<int64_t>(e.ACL & 0x7FFFFFFFFFFFFFFFULL);
    n.encrypted_by = e.EncryptedBy;
    n.enc_vault_key = e.EncVaultKey.ToJSON();
    // The placeholder UUID stands for the user created above and maps to its new row ID. Its vault
    // key must be encrypted to the prepared keyset, which is the only key the hand-over
    // re-encrypts.
    if (e.AccessorType == "user" && e.AccessorUUID == model::kTransferUserPlaceholder) {
      if (e.EncryptedBy != req->KeySet.uuid) {
        return http::BadRequest("The new user's vault key must be encrypted to the prepared keyset.");
      }
      n.user_id = user_id;
      has_new_user = true;
    } else if (e.AccessorType == "user" && e.AccessorUUID == admin->uuid) {
      n.user_id = admin->id;
    } else if (e.AccessorType == "group") {
      auto group = AccountGroup(ctx.db, admin->account_id, e.AccessorUUID);
      if (!group) return std::unexpected(group.error());
      if (!*group) return http::BadRequest("Group " + e.AccessorUUID + " not found.");
      n.group_id = (*group)->id;
    } else {
      return http::BadRequest("Access entries may name only the new user, yourself and groups.");
    }
    access.push_back(std::move(n));
  }
  if (!has_new_user) return http::BadRequest("The personal vault has no access entry for the new user.");

  // The memberships, kept until the hand-over: their keysets are encrypted to
  // the prepared keyset, which the user cannot open yet.
  json::Record groups = json::Record::array();
  std::set<std::string> group_uuids;
  for (const model::GroupMembership& m : req->Access.Groups) {
    // Every membership must name the placeholder, so memberships can only be prepared for the new
    // user.
    if (m.MemberUUID != model::kTransferUserPlaceholder) {
      return http::BadRequest("A membership names someone other than the new user.");
    }
    auto group = AccountGroup(ctx.db, admin->account_id, m.GroupUUID);
    if (!group) return std::unexpected(group.error());
    if (!*group) return http::BadRequest("Group " + m.GroupUUID + " not found.");
    // The group is looked up before the duplicate check, so a group unknown to the account is
    // reported as not found, even when it is named twice.
    if (!group_uuids.insert(m.GroupUUID).second) return http::BadRequest("A group is named twice.");
    // Each group keyset must be encrypted to the prepared keyset; completion later requires each
    // of them to be re-encrypted to the user's own key.
    if (!IsUsableKeyset(m.Keyset) || m.Keyset.encryptedBy != req->KeySet.uuid) {
      return http::BadRequest("A group keyset must be encrypted to the prepared keyset.");
    }
    model::TransferableGroupKeyset g{m.GroupUUID, m.Keyset};
    // The memberships are not inserted now. They are kept as a JSON array in the transfer row, and
    // completion turns them into membership and keyset rows.
    groups.push_back(g.ToRecord());
  }

  // The vault is written with type "T" and the access entries collected above, including the new
  // user's entry encrypted to the prepared keyset.
  auto vault =
      store::InsertVault(ctx.db, admin->account_id, req->Vault.UUID, "T", req->Vault.EncAttrs->ToJSON(), access);
  if (!vault) return http::Internal(vault.error());
  // The transfer row ties the new user to the administrator, the created state, the prepared
  // keyset's ID and its full JSON, the vault's row ID and the stored group list.
  store::Transfer t{
      user_id,   admin->id,          store::kTransferCreated, req->KeySet.uuid, json::Write(req->KeySet.ToRecord()),
      vault->id, json::Write(groups)};
  if (auto st = store::InsertTransfer(ctx.db, t, now); !st) return http::Internal(st.error());
  if (auto e = Record(ctx.db, *admin, "provision", "user", *uuid); !e) return std::unexpected(e.error());
  if (auto e = Record(ctx.db, *admin, "create", "vault", vault->uuid, *uuid); !e) return std::unexpected(e.error());

  // The empty parts argument asks only for the base user record, without vault access or
  // memberships.
  auto record = UserById(ctx.db, user_id, {});
  if (!record) return std::unexpected(record.error());
  // A user row inserted moments ago that cannot be read back is treated as a server error.
  if (!*record) return http::Internal("The new user is missing.");
  return http::EncryptedReply(*ctx.session, json::Write(**record));
}

// PUT /api/v1/provision/user/{user}/start: the user is invited to set up an
// own account key and password.
http::HResult<http::Reply> StartTransfer(http::Context& ctx) {
  auto admin = Provisioner(ctx);
  if (!admin) return std::unexpected(admin.error());
  auto target = TransferTarget(ctx, *admin);
  if (!target) return std::unexpected(target.error());
  // The only allowed move here is from created to started. A second call, or a call on a later
  // state, gets a conflict.
  if (target->transfer.state != store::kTransferCreated) {
    return http::Conflict("The transfer of this user has started already.");
  }
  if (auto st = store::SetTransferState(ctx.db, target->user.id, store::kTransferStarted); !st) {
    return http::Internal(st.error());
  }
  if (auto e = Record(ctx.db, *admin, "start-transfer", "user", target->user.uuid); !e)
    return std::unexpected(e.error());
  return Done(ctx);
}

// The user's vault keys still encrypted to the prepared keyset.
http::HResult<std::vector<model::TransferableVaultKey>> PendingVaultKeys(db::Db& db, int64_t user_id,
                                                                         const store::Transfer& transfer) {
  // Only entries whose encrypted_by is still the prepared keyset's ID are returned. Once
  // completion re-encrypts an entry to the user's key, that entry no longer appears here.
  auto st = db.Prepare(
      "SELECT v.uuid, a.vault_key_sn, a.encrypted_by, a.enc_vault_key FROM vault_access a "
      "JOIN vaults v ON v.id = a.vault_id WHERE a.user_id = ? AND a.encrypted_by = ? ORDER BY a.id");
  if (!st) return http::Internal(st.error());
  st->Bind(1, user_id).Bind(2, transfer.keyset_uuid);
  std::vector<model::TransferableVaultKey> out;
  for (;;) {
    auto row = st->Step();
    if (!row) return http::Internal(row.error());
    // The loop ends normally when rows run out, so a user with no pending keys gets an empty list.
    if (!*row) return out;
    // The stored key is JSON text. If it fails to parse, the whole answer fails, rather than being
    // returned without that key.
    auto key = json::Parse(st->Text(3));
    if (!key) return http::Internal(key.error());
    out.push_back(
        model::TransferableVaultKey{st->Text(0), static_cast<uint32_t>(st->Int(1)), st->Text(2), std::move(*key)});
  }
}

http::HResult<std::vector<model::TransferableGroupKeyset>> PendingGroupKeysets(const store::Transfer& transfer) {
  // The transfer's groups text is the JSON array written at creation, one entry per prepared
  // membership.
  auto list = json::Parse(transfer.groups);
  if (!list) return http::Internal(list.error());
  auto groups = model::ReadList<model::TransferableGroupKeyset>(*list, "groups");
  if (!groups) return http::Internal(groups.error());
  return std::move(*groups);
}

http::HResult<void> RequireOpen(const Target& t) {
  // Only a completed transfer is refused. Created, started and ready transfers all pass.
  if (t.transfer.state == store::kTransferCompleted) return http::Conflict("The transfer of this user is complete.");
  return {};
}

// GET /api/v1/provision/user/{user}/keys
http::HResult<http::Reply> TransferableKeys(http::Context& ctx) {
  auto admin = Provisioner(ctx);
  if (!admin) return std::unexpected(admin.error());
  auto target = TransferTarget(ctx, *admin);
  if (!target) return std::unexpected(target.error());
  if (auto open = RequireOpen(*target); !open) return std::unexpected(open.error());
  // The same text is available to other callers through TransferableKeysText.
  auto keys = TransferableKeysText(ctx.db, target->user.id, target->transfer);
  if (!keys) return std::unexpected(keys.error());
  return http::EncryptedReply(*ctx.session, *keys);
}

// GET /api/v1/provision/user/{user}/personalvault: the vault with every
// access entry, so whoever holds one of the keys can open it.
http::HResult<http::Reply> TransferPersonalVault(http::Context& ctx) {
  auto admin = Provisioner(ctx);
  if (!admin) return std::unexpected(admin.error());
  auto target = TransferTarget(ctx, *admin);
  if (!target) return std::unexpected(target.error());
  // Unlike the keys endpoint, this one does not call RequireOpen, so it answers in every transfer
  // state, including completed.
  if (!target->transfer.vault_id) return http::NotFound("The user has no personal vault.");
  auto vault = store::VaultWithAllEntries(ctx.db, *target->transfer.vault_id);
  if (!vault) return http::Internal(vault.error());
  if (!*vault) return http::NotFound("The user has no personal vault.");
  auto record = store::VaultRecord(ctx.db, **vault, admin->uuid, false);
  if (!record) return http::Internal(record.error());
  return http::EncryptedReply(*ctx.session, json::Write(*record));
}

// PUT /api/v1/provision/user/{user}/complete: every prepared key, encrypted
// to the user's own public key, and the personal vault renamed. All or nothing.
http::HResult<http::Reply> CompleteTransfer(http::Context& ctx) {
  auto admin = Provisioner(ctx);
  if (!admin) return std::unexpected(admin.error());
  auto target = TransferTarget(ctx, *admin);
  if (!target) return std::unexpected(target.error());
  if (auto open = RequireOpen(*target); !open) return std::unexpected(open.error());
  // Completion needs the transfer in the ready state and the user row in state "4"; anything else
  // is a conflict.
  if (target->transfer.state != store::kTransferReady || target->user.state != "4") {
    return http::Conflict("The user has not finished setting up the account.");
  }
  auto body = http::DecryptBody(ctx);
  if (!body) return std::unexpected(body.error());
  auto req = model::TransferCompletionRequest::FromValue(*body);
  if (!req) return http::BadRequest("The completion request is malformed: " + req.error().Text());

  // The key every handed-over key must be encrypted to: the user's own.
  auto pub = ctx.db.Prepare("SELECT pub_key FROM users WHERE id = ?");
  if (!pub) return http::Internal(pub.error());
  pub->Bind(1, target->user.id);
  // A failing step and a missing row are both reported as a missing public key.
  if (auto row = pub->Step(); !row || !*row) return http::Internal("The user's public key is missing.");
  auto pub_key = json::Parse(pub->Text(0));
  std::string user_kid;
  // If the stored key does not parse, or has no "kid", user_kid stays empty and the request is
  // refused as a conflict.
  if (pub_key) (void)json::Get(*pub_key, "kid", user_kid);
  if (user_kid.empty()) return http::Conflict("The user has no public key.");

  auto pending = PendingVaultKeys(ctx.db, target->user.id, target->transfer);
  if (!pending) return std::unexpected(pending.error());
  std::set<std::string> vaults_left;
  // Holds one entry per vault that still has a pending key. The request must account for each one
  // exactly once.
  for (const auto& k : *pending) vaults_left.insert(k.VaultUUID);
  for (const model::TransferableVaultKey& k : req->TransferredKeys.VaultKeys) {
    // erase returns 1 only on the first mention of a pending vault. With pending {A, B}, a request
    // listing A twice fails on the second A; a request listing C fails as not prepared.
    if (vaults_left.erase(k.VaultUUID) != 1) return http::BadRequest("Vault key " + k.VaultUUID + " was not prepared.");
    auto message = k.EncVaultKeyMsg();
    // The key must be declared encrypted by the user's key, and the message's own key ID must name
    // the same key.
    if (!message || !IsUsableMessage(*message) || k.EncryptedBy != user_kid || message->kid != user_kid) {
      return http::BadRequest("Vault keys must be encrypted to the user's public key.");
    }
    // The update matches only the row still encrypted to the prepared keyset for this user and
    // vault. It also stores the serial number the request supplies.
    auto st =
        admin::Exec(ctx.db,
                    "UPDATE vault_access SET encrypted_by = ?, enc_vault_key = ?, vault_key_sn = ? "
                    "WHERE user_id = ? AND encrypted_by = ? AND vault_id = (SELECT id FROM vaults WHERE uuid = ?)",
                    [&](db::Stmt& s) {
                      s.Bind(1, k.EncryptedBy).Bind(2, message->ToJSON()).Bind(3, int64_t{k.VaultKeySN});
                      s.Bind(4, target->user.id).Bind(5, target->transfer.keyset_uuid).Bind(6, k.VaultUUID);
                    });
    if (!st) return http::Internal(st.error());
  }
  // Any vault left over was pending but not handed over. The first left-over UUID in sorted order
  // is reported.
  if (!vaults_left.empty()) return http::BadRequest("Vault key " + *vaults_left.begin() + " was not handed over.");

  auto prepared_groups = PendingGroupKeysets(target->transfer);
  if (!prepared_groups) return std::unexpected(prepared_groups.error());
  std::set<std::string> groups_left;
  for (const auto& g : *prepared_groups) groups_left.insert(g.GroupUUID);
  for (const model::TransferableGroupKeyset& g : req->TransferredKeys.GroupKeysets) {
    // This works the same way as the vault keys above: each prepared group must appear exactly
    // once in the request.
    if (groups_left.erase(g.GroupUUID) != 1) return http::BadRequest("Group " + g.GroupUUID + " was not prepared.");
    if (!IsUsableKeyset(g.Keyset) || g.Keyset.encryptedBy != user_kid) {
      return http::BadRequest("Group keysets must be encrypted to the user's public key.");
    }
    auto group = AccountGroup(ctx.db, admin->account_id, g.GroupUUID);
    if (!group) return std::unexpected(group.error());
    if (!*group) return http::BadRequest("Group " + g.GroupUUID + " not found.");
    // An existing membership is kept as it is, so only missing memberships are added, each with
    // role 'R'.
    auto st = admin::Exec(ctx.db, "INSERT OR IGNORE INTO group_members(group_id, user_id, role) VALUES(?, ?, 'R')",
                          [&](db::Stmt& s) { s.Bind(1, (*group)->id).Bind(2, target->user.id); });
    if (!st) return http::Internal(st.error());
    // The group keyset stored for the user is the re-encrypted one from the request, not the
    // prepared copy in the transfer row.
    st = admin::Exec(ctx.db, "INSERT INTO keysets(user_id, group_id, uuid, encrypted_by, body) VALUES(?, ?, ?, ?, ?)",
                     [&](db::Stmt& s) {
                       s.Bind(1, target->user.id).Bind(2, (*group)->id).Bind(3, g.Keyset.uuid);
                       s.Bind(4, g.Keyset.encryptedBy).Bind(5, json::Write(g.Keyset.ToRecord()));
                     });
    if (!st) return http::Internal(st.error());
  }
  // A prepared group that is missing from the request is reported by its UUID, the first in sorted
  // order.
  if (!groups_left.empty()) return http::BadRequest("Group " + *groups_left.begin() + " was not handed over.");

  // The personal vault becomes the user's own.
  const model::Vault& v = req->PersonalVault;
  if (!target->transfer.vault_id) return http::Conflict("The user has no personal vault.");
  auto vault = store::VaultWithAllEntries(ctx.db, *target->transfer.vault_id);
  if (!vault) return http::Internal(vault.error());
  // The vault named in the request must be the transfer's own personal vault; a UUID that does not
  // match is refused.
  if (!*vault || (*vault)->vault.uuid != v.UUID) return http::BadRequest("The personal vault is not the user's.");
  if (v.Type != "P" || !v.EncAttrs || !IsUsableMessage(*v.EncAttrs)) {
    return http::BadRequest("The personal vault is not valid.");
  }
  // The vault becomes type 'P' with the request's attributes, and its attribute version goes up by
  // one.
  auto st = admin::Exec(
      ctx.db,
      "UPDATE vaults SET type = 'P', enc_attrs = ?, attr_version = attr_version + 1, "
      "updated_at = ? WHERE id = ?",
      [&](db::Stmt& s) { s.Bind(1, v.EncAttrs->ToJSON()).Bind(2, store::NowText()).Bind(3, (*vault)->vault.id); });
  if (!st) return http::Internal(st.error());
  // After the keys and vault are updated, the user is set to state 'A' and the transfer to
  // completed. From then on RequireOpen refuses the keys and completion endpoints for this user.
  st = admin::Exec(ctx.db, "UPDATE users SET state = 'A', updated_at = ? WHERE id = ?",
                   [&](db::Stmt& s) { s.Bind(1, store::NowMs()).Bind(2, target->user.id); });
  if (!st) return http::Internal(st.error());
  if (auto s2 = store::SetTransferState(ctx.db, target->user.id, store::kTransferCompleted); !s2) {
    return http::Internal(s2.error());
  }
  if (auto e = Record(ctx.db, *admin, "complete-transfer", "user", target->user.uuid); !e) {
    return std::unexpected(e.error());
  }
  if (auto e = Record(ctx.db, *admin, "update", "vault", v.UUID, target->user.uuid); !e)
    return std::unexpected(e.error());
  return Done(ctx);
}

}  // namespace

// The stored keyset text is parsed and read back as an EncryptedKeySet, so the answer has the same
// shape the request sent. A broken stored value is a server error.
http::HResult<std::string> TransferableKeysText(db::Db& db, int64_t user_id, const store::Transfer& transfer) {
  auto keyset = json::Parse(transfer.keyset);
  if (!keyset) return http::Internal(keyset.error());
  auto prepared = model::EncryptedKeySet::FromValue(*keyset);
  if (!prepared) return http::Internal(prepared.error());
  auto vault_keys = PendingVaultKeys(db, user_id, transfer);
  if (!vault_keys) return std::unexpected(vault_keys.error());
  auto group_keysets = PendingGroupKeysets(transfer);
  if (!group_keysets) return std::unexpected(group_keysets.error());
  // The answer combines three parts: the prepared keyset, the vault keys still encrypted to it,
  // and the group keysets stored at creation.
  model::TransferableKeys keys{std::move(*prepared), std::move(*vault_keys), std::move(*group_keysets)};
  return json::Write(keys.ToRecord());
}

// All five routes require a session only. The provisioning permission is checked inside each
// handler through Provisioner.
void AddProvisionRoutes(http::RouteTable& routes) {
  routes.Add({"POST", "/api/v1/provision/user", http::Access::Session, {}, CreateTransferUser});
  routes.Add({"PUT", "/api/v1/provision/user/{user}/start", http::Access::Session, {}, StartTransfer});
  routes.Add({"GET", "/api/v1/provision/user/{user}/keys", http::Access::Session, {}, TransferableKeys});
  routes.Add({"GET", "/api/v1/provision/user/{user}/personalvault", http::Access::Session, {}, TransferPersonalVault});
  routes.Add({"PUT", "/api/v1/provision/user/{user}/complete", http::Access::Session, {}, CompleteTransfer});
}

}  // namespace zu::service::api
