#pragma once
// Groups as the service stores them, and what group membership allows: the
// permissions of a user are the union of the permissions of the user's groups.
#include <cstdint>
#include <optional>
#include <string>

#include "command/permissions.hpp"
#include "db/db.hpp"
#include "store/users.hpp"

namespace zu::service::store {

// The permission bits the service checks (the names of the client's table).
inline constexpr int64_t Permission(std::string_view name) {
  return static_cast<int64_t>(command::PermissionValue(name).value_or(0));
}
// Every named permission: what the Owners group holds.
inline constexpr int64_t AllPermissions() {
  int64_t all = 0;
  for (const auto& p : command::permissionBits) all |= static_cast<int64_t>(p.Value);
  return all;
}

// Prepares `sql`, binds with `bind` and runs it.
template <class Binder>
Status Exec(db::Db& db, std::string_view sql, Binder bind) {
  auto st = db.Prepare(sql);
  if (!st) return std::unexpected(st.error());
  bind(*st);
  return st->Run();
}

struct Group {
  int64_t id = 0;
  int64_t account_id = 0;
  std::string uuid;
  std::string name;
  std::string type;
  int64_t permissions = 0;
  std::string keyset_uuid;
};

// A group of the account by UUID; nullopt when the account has none.
Result<std::optional<Group>> FindGroupByUuid(db::Db& db, int64_t account_id, const std::string& uuid);
// A user of the account by UUID; nullopt when the account has none.
Result<std::optional<User>> FindUserByUuid(db::Db& db, int64_t account_id, const std::string& uuid);

// The union of the permissions of the user's groups.
Result<int64_t> PermissionsOf(db::Db& db, int64_t user_id);
Result<bool> IsMember(db::Db& db, int64_t group_id, int64_t user_id);
// The members of a group who are not suspended.
Result<int64_t> ActiveMemberCount(db::Db& db, int64_t group_id);
// Whether the user is the only active member of the account's Owners group.
Result<bool> IsLastOwner(db::Db& db, const User& user);

}  // namespace zu::service::store
