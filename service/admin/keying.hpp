#pragma once
// Client-side work of the vault and item admin commands, done the way a
// client does it: vault keys wrapped to the accessors' public keys, items
// encrypted with the vault key, and, when an existing vault is changed, the
// keysets unlocked with the user's master password and secret key. Nothing
// unwrapped is stored.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/keyset.hpp"
#include "crypto/symmetric_key.hpp"
#include "db/db.hpp"
#include "json/json.hpp"
#include "local/vault.hpp"
#include "store/users.hpp"
#include "store/vaults.hpp"

namespace zu::service::admin {

// An access bit set given on the command line: a number (decimal or 0x hex)
// or one of the names full, no-read, read, read-write, none.
Result<int64_t> ParseAcl(const std::string& text);

// "NAME[:ACL]" split at the last ":"; the ACL is `fallback` when not given.
struct AccessorSpec {
  std::string name;
  int64_t acl = 0;
};
Result<AccessorSpec> ParseAccessorSpec(const std::string& text, int64_t fallback);

// A group of an account by UUID, name (ignoring ASCII case) or type letter.
struct GroupRow {
  int64_t id = 0;
  std::string uuid;
  std::string name;
  std::string type;
  std::string pub_key;  // PubKeyMsg JSON
  std::string keyset_uuid;
};
Result<GroupRow> FindGroup(db::Db& db, int64_t account_id, const std::string& query);
Result<std::optional<GroupRow>> FindGroupByType(db::Db& db, int64_t account_id, const std::string& type);

// A user with the public key of the master keyset.
struct UserKey {
  store::User user;
  std::string pub_key;  // PubKeyMsg JSON
};
Result<UserKey> FindUserKey(db::Db& db, const std::string& email);

// One accessor of a new vault and its access bits.
struct VaultAccessor {
  std::optional<int64_t> user_id;
  std::optional<int64_t> group_id;
  std::string pub_key;  // PubKeyMsg JSON of the key the vault key is wrapped to
  int64_t acl = 0;
  int64_t access_version = 0;
};

// A new vault: attributes encrypted with a new vault key, the key wrapped to
// every accessor. Returns the stored vault and its key (kept only in memory).
struct CreatedVault {
  store::VaultRow row;
  local::DecryptedVault vault;
};
Result<CreatedVault> CreateVault(db::Db& db, const store::User& creator, const std::string& name,
                                 const std::string& type, const std::string& desc,
                                 const std::vector<VaultAccessor>& accessors);

// The accessors of a vault the way `create vault` of the client makes them:
// the creator, Owners (manage) and Recovery (recover) when the account has them.
Result<std::vector<VaultAccessor>> TeamAccessors(db::Db& db, const UserKey& creator, int64_t creator_acl);

// Items given as JSON (a list of objects):
//   {"title", "category": "login"|"password"|"note" (or "templateUuid"),
//    "username", "password", "notes", "urls": [...], "tags": [...],
//    "trashed": true|false|"Y"|"N"|"", "uuid", "faveIndex",
//    "overview": {...} (merged into the overview), "details": {...} (replaces the details)}
// become encrypted item writes for the vault.
Result<std::vector<store::ItemWrite>> ItemWritesFromJson(const json::Value& list, const local::DecryptedVault& vault);

// Stores new items (every UUID must be new to the vault). Returns the new
// content version.
Result<int64_t> AddItems(db::Db& db, const store::VaultRow& vault, const std::vector<store::ItemWrite>& items,
                         const std::string& changer_uuid);

// The user's keysets, unlocked with the master password and the secret key.
Result<crypto::KeySets> UnlockKeySets(db::Db& db, const store::User& user, const std::string& password,
                                      const std::string& secret_key);
// A vault the user reaches, decrypted with the user's keysets; the query is
// the vault's UUID or its name (ignoring case).
struct OpenedVault {
  store::VaultRow row;
  local::DecryptedVault vault;
};
Result<OpenedVault> OpenVault(db::Db& db, const store::User& user, const crypto::KeySets& keysets,
                              const std::string& query);

// Reads the items JSON of --items or --items-file (a file name, "-" for
// standard input).
Result<json::Value> ReadItemsOption(const std::string& inline_json, const std::string& file);

}  // namespace zu::service::admin
