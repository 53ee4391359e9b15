/*
 * Builds the JSON records of users and groups that the API answers with, from rows of the users,
 * user_groups, group_members, keysets and vault_access tables. Each shared column list is read by
 * a record builder at fixed column positions. UserById and GroupById then add optional parts
 * chosen by flags, such as vault access, memberships and public keys, and leave out any list that
 * comes back empty. Stored millisecond times go through TimeFromMs, and JSON kept as text goes
 * through Embedded, which yields a null record for empty or unparsable text.
 */
#include "api/records.hpp"

#include "server/model/keyset.hpp"
#include "store/vaults.hpp"

namespace zu::service::api {

namespace {

// The column order here must match the indexes UserRecord reads: 1 uuid, 2 created, 3 updated, 4
// last sign-in, 5 to 12 the rest. The trailing space lets callers append a WHERE clause. The last
// sign-in is the latest device time, or 0 when the user has no devices.
constexpr const char* kUserColumns =
    "SELECT u.id, u.uuid, u.created_at, u.updated_at, "
    "(SELECT COALESCE(MAX(d.last_auth_at), 0) FROM devices d WHERE d.user_id = u.id), u.email, u.first_name, "
    "u.last_name, u.state, u.type, u.account_key_format, u.account_key_uuid, u.pub_key FROM users u ";

// Column 0, the row ID, is selected but not copied into the record. Several fields are fixed
// values rather than data: both versions are 1, the avatar is empty and the language is "en".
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
  // The key is left out when the column is empty or does not parse as JSON.
  if (!pub.is_null()) u["pubKey"] = std::move(pub);
  return u;
}

// Columns 10 and 11 are not read by GroupRecord; GroupById reads them itself to build the optional
// public key and the recoverable keyset.
constexpr const char* kGroupColumns =
    "SELECT id, uuid, type, name, description, created_at, updated_at, keyset_uuid, state, permissions, pub_key, "
    "recoverable_keyset FROM user_groups ";

json::Record GroupRecord(const db::Stmt& st) {
  json::Record g;
  g["uuid"] = st.Text(1);
  g["type"] = st.Text(2);
  g["name"] = st.Text(3);
  g["desc"] = st.Text(4);
  g["createdAt"] = TimeFromMs(st.Int(5));
  g["updatedAt"] = TimeFromMs(st.Int(6));
  g["activeKeysetUuid"] = st.Text(7);
  g["attrVersion"] = 1;
  g["state"] = st.Text(8);
  g["permissions"] = st.Int(9);
  return g;
}

}  // namespace

// Zero or negative times give the formatted default time. For example, 1500 ms becomes 1 s plus
// 500 × 1,000,000 = 500,000,000 ns.
std::string TimeFromMs(int64_t ms) {
  if (ms <= 0) return json::FormatTime(json::Time());
  return json::FormatTime(json::Time::FromUnix(ms / 1000, static_cast<int32_t>(ms % 1000) * 1000000));
}

// Parse failures are swallowed, so callers only ever see a parsed record or a null one.
json::Record Embedded(const std::string& text) {
  if (text.empty()) return json::Record();
  auto r = json::ParseRecord(text);
  return r ? std::move(*r) : json::Record();
}

http::HResult<json::Record> Memberships(db::Db& db, int64_t user_id, const std::string& user_uuid) {
  json::Record list = json::Record::array();
  // The LEFT JOIN keeps memberships that have no keyset row; for those, the keyset field is null.
  auto done = EachRow(db,
                      "SELECT g.uuid, m.role, g.updated_at, k.body FROM group_members m "
                      "JOIN user_groups g ON g.id = m.group_id "
                      "LEFT JOIN keysets k ON k.user_id = m.user_id AND k.group_id = m.group_id "
                      "WHERE m.user_id = ? ORDER BY g.id",
                      user_id, [&](const db::Stmt& st) -> http::HResult<void> {
                        json::Record m;
                        m["groupUuid"] = st.Text(0);
                        m["memberUuid"] = user_uuid;
                        // A membership has no creation time in these rows, so createdAt is always
                        // the default time.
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

http::HResult<json::Record> OwnVaultAccess(db::Db& db, int64_t user_id, const std::string& user_uuid) {
  json::Record list = json::Record::array();
  auto done = EachRow(db,
                      "SELECT v.uuid, a.id, a.access_version, a.acl, a.lease_timeout, a.vault_key_sn, "
                      "a.encrypted_by, a.enc_vault_key FROM vault_access a JOIN vaults v ON v.id = a.vault_id "
                      "WHERE a.user_id = ? ORDER BY v.id",
                      user_id, [&](const db::Stmt& st) -> http::HResult<void> {
                        // The fields come from the query columns in positional order; the accessor
                        // type is always "user" and the accessor UUID is the given user's.
                        store::AccessEntry e{st.Int(1), "user",    user_uuid,  st.Int(2), st.Int(3),
                                             st.Int(4), st.Int(5), st.Text(6), st.Text(7)};
                        list.push_back(store::AccessRecord(st.Text(0), e));
                        return {};
                      });
  if (!done) return std::unexpected(done.error());
  return list;
}

http::HResult<std::optional<json::Record>> UserById(db::Db& db, int64_t user_id, UserParts parts) {
  std::optional<json::Record> user;
  // An ID with no row leaves the optional empty. The caller then gets "no user" rather than an
  // error.
  auto done = EachRow(db, std::string(kUserColumns) + "WHERE u.id = ?", user_id,
                      [&](const db::Stmt& st) -> http::HResult<void> {
                        user = UserRecord(st);
                        return {};
                      });
  if (!done) return std::unexpected(done.error());
  if (!user) return user;
  // The UUID is taken from the built record, so the optional parts below name the user the same
  // way the record does.
  const std::string uuid = (*user)["uuid"].get<std::string>();
  if (parts.vault_access) {
    auto access = OwnVaultAccess(db, user_id, uuid);
    if (!access) return std::unexpected(access.error());
    // An empty vault access list is left out instead of being written as an empty array;
    // memberships below follow the same rule.
    if (!access->empty()) (*user)["vaultAccess"] = std::move(*access);
  }
  if (parts.memberships) {
    auto memberships = Memberships(db, user_id, uuid);
    if (!memberships) return std::unexpected(memberships.error());
    if (!memberships->empty()) (*user)["memberships"] = std::move(*memberships);
  }
  return user;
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

http::HResult<std::optional<json::Record>> GroupById(db::Db& db, int64_t group_id, GroupParts parts) {
  std::optional<json::Record> group;
  // These values are captured during the row callback so that the optional parts can use them
  // after the query has finished.
  std::string pub_key, recoverable, uuid;
  auto done = EachRow(db, std::string(kGroupColumns) + "WHERE id = ?", group_id,
                      [&](const db::Stmt& st) -> http::HResult<void> {
                        group = GroupRecord(st);
                        // The group UUID from column 1 is kept so that every membership and access
                        // entry built below can name this group.
                        uuid = st.Text(1);
                        pub_key = st.Text(10);
                        recoverable = st.Text(11);
                        return {};
                      });
  if (!done) return std::unexpected(done.error());
  if (!group) return group;
  if (parts.memberships) {
    json::Record list = json::Record::array();
    auto members = EachRow(db,
                           "SELECT u.uuid, m.role, k.body FROM group_members m JOIN users u ON u.id = m.user_id "
                           "LEFT JOIN keysets k ON k.user_id = m.user_id AND k.group_id = m.group_id "
                           "WHERE m.group_id = ? ORDER BY u.id",
                           group_id, [&](const db::Stmt& st) -> http::HResult<void> {
                             json::Record m;
                             m["groupUuid"] = uuid;
                             m["memberUuid"] = st.Text(0);
                             m["createdAt"] = TimeFromMs(0);
                             // Unlike Memberships, both times here are the default time, since
                             // this query selects no group update time.
                             m["updatedAt"] = TimeFromMs(0);
                             m["version"] = 1;
                             m["state"] = "A";
                             m["role"] = st.Text(1);
                             m["keyset"] = Embedded(st.IsNull(2) ? "" : st.Text(2));
                             list.push_back(std::move(m));
                             return {};
                           });
    if (!members) return std::unexpected(members.error());
    if (!list.empty()) (*group)["memberships"] = std::move(list);
  }
  if (parts.pub_key) {
    json::Record pub = Embedded(pub_key);
    if (!pub.is_null()) (*group)["pubKey"] = std::move(pub);
  }
  if (parts.vault_access) {
    json::Record list = json::Record::array();
    auto access = EachRow(db,
                          "SELECT v.uuid, a.id, a.access_version, a.acl, a.lease_timeout, a.vault_key_sn, "
                          "a.encrypted_by, a.enc_vault_key FROM vault_access a JOIN vaults v ON v.id = a.vault_id "
                          "WHERE a.group_id = ? ORDER BY v.id",
                          group_id, [&](const db::Stmt& st) -> http::HResult<void> {
                            // This matches OwnVaultAccess, with the accessor type "group" and the
                            // accessor UUID set to this group's.
                            store::AccessEntry e{st.Int(1), "group",   uuid,       st.Int(2), st.Int(3),
                                                 st.Int(4), st.Int(5), st.Text(6), st.Text(7)};
                            list.push_back(store::AccessRecord(st.Text(0), e));
                            return {};
                          });
    if (!access) return std::unexpected(access.error());
    if (!list.empty()) (*group)["vaultAccess"] = std::move(list);
  }
  // Always written; an unset keyset has empty members.
  json::Record keyset = Embedded(recoverable);
  (*group)["recoverableKeyset"] = keyset.is_null() ? server::model::EncryptedKeySet().ToRecord() : std::move(keyset);
  // The recoverable keyset is present whatever flags were passed.
  return group;
}

http::HResult<json::Record> Groups(db::Db& db, int64_t account_id) {
  json::Record list = json::Record::array();
  // Groups are listed in row-ID order with only the base fields; no memberships, keys or access
  // entries are added.
  auto done = EachRow(db, std::string(kGroupColumns) + "WHERE account_id = ? ORDER BY id", account_id,
                      [&](const db::Stmt& st) -> http::HResult<void> {
                        list.push_back(GroupRecord(st));
                        return {};
                      });
  if (!done) return std::unexpected(done.error());
  return list;
}

}  // namespace zu::service::api
