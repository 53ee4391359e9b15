/*
 * Builds the vault and item data the service answers with, and applies item writes. Access entries
 * are read joined with their vault and grouped into one ReachedVault per vault, covering entries
 * granted to the user directly or through a group; VaultRecord turns one into JSON. Items are
 * appended to output text directly. WriteItems checks every item version before writing any, then
 * raises the vault's content version once, which also keys the cached active item counts.
 */
#include "store/vaults.hpp"

#include <algorithm>

#include "store/by_content_version.hpp"

namespace zu::service::store {

namespace {

// Rows of one vault must be adjacent for ReadReached. Within a vault the user's own entries come
// first, because user_id IS NULL is 0 for them and 1 for group entries; ties go by entry id. The
// leading space lets this follow any clause.
constexpr const char* kReachOrder = " ORDER BY v.id, a.user_id IS NULL, a.id";

// Columns 0–9 are the vault and 10–18 the access entry, in the order ReadReached reads them. The
// accessor UUID comes from the user or the group, whichever the entry names. The trailing space
// lets a WHERE clause follow.
constexpr const char* kEntryColumns =
    "SELECT v.id, v.account_id, v.uuid, v.type, v.attr_version, v.content_version, v.enc_attrs, v.client_access, "
    "v.created_at, v.updated_at, a.id, CASE WHEN a.user_id IS NULL THEN 'group' ELSE 'user' END, "
    "COALESCE(u.uuid, g.uuid), a.access_version, a.acl, a.lease_timeout, a.vault_key_sn, a.encrypted_by, "
    "a.enc_vault_key "
    "FROM vault_access a JOIN vaults v ON v.id = a.vault_id "
    "LEFT JOIN users u ON u.id = a.user_id LEFT JOIN user_groups g ON g.id = a.group_id ";

// The rows of a kEntryColumns query, vault by vault.
Result<std::vector<ReachedVault>> ReadReached(db::Stmt& st) {
  std::vector<ReachedVault> out;
  for (;;) {
    auto row = st.Step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    int64_t vault_id = st.Int(0);
    // A new ReachedVault starts whenever the vault id changes, so every one holds at least one
    // entry.
    if (out.empty() || out.back().vault.id != vault_id) {
      ReachedVault r;
      r.vault = VaultRow{vault_id,  st.Int(1),  st.Text(2), st.Text(3), st.Int(4),
                         st.Int(5), st.Text(6), st.Int(7),  st.Text(8), st.Text(9)};
      out.push_back(std::move(r));
    }
    AccessEntry e{st.Int(10), st.Text(11), st.Text(12), st.Int(13), st.Int(14),
                  st.Int(15), st.Int(16),  st.Text(17), st.Text(18)};
    // The vault's acl is the OR of its entries' acls; for example, a user entry with 1 and a group
    // entry with 4 give 5.
    out.back().acl |= e.acl;
    out.back().entries.push_back(std::move(e));
  }
  return out;
}

Result<std::vector<ReachedVault>> QueryReached(db::Db& db, int64_t user_id, const std::string* vault_uuid) {
  // ?1 is used three times: for entries granted to the user, for entries granted to any group the
  // user belongs to, and to limit results to vaults of the user's own account.
  std::string sql = std::string(kEntryColumns) +
                    "WHERE (a.user_id = ?1 OR a.group_id IN (SELECT group_id FROM group_members WHERE user_id = ?1)) "
                    "AND v.account_id = (SELECT account_id FROM users WHERE id = ?1) ";
  if (vault_uuid != nullptr) sql += "AND v.uuid = ?2";
  sql += kReachOrder;
  auto st = db.Prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->Bind(1, user_id);
  if (vault_uuid != nullptr) st->Bind(2, *vault_uuid);
  return ReadReached(*st);
}

Result<int64_t> Count(db::Db& db, const char* sql, int64_t id) {
  auto st = db.Prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->Bind(1, id);
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  return *row ? st->Int(0) : 0;
}

// An encrypted message stored by the service itself, as a record again.
json::Record Embedded(const std::string& text) {
  // Text that does not parse becomes a default Record instead of an error.
  auto r = json::ParseRecord(text);
  return r ? std::move(*r) : json::Record();
}

// Each member starts with a comma, so the object must already be open with a first member;
// AppendQuoted writes the text as a JSON string.
void AppendMember(std::string& out, const char* name, std::string_view text) {
  out += ",\"";
  out += name;
  out += "\":";
  json::AppendQuoted(out, text);
}

void AppendMember(std::string& out, const char* name, int64_t n) {
  out += ",\"";
  out += name;
  out += "\":";
  out += std::to_string(n);
}

// The text goes in unquoted, so it must already be JSON, such as a stored list or encrypted
// message.
void AppendRaw(std::string& out, const char* name, std::string_view raw) {
  out += ",\"";
  out += name;
  out += "\":";
  out += raw;
}

// Ends with ", " so each query appends its last column: NULL when only overviews are wanted,
// enc_details for a full item. Column 0 is the row id, read only by ReadItem.
constexpr const char* kItemColumns =
    "id, uuid, template_uuid, fave_index, scope, trashed, created_at, updated_at, changer_uuid, item_version, "
    "encrypted_by, file_references, enc_overview, ";

// The columns of kItemColumns with enc_details last.
ItemView ReadItemView(const db::Stmt& st) {
  ItemView v;
  v.uuid = st.TextView(1);
  v.template_uuid = st.TextView(2);
  v.fave_index = st.Int(3);
  v.scope = st.TextView(4);
  v.trashed = st.TextView(5);
  v.created_at = st.TextView(6);
  v.updated_at = st.TextView(7);
  v.changer_uuid = st.TextView(8);
  v.item_version = st.Int(9);
  v.encrypted_by = st.TextView(10);
  v.file_references = st.TextView(11);
  v.enc_overview = st.TextView(12);
  v.enc_details = st.TextView(13);
  return v;
}

ItemRow ReadItem(const db::Stmt& st) {
  ItemView v = ReadItemView(st);
  ItemRow r;
  r.id = st.Int(0);
  r.uuid = v.uuid;
  r.template_uuid = v.template_uuid;
  r.fave_index = v.fave_index;
  r.scope = v.scope;
  r.trashed = v.trashed;
  r.created_at = v.created_at;
  r.updated_at = v.updated_at;
  r.changer_uuid = v.changer_uuid;
  r.item_version = v.item_version;
  r.encrypted_by = v.encrypted_by;
  r.file_references = v.file_references;
  r.enc_overview = v.enc_overview;
  r.enc_details = v.enc_details;
  return r;
}

std::string EventAction(const ItemWrite& w, const std::optional<ItemRow>& before) {
  // Example: no stored item gives "create"; a stored item not trashed, written with "Y", gives
  // "trash"; a stored "Y" written without it gives "restore"; anything else is "update".
  if (!before) return "create";
  if (w.trashed == "Y" && before->trashed != "Y") return "trash";
  if (w.trashed != "Y" && before->trashed == "Y") return "restore";
  return "update";
}

}  // namespace

std::string NowText() { return json::FormatTime(json::Time::Now()); }

Result<std::vector<ReachedVault>> VaultsReachedBy(db::Db& db, int64_t user_id) {
  return QueryReached(db, user_id, nullptr);
}

Result<std::optional<ReachedVault>> VaultReachedBy(db::Db& db, int64_t user_id, const std::string& vault_uuid) {
  auto found = QueryReached(db, user_id, &vault_uuid);
  if (!found) return std::unexpected(found.error());
  // Empty when the vault does not exist or none of its entries reaches the user; otherwise the
  // first vault found.
  if (found->empty()) return std::optional<ReachedVault>();
  return std::optional<ReachedVault>(std::move(found->front()));
}

Result<std::optional<ReachedVault>> VaultWithAllEntries(db::Db& db, int64_t vault_id) {
  // Unlike QueryReached, no user or account filter applies, so every access entry of the vault is
  // included.
  auto st = db.Prepare(std::string(kEntryColumns) + "WHERE v.id = ?1" + kReachOrder);
  if (!st) return std::unexpected(st.error());
  st->Bind(1, vault_id);
  auto found = ReadReached(*st);
  if (!found) return std::unexpected(found.error());
  if (found->empty()) return std::optional<ReachedVault>();
  return std::optional<ReachedVault>(std::move(found->front()));
}

Result<int64_t> ActiveItemCount(db::Db& db, const VaultRow& vault) {
  // Counting reads the vault's whole index range, for every vault of every
  // vault list.
  static ByContentVersion<int64_t> counts(100000);  // a count each
  // Keyed by vault UUID and content version, so after a write raises the version, the old count is
  // missed and counted again. The cache is static, shared by every call and guarded by its own
  // mutex.
  if (auto kept = counts.Find(vault.uuid, vault.content_version)) return *kept;
  auto n = Count(db, "SELECT COUNT(*) FROM items WHERE vault_id = ? AND trashed <> 'Y'", vault.id);
  // Only successful counts are kept, each at cost 1, so up to 100000 counts are held before
  // everything is dropped; an error is returned as is.
  if (n) counts.Keep(vault.uuid, vault.content_version, *n, 1);
  return n;
}

Result<int64_t> AccessorCount(db::Db& db, int64_t vault_id) {
  return Count(db, "SELECT COUNT(*) FROM vault_access WHERE vault_id = ?", vault_id);
}

json::Record AccessRecord(const std::string& vault_uuid, const AccessEntry& e) {
  json::Record r;
  r["vaultUuid"] = vault_uuid;
  r["accessorType"] = e.accessor_type;
  r["accessorUuid"] = e.accessor_uuid;
  if (e.access_version != 0) r["accessVersion"] = e.access_version;
  r["acl"] = e.acl;
  r["leaseTimeout"] = e.lease_timeout;
  r["vaultKeySN"] = e.vault_key_sn;
  r["encryptedBy"] = e.encrypted_by;
  // The stored key message is parsed back so it nests as JSON rather than as a string.
  r["encVaultKey"] = Embedded(e.enc_vault_key);
  return r;
}

json::Record CombinedAccessRecord(const ReachedVault& v, const std::string& user_uuid) {
  // Entries are ordered with the user's own first, so the first one carries
  // the key the user is expected to use.
  AccessEntry combined = v.entries.front();
  // Entries are never empty here, since ReadReached creates a vault only together with an entry.
  // The type and UUID become the user's even when the first entry is a group's. The acl is the
  // vault-wide union, and the access version is the highest, e.g. 2 and 5 give 5.
  combined.accessor_type = "user";
  combined.accessor_uuid = user_uuid;
  combined.acl = v.acl;
  for (const AccessEntry& e : v.entries) combined.access_version = std::max(combined.access_version, e.access_version);
  return AccessRecord(v.vault.uuid, combined);
}

Result<json::Record> VaultRecord(db::Db& db, const ReachedVault& v, const std::string& user_uuid,
                                 bool combined_access) {
  auto active = ActiveItemCount(db, v.vault);
  if (!active) return std::unexpected(active.error());
  auto accessors = AccessorCount(db, v.vault.id);
  if (!accessors) return std::unexpected(accessors.error());
  json::Record r;
  r["uuid"] = v.vault.uuid;
  r["type"] = v.vault.type;
  r["createdAt"] = v.vault.created_at;
  r["updatedAt"] = v.vault.updated_at;
  r["attrVersion"] = v.vault.attr_version;
  r["contentVersion"] = v.vault.content_version;
  r["encAttrs"] = Embedded(v.vault.enc_attrs);
  r["activeItemCount"] = *active;
  r["clientAccess"] = v.vault.client_access;
  // accessorCount counts every entry of the vault, not only those reaching the user, and is left
  // out when 0.
  if (*accessors != 0) r["accessorCount"] = *accessors;
  json::Record access = json::Record::array();
  // The access list holds only the entries in v, which for QueryReached are those reaching the
  // user.
  for (const AccessEntry& e : v.entries) access.push_back(AccessRecord(v.vault.uuid, e));
  r["access"] = std::move(access);
  if (combined_access) r["combinedAccess"] = CombinedAccessRecord(v, user_uuid);
  return r;
}

ItemView ItemRow::View() const {
  // This aggregate is positional, so the order must match ItemView's member order: the text
  // members first, then fave_index and item_version.
  return ItemView{uuid,         template_uuid,   scope,        trashed,     created_at, updated_at,  changer_uuid,
                  encrypted_by, file_references, enc_overview, enc_details, fave_index, item_version};
}

Result<size_t> AppendOverviewsOfVault(db::Db& db, int64_t vault_id, std::string& out) {
  // NULL in place of enc_details keeps details out of the read; rows come in id order.
  auto st = db.Prepare(std::string("SELECT ") + kItemColumns + "NULL FROM items WHERE vault_id = ? ORDER BY id");
  if (!st) return std::unexpected(st.error());
  st->Bind(1, vault_id);
  size_t n = 0;
  for (;; ++n) {
    auto row = st->Step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // Commas go only between items; the enclosing brackets are left to the caller, which gets back
    // how many items were appended.
    if (n != 0) out += ',';
    AppendItemJson(out, ReadItemView(*st), false);
  }
  return n;
}

Result<std::optional<ItemRow>> FindItem(db::Db& db, int64_t vault_id, const std::string& uuid) {
  auto st =
      db.Prepare(std::string("SELECT ") + kItemColumns + "enc_details FROM items WHERE vault_id = ? AND uuid = ?");
  if (!st) return std::unexpected(st.error());
  st->Bind(1, vault_id).Bind(2, uuid);
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<ItemRow>();
  return std::optional<ItemRow>(ReadItem(*st));
}

void AppendItemJson(std::string& out, const ItemView& item, bool with_details) {
  out += "{\"uuid\":";
  json::AppendQuoted(out, item.uuid);
  AppendMember(out, "templateUuid", item.template_uuid);
  // Zero and empty fields are left out, except templateUuid, the times, itemVersion and
  // encryptedBy, which are always written.
  if (item.fave_index != 0) AppendMember(out, "faveIndex", item.fave_index);
  if (!item.scope.empty()) AppendMember(out, "scope", item.scope);
  if (!item.trashed.empty()) AppendMember(out, "trashed", item.trashed);
  AppendMember(out, "createdAt", item.created_at);
  AppendMember(out, "updatedAt", item.updated_at);
  if (!item.changer_uuid.empty()) AppendMember(out, "changerUuid", item.changer_uuid);
  AppendMember(out, "itemVersion", item.item_version);
  AppendMember(out, "encryptedBy", item.encrypted_by);
  if (!item.file_references.empty()) AppendRaw(out, "fileReferences", item.file_references);
  AppendRaw(out, "encOverview", item.enc_overview.empty() ? std::string_view("null") : item.enc_overview);
  // encDetails appears only when asked for and stored; AppendOverviewsOfVault reads it as NULL and
  // passes false.
  if (with_details && !item.enc_details.empty()) AppendRaw(out, "encDetails", item.enc_details);
  out += '}';
}

Result<WriteOutcome> WriteItems(db::Db& db, const VaultRow& vault, int64_t based_on_content_version,
                                const std::vector<ItemWrite>& items, const std::string& changer_uuid) {
  WriteOutcome outcome;
  outcome.content_version = vault.content_version;
  std::vector<std::optional<ItemRow>> before;
  before.reserve(items.size());
  // When the client's content version is not the vault's current one, every item fails, whatever
  // its own version.
  const bool stale_vault = based_on_content_version != vault.content_version;
  for (const ItemWrite& w : items) {
    auto found = FindItem(db, vault.id, w.uuid);
    if (!found) return std::unexpected(found.error());
    const int64_t stored_version = *found ? (*found)->item_version : 0;
    // A write must name the stored version, or 0 for a new item. Example: with stored version 3, a
    // write naming 3 is accepted and becomes 4, while a write naming 2 fails with
    // kCodeIncorrectVersion.
    if (stale_vault || w.item_version != stored_version) outcome.failed[w.uuid] = kCodeIncorrectVersion;
    before.push_back(std::move(*found));
  }
  // Any failure leaves the whole batch unwritten and the content version unchanged; an empty batch
  // also changes nothing.
  if (!outcome.failed.empty() || items.empty()) return outcome;

  const std::string now = NowText();
  for (size_t i = 0; i < items.size(); ++i) {
    const ItemWrite& w = items[i];
    const int64_t version = w.item_version + 1;
    auto st = before[i]
                  ? db.Prepare(
                        "UPDATE items SET template_uuid = ?, fave_index = ?, scope = ?, trashed = ?, "
                        "updated_at = ?, changer_uuid = ?, item_version = ?, encrypted_by = ?, "
                        "file_references = ?, enc_overview = ?, enc_details = ? WHERE id = ?")
                  : db.Prepare(
                        "INSERT INTO items(template_uuid, fave_index, scope, trashed, updated_at, "
                        "changer_uuid, item_version, encrypted_by, file_references, enc_overview, "
                        "enc_details, created_at, vault_id, uuid) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!st) return std::unexpected(st.error());
    st->Bind(1, w.template_uuid).Bind(2, w.fave_index).Bind(3, w.scope).Bind(4, w.trashed).Bind(5, now);
    st->Bind(6, changer_uuid).Bind(7, version).Bind(8, w.encrypted_by).Bind(9, w.file_references);
    st->Bind(10, w.enc_overview);
    if (w.enc_details.empty()) {
      st->BindNull(11);
    } else {
      st->Bind(11, w.enc_details);
    }
    if (before[i]) {
      st->Bind(12, before[i]->id);
    } else {
      st->Bind(12, now).Bind(13, vault.id).Bind(14, w.uuid);
    }
    if (auto r = st->Run(); !r) return std::unexpected(r.error());
    // One event is added per item, with its action found by comparing the write with the row read
    // in the first pass.
    if (auto r = AddEvent(db, vault.account_id,
                          Event{changer_uuid, EventAction(w, before[i]), "item", w.uuid, "", vault.uuid});
        !r) {
      return std::unexpected(r.error());
    }
    outcome.updated[w.uuid] = version;
  }
  // The content version rises once per batch, not per item: three items written to a vault at
  // version 7 leave it at 8.
  outcome.content_version = vault.content_version + 1;
  auto st = db.Prepare("UPDATE vaults SET content_version = ? WHERE id = ?");
  if (!st) return std::unexpected(st.error());
  if (auto r = st->Bind(1, outcome.content_version).Bind(2, vault.id).Run(); !r) return std::unexpected(r.error());
  return outcome;
}

Status AddEvent(db::Db& db, int64_t account_id, const Event& e) {
  auto st = db.Prepare(
      "INSERT INTO events(account_id, time, actor_uuid, action, object_type, object_uuid, aux_info, aux_uuid) "
      "VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
  if (!st) return std::unexpected(st.error());
  st->Bind(1, account_id).Bind(2, NowText()).Bind(3, e.actor_uuid).Bind(4, e.action).Bind(5, e.object_type);
  return st->Bind(6, e.object_uuid).Bind(7, e.aux_info).Bind(8, e.aux_uuid).Run();
}

Result<VaultRow> InsertVault(db::Db& db, int64_t account_id, const std::string& uuid, const std::string& type,
                             const std::string& enc_attrs, const std::vector<NewAccess>& access) {
  // A new vault starts at attribute and content version 1, with updated_at set equal to
  // created_at.
  VaultRow v{0, account_id, uuid, type, 1, 1, enc_attrs, 0xFFFFFFFFLL, NowText(), ""};
  v.updated_at = v.created_at;
  auto st = db.Prepare(
      "INSERT INTO vaults(account_id, uuid, type, attr_version, content_version, enc_attrs, client_access, "
      "created_at, updated_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!st) return std::unexpected(st.error());
  st->Bind(1, account_id).Bind(2, uuid).Bind(3, type).Bind(4, v.attr_version).Bind(5, v.content_version);
  st->Bind(6, enc_attrs).Bind(7, v.client_access).Bind(8, v.created_at).Bind(9, v.updated_at);
  if (auto r = st->Run(); !r) return std::unexpected(r.error());
  v.id = db.LastInsertId();
  for (const NewAccess& a : access) {
    auto ins = db.Prepare(
        "INSERT INTO vault_access(vault_id, user_id, group_id, access_version, acl, encrypted_by, enc_vault_key) "
        "VALUES(?, ?, ?, ?, ?, ?, ?)");
    if (!ins) return std::unexpected(ins.error());
    ins->Bind(1, v.id);
    // An entry names a user or else a group, never both; an entry with neither is stored with
    // group_id 0.
    if (a.user_id) {
      ins->Bind(2, *a.user_id).BindNull(3);
    } else {
      ins->BindNull(2).Bind(3, a.group_id.value_or(0));
    }
    ins->Bind(4, a.access_version).Bind(5, a.acl).Bind(6, a.encrypted_by).Bind(7, a.enc_vault_key);
    if (auto r = ins->Run(); !r) return std::unexpected(r.error());
  }
  return v;
}

}  // namespace zu::service::store
