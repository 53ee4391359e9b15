#pragma once
// Vaults, their access entries and items as the service stores them. The
// service holds only what a client sent it: encrypted attributes, one
// encrypted copy of the vault key per accessor, encrypted items. What a user
// may see and do follows from the access entries of the user and of the
// groups the user belongs to.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "json/json.hpp"

namespace zu::service::store {

// Access bits. Clients test only the read bit; the service also requires the
// write bit for item writes.
inline constexpr int64_t kAclRecover = 0x1;
inline constexpr int64_t kAclManage = 0x2;
inline constexpr int64_t kAclRead = 0x20;
inline constexpr int64_t kAclWriteItems = 0x40;
inline constexpr int64_t kAclFull = 0x7FFFFFFF;  // a vault's creator and users given access

// The error code of a stale item write.
inline constexpr int64_t kCodeIncorrectVersion = 104;

struct VaultRow {
  int64_t id = 0;
  int64_t account_id = 0;
  std::string uuid;
  std::string type;
  int64_t attr_version = 0;
  int64_t content_version = 0;
  std::string enc_attrs;  // compact JSON of the encrypted message
  int64_t client_access = 0;
  std::string created_at;  // RFC 3339
  std::string updated_at;
};

struct AccessEntry {
  int64_t id = 0;
  std::string accessor_type;  // "user" or "group"
  std::string accessor_uuid;
  int64_t access_version = 0;
  int64_t acl = 0;
  int64_t lease_timeout = 0;
  int64_t vault_key_sn = 1;
  std::string encrypted_by;   // key ID of the accessor's keyset
  std::string enc_vault_key;  // compact JSON of the RSA-OAEP message
};

// A vault as one user reaches it: the entries of the user and of the user's
// groups (the user's own entry first), and the union of their bits.
struct ReachedVault {
  VaultRow vault;
  std::vector<AccessEntry> entries;
  int64_t acl = 0;

  bool CanRead() const { return (acl & kAclRead) != 0; }
  bool CanWriteItems() const { return CanRead() && (acl & kAclWriteItems) != 0; }
};

// Every vault the user reaches, in the order the vaults were created.
Result<std::vector<ReachedVault>> VaultsReachedBy(db::Db& db, int64_t user_id);
// One vault by UUID; nullopt when it does not exist or the user has no entry for it.
Result<std::optional<ReachedVault>> VaultReachedBy(db::Db& db, int64_t user_id, const std::string& vault_uuid);

// A vault with every access entry it has (users' entries first), whoever reaches it.
Result<std::optional<ReachedVault>> VaultWithAllEntries(db::Db& db, int64_t vault_id);

// Items not in the Trash, and all access entries of a vault.
Result<int64_t> ActiveItemCount(db::Db& db, const VaultRow& vault);
Result<int64_t> AccessorCount(db::Db& db, int64_t vault_id);

// JSON forms as clients read them.
json::Record AccessRecord(const std::string& vault_uuid, const AccessEntry& e);
// The user's combined access: the union of the bits, the vault key as the
// user's own entry (else the first group entry) carries it.
json::Record CombinedAccessRecord(const ReachedVault& v, const std::string& user_uuid);
// The vault record with the user's entries; combinedAccess when asked for.
Result<json::Record> VaultRecord(db::Db& db, const ReachedVault& v, const std::string& user_uuid, bool combined_access);

// An item's stored values as views into where they are held (a row being
// read, or an ItemRow).
struct ItemView {
  std::string_view uuid, template_uuid, scope, trashed, created_at, updated_at, changer_uuid, encrypted_by,
      file_references, enc_overview, enc_details;
  int64_t fave_index = 0;
  int64_t item_version = 0;
};

struct ItemRow {
  int64_t id = 0;
  std::string uuid;
  std::string template_uuid;
  int64_t fave_index = 0;
  std::string scope;
  std::string trashed;
  std::string created_at;
  std::string updated_at;
  std::string changer_uuid;
  int64_t item_version = 0;
  std::string encrypted_by;
  std::string file_references;  // compact JSON list, empty when none
  std::string enc_overview;     // compact JSON of the encrypted message
  std::string enc_details;      // empty when the item has none

  ItemView View() const;
};

// Appends the items of a vault without their details, in the order they were
// created, as their JSON records separated by commas; answers their number.
// Written straight from the rows: an item list is the service's largest answer.
Result<size_t> AppendOverviewsOfVault(db::Db& db, int64_t vault_id, std::string& out);
Result<std::optional<ItemRow>> FindItem(db::Db& db, int64_t vault_id, const std::string& uuid);
// Appends the item's JSON (the service's item record), with or without details.
void AppendItemJson(std::string& out, const ItemView& item, bool with_details);

// One item as a client writes it.
struct ItemWrite {
  std::string uuid;
  std::string template_uuid;
  int64_t fave_index = 0;
  std::string scope;
  std::string trashed;
  int64_t item_version = 0;  // the version the client read; 0 for a new item
  std::string encrypted_by;
  std::string file_references;  // compact JSON list, empty when none
  std::string enc_overview;
  std::string enc_details;  // empty when none
};

struct WriteOutcome {
  int64_t content_version = 0;
  std::map<std::string, int64_t> updated;  // item UUID to its new version
  std::map<std::string, int64_t> failed;   // item UUID to an error code
};

// Writes a batch of items, all or nothing. The batch is stale when the
// content version it was based on is not the vault's, or when an item's
// version is not the stored one (0 for a new item): then every stale item is
// reported with code 104 and nothing is stored. Otherwise each item is stored
// with its version plus one, the vault's content version goes up by one, and
// an activity event is written per item.
Result<WriteOutcome> WriteItems(db::Db& db, const VaultRow& vault, int64_t based_on_content_version,
                                const std::vector<ItemWrite>& items, const std::string& changer_uuid);

// An entry of the account's activity log.
struct Event {
  std::string actor_uuid;
  std::string action;
  std::string object_type;
  std::string object_uuid;
  std::string aux_info;
  std::string aux_uuid;
};
Status AddEvent(db::Db& db, int64_t account_id, const Event& e);

// A new vault and its entries (for the admin commands; clients create vaults
// through the API).
struct NewAccess {
  std::optional<int64_t> user_id;
  std::optional<int64_t> group_id;
  int64_t access_version = 0;
  int64_t acl = 0;
  std::string encrypted_by;
  std::string enc_vault_key;
};
Result<VaultRow> InsertVault(db::Db& db, int64_t account_id, const std::string& uuid, const std::string& type,
                             const std::string& enc_attrs, const std::vector<NewAccess>& access);

// The current time in RFC 3339 (UTC, nanoseconds).
std::string NowText();

}  // namespace zu::service::store
