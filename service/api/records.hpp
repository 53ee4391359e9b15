#pragma once
// The JSON records of people and groups as clients read them, shared by the
// account information and the user and group endpoints.
#include <optional>
#include <string>

#include "db/db.hpp"
#include "http/api.hpp"
#include "json/json.hpp"
#include "store/users.hpp"

namespace zu::service::api {

// A stored time (milliseconds since the epoch) in RFC 3339; 0 is the unset time.
std::string TimeFromMs(int64_t ms);
// A stored JSON text as a record; a null record when it is empty or broken.
json::Record Embedded(const std::string& text);

// Runs the statement (its first parameter bound to `id`) and calls fn on each row.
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
http::HResult<json::Record> Memberships(db::Db& db, int64_t user_id, const std::string& user_uuid);
// The user's own vault access entries.
http::HResult<json::Record> OwnVaultAccess(db::Db& db, int64_t user_id, const std::string& user_uuid);

// Which lists a user record carries besides its own members.
struct UserParts {
  bool memberships = false;
  bool vault_access = false;
};
// One user of the account by row ID, or nullopt.
http::HResult<std::optional<json::Record>> UserById(db::Db& db, int64_t user_id, UserParts parts);
// Every user of the account, in the order they were added.
http::HResult<json::Record> Users(db::Db& db, int64_t account_id);

// Which lists a group record carries.
struct GroupParts {
  bool pub_key = false;
  bool memberships = false;
  bool vault_access = false;
};
// One group by row ID, or nullopt.
http::HResult<std::optional<json::Record>> GroupById(db::Db& db, int64_t group_id, GroupParts parts);
// Every group of the account (without keys and lists), in the order they were made.
http::HResult<json::Record> Groups(db::Db& db, int64_t account_id);

}  // namespace zu::service::api
