/*
 * Reads groups and memberships for permission checks. PermissionsOf ORs the permission bits of
 * every group a user belongs to. IsLastOwner combines an Owners-group lookup with a count of that
 * group's members who are not suspended, to tell whether the user is its only active member.
 */
#include "store/groups.hpp"

namespace zu::service::store {

namespace {

Result<int64_t> IntOf(db::Db& db, const char* sql, int64_t a, int64_t b = 0) {
  auto st = db.Prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->Bind(1, a);
  // The second parameter is bound only when b is nonzero, so single-parameter queries such as
  // ActiveMemberCount pass just a.
  if (b != 0) st->Bind(2, b);
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  // The 0 covers a query that returns no row.
  return *row ? st->Int(0) : 0;
}

}  // namespace

Result<std::optional<Group>> FindGroupByUuid(db::Db& db, int64_t account_id, const std::string& uuid) {
  auto st = db.Prepare(
      "SELECT id, account_id, uuid, name, type, permissions, keyset_uuid FROM user_groups "
      "WHERE account_id = ? AND uuid = ?");
  if (!st) return std::unexpected(st.error());
  st->Bind(1, account_id).Bind(2, uuid);
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Group>();
  return std::optional<Group>(
      Group{st->Int(0), st->Int(1), st->Text(2), st->Text(3), st->Text(4), st->Int(5), st->Text(6)});
}

Result<std::optional<User>> FindUserByUuid(db::Db& db, int64_t account_id, const std::string& uuid) {
  auto st = db.Prepare("SELECT id FROM users WHERE account_id = ? AND uuid = ?");
  if (!st) return std::unexpected(st.error());
  st->Bind(1, account_id).Bind(2, uuid);
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<User>();
  // The lookup by UUID only finds the id; the full row comes from FindUserById's query.
  return FindUserById(db, st->Int(0));
}

Result<int64_t> PermissionsOf(db::Db& db, int64_t user_id) {
  auto st = db.Prepare(
      "SELECT g.permissions FROM group_members m JOIN user_groups g ON g.id = m.group_id WHERE m.user_id = ?");
  if (!st) return std::unexpected(st.error());
  st->Bind(1, user_id);
  int64_t all = 0;
  for (;;) {
    auto row = st->Step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return all;
    // Example: groups with bits 0b0011 and 0b0110 give 0b0111; a user in no group gets 0.
    all |= st->Int(0);
  }
}

Result<bool> IsMember(db::Db& db, int64_t group_id, int64_t user_id) {
  auto n = IntOf(db, "SELECT COUNT(*) FROM group_members WHERE group_id = ? AND user_id = ?", group_id, user_id);
  if (!n) return std::unexpected(n.error());
  return *n != 0;
}

Result<int64_t> ActiveMemberCount(db::Db& db, int64_t group_id) {
  return IntOf(db,
               "SELECT COUNT(*) FROM group_members m JOIN users u ON u.id = m.user_id "
               "WHERE m.group_id = ? AND u.state <> 'S'",
               group_id);
}

Result<bool> IsLastOwner(db::Db& db, const User& user) {
  auto st = db.Prepare(
      "SELECT g.id FROM user_groups g JOIN group_members m ON m.group_id = g.id "
      "WHERE g.account_id = ? AND g.type = 'O' AND m.user_id = ?");
  if (!st) return std::unexpected(st.error());
  st->Bind(1, user.account_id).Bind(2, user.id);
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  // Only the first Owners group row found is checked; a user in no Owners group is never the last
  // owner.
  if (!*row) return false;
  auto n = ActiveMemberCount(db, st->Int(0));
  if (!n) return std::unexpected(n.error());
  // A count of 0 or 1 yields true, as when the user is the one active member; with two active
  // members it is false.
  return *n <= 1;
}

}  // namespace zu::service::store
