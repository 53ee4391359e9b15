// The account information (with the lists a client asks for by attribute)
// and the account overview of the signed-in user.
#include "api/routes.hpp"
#include "api/signed_in.hpp"
#include "http/session.hpp"
#include "json/json.hpp"

namespace zu::service::api {

namespace {

std::string TimeFromMs(int64_t ms) {
  if (ms <= 0) return json::FormatTime(json::Time());
  return json::FormatTime(json::Time::FromUnix(ms / 1000, static_cast<int32_t>(ms % 1000) * 1000000));
}

// A stored JSON text as a record; a null record when it is empty or broken.
json::Record Embedded(const std::string& text) {
  if (text.empty()) return json::Record();
  auto r = json::ParseRecord(text);
  return r ? std::move(*r) : json::Record();
}

template <class RowFn>
http::HResult<void> EachRow(db::Db& db, const std::string& sql, int64_t id, RowFn fn) {
  auto st = db.Prepare(sql);
  if (!st) return http::Internal(st.error());
  st->Bind(1, id);
  for (;;) {
    auto row = st->Step();
    if (!row) return http::Internal(row.error());
    if (!*row) return {};
    if (auto r = fn(*st); !r) return r;
  }
}

// The group memberships of a user, each with the group's keyset as wrapped for the user.
http::HResult<json::Record> Memberships(db::Db& db, int64_t user_id, const std::string& user_uuid) {
  json::Record list = json::Record::array();
  auto done = EachRow(db,
                      "SELECT g.uuid, m.role, g.updated_at, k.body FROM group_members m "
                      "JOIN user_groups g ON g.id = m.group_id "
                      "LEFT JOIN keysets k ON k.user_id = m.user_id AND k.group_id = m.group_id "
                      "WHERE m.user_id = ? ORDER BY g.id",
                      user_id, [&](const db::Stmt& st) -> http::HResult<void> {
                        json::Record m;
                        m["groupUuid"] = st.Text(0);
                        m["memberUuid"] = user_uuid;
                        m["createdAt"] = TimeFromMs(0);
                        m["updatedAt"] = TimeFromMs(st.Int(2));
                        m["version"] = 1;
                        m["state"] = "A";
                        m["role"] = st.Text(1);
                        m["keyset"] = Embedded(st.IsNull(3) ? "" : st.Text(3));
                        list.push_back(std::move(m));
                        return {};
                      });
  if (!done) return std::unexpected(done.error());
  return list;
}

// The user's own vault access entries.
http::HResult<json::Record> OwnVaultAccess(db::Db& db, int64_t user_id, const std::string& user_uuid) {
  json::Record list = json::Record::array();
  auto done = EachRow(db,
                      "SELECT v.uuid, a.id, a.access_version, a.acl, a.lease_timeout, a.vault_key_sn, "
                      "a.encrypted_by, a.enc_vault_key FROM vault_access a JOIN vaults v ON v.id = a.vault_id "
                      "WHERE a.user_id = ? ORDER BY v.id",
                      user_id, [&](const db::Stmt& st) -> http::HResult<void> {
                        store::AccessEntry e{st.Int(1), "user",    user_uuid,  st.Int(2), st.Int(3),
                                             st.Int(4), st.Int(5), st.Text(6), st.Text(7)};
                        list.push_back(store::AccessRecord(st.Text(0), e));
                        return {};
                      });
  if (!done) return std::unexpected(done.error());
  return list;
}

constexpr const char* kUserColumns =
    "SELECT u.id, u.uuid, u.created_at, u.updated_at, "
    "(SELECT COALESCE(MAX(d.last_auth_at), 0) FROM devices d WHERE d.user_id = u.id), u.email, u.first_name, "
    "u.last_name, u.state, u.type, u.account_key_format, u.account_key_uuid, u.pub_key FROM users u ";

json::Record UserRecord(const db::Stmt& st) {
  json::Record u;
  u["uuid"] = st.Text(1);
  u["createdAt"] = TimeFromMs(st.Int(2));
  u["updatedAt"] = TimeFromMs(st.Int(3));
  u["lastAuthAt"] = TimeFromMs(st.Int(4));
  u["email"] = st.Text(5);
  u["firstName"] = st.Text(6);
  u["lastName"] = st.Text(7);
  u["attrVersion"] = 1;
  u["keysetVersion"] = 1;
  u["state"] = st.Text(8);
  u["type"] = st.Text(9);
  u["avatar"] = "";
  u["language"] = "en";
  u["accountKeyFormat"] = st.Text(10);
  u["accountKeyUuid"] = st.Text(11);
  json::Record pub = Embedded(st.Text(12));
  if (!pub.is_null()) u["pubKey"] = std::move(pub);
  return u;
}

http::HResult<json::Record> Me(db::Db& db, const store::User& user) {
  auto found = UserRecordOf(db, user.id);
  if (!found) return std::unexpected(found.error());
  json::Record me = std::move(*found);
  auto access = OwnVaultAccess(db, user.id, user.uuid);
  if (!access) return std::unexpected(access.error());
  if (!access->empty()) me["vaultAccess"] = std::move(*access);
  auto memberships = Memberships(db, user.id, user.uuid);
  if (!memberships) return std::unexpected(memberships.error());
  if (!memberships->empty()) me["memberships"] = std::move(*memberships);
  return me;
}

http::HResult<json::Record> Users(db::Db& db, int64_t account_id) {
  json::Record list = json::Record::array();
  auto done = EachRow(db, std::string(kUserColumns) + "WHERE u.account_id = ? ORDER BY u.id", account_id,
                      [&](const db::Stmt& st) -> http::HResult<void> {
                        list.push_back(UserRecord(st));
                        return {};
                      });
  if (!done) return std::unexpected(done.error());
  return list;
}

http::HResult<json::Record> Groups(db::Db& db, int64_t account_id) {
  json::Record list = json::Record::array();
  auto done = EachRow(db,
                      "SELECT uuid, type, name, description, created_at, updated_at, keyset_uuid, state, permissions "
                      "FROM user_groups WHERE account_id = ? ORDER BY id",
                      account_id, [&](const db::Stmt& st) -> http::HResult<void> {
                        json::Record g;
                        g["uuid"] = st.Text(0);
                        g["type"] = st.Text(1);
                        g["name"] = st.Text(2);
                        g["desc"] = st.Text(3);
                        g["createdAt"] = TimeFromMs(st.Int(4));
                        g["updatedAt"] = TimeFromMs(st.Int(5));
                        g["activeKeysetUuid"] = st.Text(6);
                        g["attrVersion"] = 1;
                        g["state"] = st.Text(7);
                        g["permissions"] = st.Int(8);
                        list.push_back(std::move(g));
                        return {};
                      });
  if (!done) return std::unexpected(done.error());
  return list;
}

http::HResult<json::Record> VaultList(db::Db& db, const store::User& user) {
  auto vaults = store::VaultsReachedBy(db, user.id);
  if (!vaults) return http::Internal(vaults.error());
  json::Record list = json::Record::array();
  for (const store::ReachedVault& v : *vaults) {
    auto record = store::VaultRecord(db, v, user.uuid, false);
    if (!record) return http::Internal(record.error());
    list.push_back(std::move(*record));
  }
  return list;
}

// The account attributes clients may name; those without a list of their
// own add nothing to the answer.
bool IsAccountAttr(const std::string& a) {
  static const char* const kNames[] = {"me",         "users",  "groups",  "vaults",  "tier",
                                       "user_flags", "invite", "billing", "settings"};
  for (const char* n : kNames) {
    if (a == n) return true;
  }
  return false;
}

// GET /api/v1/account[?attrs=me,users,groups,vaults,...]
http::HResult<http::Reply> Account(http::Context& ctx) {
  auto attrs = QueryList(ctx.req.query, "attrs");
  if (!attrs) return std::unexpected(attrs.error());
  for (const std::string& a : *attrs) {
    if (!IsAccountAttr(a)) return http::BadRequest("Unknown account attribute " + a + ".");
  }
  auto wants = [&](const char* name) { return std::find(attrs->begin(), attrs->end(), name) != attrs->end(); };
  auto user = SignedInUser(ctx);
  if (!user) return std::unexpected(user.error());

  json::Record info;
  auto found = EachRow(ctx.db, "SELECT uuid, type, state, created_at, name FROM accounts WHERE id = ?",
                       user->account_id, [&](const db::Stmt& st) -> http::HResult<void> {
                         info["uuid"] = st.Text(0);
                         info["type"] = st.Text(1);
                         info["state"] = st.Text(2);
                         info["createdAt"] = TimeFromMs(st.Int(3));
                         info["name"] = st.Text(4);
                         return {};
                       });
  if (!found) return std::unexpected(found.error());
  if (info.is_null()) return http::Internal("The user's account is missing.");
  info["attrVersion"] = 1;
  info["userVersion"] = 1;
  info["language"] = "en";
  info["avatar"] = "";
  info["baseAvatarURL"] = "";
  info["baseAttachmentURL"] = "";
  if (wants("groups")) {
    auto groups = Groups(ctx.db, user->account_id);
    if (!groups) return std::unexpected(groups.error());
    info["groups"] = std::move(*groups);
  }
  if (wants("users")) {
    auto users = Users(ctx.db, user->account_id);
    if (!users) return std::unexpected(users.error());
    info["users"] = std::move(*users);
  }
  if (wants("me")) {
    auto me = Me(ctx.db, *user);
    if (!me) return std::unexpected(me.error());
    info["me"] = std::move(*me);
  }
  if (wants("vaults")) {
    auto vaults = VaultList(ctx.db, *user);
    if (!vaults) return std::unexpected(vaults.error());
    info["vaults"] = std::move(*vaults);
  }
  return http::EncryptedReply(*ctx.session, json::Write(info));
}

// GET /api/v1/overview: the version counters of the vaults whose items the
// user may read, and the user's permissions.
http::HResult<http::Reply> Overview(http::Context& ctx) {
  auto user = SignedInUser(ctx);
  if (!user) return std::unexpected(user.error());
  auto vaults = store::VaultsReachedBy(ctx.db, user->id);
  if (!vaults) return http::Internal(vaults.error());
  json::Record list = json::Record::array();
  for (const store::ReachedVault& v : *vaults) {
    if (!v.CanRead()) continue;
    int64_t access_version = 0;
    for (const auto& e : v.entries) access_version = std::max(access_version, e.access_version);
    json::Record r;
    r["uuid"] = v.vault.uuid;
    r["attrVersion"] = v.vault.attr_version;
    r["contentVersion"] = v.vault.content_version;
    r["accessVersion"] = access_version;
    list.push_back(std::move(r));
  }
  int64_t permissions = 0;
  auto done = EachRow(ctx.db,
                      "SELECT g.permissions FROM group_members m JOIN user_groups g ON g.id = m.group_id "
                      "WHERE m.user_id = ?",
                      user->id, [&](const db::Stmt& st) -> http::HResult<void> {
                        permissions |= st.Int(0);
                        return {};
                      });
  if (!done) return std::unexpected(done.error());

  json::Record answer;
  answer["notifier"] = "";
  answer["accountVersion"] = 1;
  answer["billingVersion"] = 1;
  answer["templateVersion"] = 1;
  answer["userVersion"] = 1;
  answer["keysetVersion"] = 1;
  answer["vaults"] = std::move(list);
  json::Record user_overview;
  user_overview["permissions"] = permissions;
  answer["userOverview"] = std::move(user_overview);
  json::Record billing;
  billing["status"] = "A";
  billing["storageCapacity"] = int64_t{1} << 30;
  billing["storageUsed"] = 0;
  answer["billingOverview"] = std::move(billing);
  return http::EncryptedReply(*ctx.session, json::Write(answer));
}

}  // namespace

http::HResult<json::Record> UserRecordOf(db::Db& db, int64_t user_id) {
  json::Record user;
  auto done = EachRow(db, std::string(kUserColumns) + "WHERE u.id = ?", user_id,
                      [&](const db::Stmt& st) -> http::HResult<void> {
                        user = UserRecord(st);
                        return {};
                      });
  if (!done) return std::unexpected(done.error());
  if (user.is_null()) return http::NotFound("User not found.");
  return user;
}

void AddAccountInfoRoutes(http::RouteTable& routes) {
  routes.Add({"GET", "/api/v1/account", http::Access::Session, {}, Account});
  routes.Add({"GET", "/api/v1/overview", http::Access::Session, {}, Overview});
}

}  // namespace zu::service::api
