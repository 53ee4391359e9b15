/*
 * Performs client-side work for the admin vault and item commands. Groups are read through
 * GroupsWhere, which adds a WHERE fragment to one fixed SELECT. CreateVault makes a random vault
 * key, encrypts the vault attributes, and wraps the key to each accessor's public key.
 * ItemWritesFromJson turns JSON into items encrypted with that key, which AddItems then stores. To
 * change an existing vault, a caller runs UnlockKeySets (master keyset first, then the keysets it
 * chains to) and passes the result to OpenVault to pick one vault.
 */
#include "admin/keying.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <set>

#include "crypto/account_key.hpp"
#include "crypto/jwk/rsa.hpp"
#include "crypto/primitives.hpp"
#include "keys/keys.hpp"
#include "local/item.hpp"
#include "server/model/keyset.hpp"
#include "server/model/vault.hpp"

namespace zu::service::admin {

namespace {

// Folds only A to Z; other bytes, including non-ASCII ones, stay unchanged.
std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Column indexes must match the column order of kGroupSelect.
Result<GroupRow> ReadGroup(db::Stmt& st) {
  return GroupRow{st.Int(0), st.Text(1), st.Text(2), st.Text(3), st.Text(4), st.Text(5)};
}

// Ends with a space after the account_id placeholder so callers can append "AND ..." fragments
// directly.
constexpr const char* kGroupSelect =
    "SELECT id, uuid, name, type, pub_key, keyset_uuid FROM user_groups WHERE account_id = ? ";

// where is pasted into the SQL as text and may hold at most one "?". value is bound only when
// where is non-empty, and an empty where returns every group of the account. ORDER BY id makes
// "first" mean the earliest inserted group.
Result<std::vector<GroupRow>> GroupsWhere(db::Db& db, int64_t account_id, const std::string& where,
                                          const std::string& value) {
  auto st = db.Prepare(std::string(kGroupSelect) + where + " ORDER BY id");
  if (!st) return std::unexpected(st.error());
  st->Bind(1, account_id);
  if (!where.empty()) st->Bind(2, value);
  std::vector<GroupRow> out;
  for (;;) {
    auto row = st->Step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto g = ReadGroup(*st);
    if (!g) return std::unexpected(g.error());
    out.push_back(std::move(*g));
  }
}

// The vault key wrapped to one public key (RSA-OAEP).
Result<std::pair<std::string, std::string>> WrapVaultKey(const crypto::SymmetricKey& key, const std::string& pub_json) {
  // Returns the public key's KID with the wrapped key's JSON, the pair CreateVault stores per
  // accessor.
  auto msg = crypto::jwk::PubKeyMsg::FromJSON(pub_json);
  if (!msg) return std::unexpected(msg.error());
  auto pub = msg->Key();
  if (!pub) return std::unexpected(pub.error());
  auto wrapped = pub->Encrypt(key.Bytes());
  if (!wrapped) return std::unexpected(wrapped.error());
  return std::pair{pub->KID, wrapped->ToJSON()};
}

// Case-insensitive, so "Secure Note" gives "003". An unknown category gives "", and the caller
// reports that as an error.
std::string TemplateFor(const std::string& category) {
  std::string c = LowerAscii(category);
  if (c == "login") return "001";
  if (c == "password") return "005";
  if (c == "note" || c == "secure note" || c == "securenote") return "003";
  return "";
}

Result<std::string> TextMember(const json::Value& v, const char* name) {
  std::string out;
  if (auto st = json::Get(v, name, out); !st) return std::unexpected(st.error());
  return out;
}

// The details of a new item of a category, in the command line's item format.
json::Value DetailsFor(const std::string& template_uuid, const std::string& username, const std::string& password,
                       const std::string& notes) {
  // notesPlain and an empty sections list are always set. "001" adds username and password fields,
  // and "005" adds a password member. Any other template carries only the notes.
  json::Value d = json::Value::object();
  d["notesPlain"] = notes;
  d["sections"] = json::Value::array();
  if (template_uuid == "001") {
    d["passwordHistory"] = json::Value::array();
    json::Value user{{"value", username}, {"name", "username"}, {"type", "T"}, {"designation", "username"}};
    json::Value pass{{"value", password}, {"name", "password"}, {"type", "P"}, {"designation", "password"}};
    d["fields"] = json::Value::array({user, pass});
  } else if (template_uuid == "005") {
    d["passwordHistory"] = json::Value::array();
    d["password"] = password;
  }
  return d;
}

Result<local::DecryptedVaultItem> ItemFromJson(const json::Value& spec, const std::string& vault_uuid) {
  if (!spec.is_object()) return Fail("every item must be a JSON object");
  std::string title, category, template_uuid, username, password, notes, uuid, url, totp;
  std::vector<std::string> urls, tags;
  // Every text member is copied through its pointer, and the first failure is returned with the
  // member's name.
  for (auto [name, out] : {std::pair{"title", &title},
                           {"category", &category},
                           {"templateUuid", &template_uuid},
                           {"username", &username},
                           {"password", &password},
                           {"notes", &notes},
                           {"uuid", &uuid},
                           {"url", &url},
                           {"totp", &totp}}) {
    auto text = TextMember(spec, name);
    if (!text) return Fail(std::string("item member ") + name + ": " + text.error().Text());
    *out = std::move(*text);
  }
  if (auto st = json::Get(spec, "urls", urls); !st) return Fail("item member urls: " + st.error().Text());
  if (auto st = json::Get(spec, "tags", tags); !st) return Fail("item member tags: " + st.error().Text());
  // url goes in front of urls, so url "a" with urls ["b"] gives ["a","b"]. The first URL also
  // becomes the overview's url.
  if (!url.empty()) urls.insert(urls.begin(), url);
  if (template_uuid.empty()) {
    // Neither templateUuid nor category given means a login ("001").
    template_uuid = TemplateFor(category.empty() ? "login" : category);
    if (template_uuid.empty()) return Fail("unknown item category \"" + category + "\" (give templateUuid)");
  }
  if (title.empty()) return Fail("every item needs a title");
  if (uuid.empty()) {
    auto fresh = keys::NewShortUUID();
    if (!fresh) return std::unexpected(fresh.error());
    uuid = *fresh;
  }

  std::string trashed = "N";
  // Absent or null means "N", true means "Y", and false means "N". The strings "Y", "N" and "" are
  // kept as given.
  if (const json::Value* t = json::Find(spec, "trashed"); t != nullptr && !t->is_null()) {
    if (t->is_boolean()) {
      trashed = t->get<bool>() ? "Y" : "N";
    } else if (t->is_string() && (*t == "Y" || *t == "N" || *t == "")) {
      trashed = t->get<std::string>();
    } else {
      return Fail("item member trashed must be true, false, \"Y\", \"N\" or \"\"");
    }
  }
  int64_t fave = 0;
  if (auto st = json::Get(spec, "faveIndex", fave); !st) return Fail("item member faveIndex: " + st.error().Text());
  // Keeps faveIndex within uint32 range, 0 to 4294967295, before the cast below.
  if (fave < 0 || fave > 0xFFFFFFFFLL) return Fail("item member faveIndex is out of range");

  local::DecryptedVaultItem item = local::NewDecryptedVaultItem(uuid, vault_uuid, template_uuid);
  item.Trashed = trashed;
  item.FaveIndex = static_cast<uint32_t>(fave);
  json::Value overview = json::Value::object();
  overview["title"] = title;
  // ainfo shows the username only for logins; every other template gets "".
  overview["ainfo"] = template_uuid == "001" ? username : "";
  if (!urls.empty()) {
    overview["url"] = urls.front();
    json::Value list = json::Value::array();
    for (const std::string& u : urls) list.push_back(json::Value{{"l", ""}, {"u", u}});
    overview["URLs"] = std::move(list);
  }
  if (!tags.empty()) overview["tags"] = tags;
  if (const json::Value* extra = json::Find(spec, "overview"); extra != nullptr && !extra->is_null()) {
    if (!extra->is_object()) return Fail("item member overview must be a JSON object");
    // Given overview members override the generated ones, so {"title": "x"} replaces the title.
    for (const auto& [name, value] : extra->items()) overview[name] = value;
  }
  json::MakeGeneric(overview);
  item.Overview = std::move(overview);

  json::Value details = DetailsFor(template_uuid, username, password, notes);
  // The TOTP section is appended after DetailsFor's sections.
  if (!totp.empty()) {
    // The one-time password in a section of its own, as a user adds one.
    json::Value field{{"k", "concealed"}, {"n", "TOTP_code"}, {"v", totp}, {"t", "one-time password"}};
    details["sections"].push_back(
        json::Value{{"title", "Security"}, {"name", "security"}, {"fields", json::Value::array({field})}});
  }
  if (const json::Value* given = json::Find(spec, "details"); given != nullptr && !given->is_null()) {
    if (!given->is_object()) return Fail("item member details must be a JSON object");
    // A given details object replaces everything built above, including the username, password,
    // notes and TOTP section.
    details = *given;
  }
  json::MakeGeneric(details);
  item.Details = std::move(details);
  return item;
}

}  // namespace

// Names are checked first. Then the text is parsed as decimal, or as hex after "0x": "0x1F" and
// "31" both give 31. A sign, or any character that is not a digit, fails.
Result<int64_t> ParseAcl(const std::string& text) {
  if (text == "full") return store::kAclFull;
  if (text == "no-read") return store::kAclFull & ~store::kAclRead;
  if (text == "read") return store::kAclRead;
  if (text == "read-write") return store::kAclRead | store::kAclWriteItems;
  if (text == "none") return 0;
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::string digits = hex ? text.substr(2) : text;
  // At most 15 digits, so even 15 hex digits (up to 2^60 - 1) cannot overflow int64.
  if (digits.empty() || digits.size() > 15) return Fail("not an access bit set: \"" + text + "\"");
  int64_t n = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return Fail("not an access bit set: \"" + text + "\"");
    n = n * (hex ? 16 : 10) + d;
  }
  return n;
}

Result<AccessorSpec> ParseAccessorSpec(const std::string& text, int64_t fallback) {
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    if (auto acl = ParseAcl(text.substr(colon + 1)); acl) return AccessorSpec{text.substr(0, colon), *acl};
  }
  if (text.empty()) return Fail("an accessor must not be empty");
  return AccessorSpec{text, fallback};
}

// Looks the query up in order: exact UUID, then a case-insensitive name that must be unique, then
// the type letter. Two groups with the matching name is an error, while for a type letter the
// lowest id wins.
Result<GroupRow> FindGroup(db::Db& db, int64_t account_id, const std::string& query) {
  auto by_uuid = GroupsWhere(db, account_id, "AND uuid = ?", query);
  if (!by_uuid) return std::unexpected(by_uuid.error());
  if (!by_uuid->empty()) return by_uuid->front();
  auto all = GroupsWhere(db, account_id, "", "");
  if (!all) return std::unexpected(all.error());
  std::vector<GroupRow> named;
  for (const GroupRow& g : *all) {
    if (LowerAscii(g.name) == LowerAscii(query)) named.push_back(g);
  }
  if (named.size() == 1) return named.front();
  if (named.size() > 1) return Fail("several groups are named \"" + query + "\"; give the group's UUID");
  auto typed = FindGroupByType(db, account_id, query);
  if (!typed) return std::unexpected(typed.error());
  if (*typed) return **typed;
  return Fail("no group \"" + query + "\" in the account");
}

// An empty optional means the account has no group of this type. When several share the type, the
// lowest id is returned.
Result<std::optional<GroupRow>> FindGroupByType(db::Db& db, int64_t account_id, const std::string& type) {
  auto found = GroupsWhere(db, account_id, "AND type = ?", type);
  if (!found) return std::unexpected(found.error());
  if (found->empty()) return std::optional<GroupRow>();
  return std::optional<GroupRow>(found->front());
}

// Fails when the users row gives no pub_key or an empty one.
Result<UserKey> FindUserKey(db::Db& db, const std::string& email) {
  auto user = store::RequireUser(db, email);
  if (!user) return std::unexpected(user.error());
  auto st = db.Prepare("SELECT pub_key FROM users WHERE id = ?");
  if (!st) return std::unexpected(st.error());
  st->Bind(1, user->id);
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  if (!*row || st->Text(0).empty()) return Fail("the user " + email + " has no public key");
  return UserKey{std::move(*user), st->Text(0)};
}

// The creator comes first with access version 0. The Owners and Recovery groups follow with
// version 1, and an account without such a group simply lacks that accessor.
Result<std::vector<VaultAccessor>> TeamAccessors(db::Db& db, const UserKey& creator, int64_t creator_acl) {
  std::vector<VaultAccessor> out;
  out.push_back(VaultAccessor{creator.user.id, std::nullopt, creator.pub_key, creator_acl, 0});
  for (auto [type, acl] : {std::pair{"O", store::kAclManage}, {"R", store::kAclRecover}}) {
    auto group = FindGroupByType(db, creator.user.account_id, type);
    if (!group) return std::unexpected(group.error());
    if (*group) out.push_back(VaultAccessor{std::nullopt, (*group)->id, (*group)->pub_key, acl, 1});
  }
  return out;
}

Result<CreatedVault> CreateVault(db::Db& db, const store::User& creator, const std::string& name,
                                 const std::string& type, const std::string& desc,
                                 const std::vector<VaultAccessor>& accessors) {
  auto key = crypto::NewRandomSymmetricKey();
  if (!key) return std::unexpected(key.error());
  auto uuid = keys::NewShortUUID();
  if (!uuid) return std::unexpected(uuid.error());
  local::DecryptedVault vault;
  vault.UUID = *uuid;
  vault.Type = type;
  vault.Attrs.UUID = *uuid;
  vault.Attrs.Name = name;
  vault.Attrs.Type = type;
  vault.Attrs.Desc = desc;
  vault.Key = std::move(*key);
  auto encrypted = vault.Encrypt();
  if (!encrypted) return std::unexpected(encrypted.error());

  std::vector<store::NewAccess> access;
  // Key is (user_id or -1, group_id or -1), so a user and a group with equal ids stay distinct.
  std::set<std::pair<int64_t, int64_t>> seen;
  for (const VaultAccessor& a : accessors) {
    // The same accessor named twice: the first entry counts.
    if (!seen.insert({a.user_id.value_or(-1), a.group_id.value_or(-1)}).second) continue;
    auto wrapped = WrapVaultKey(vault.Key, a.pub_key);
    if (!wrapped) return std::unexpected(wrapped.error());
    access.push_back(
        store::NewAccess{a.user_id, a.group_id, a.access_version, a.acl, wrapped->first, std::move(wrapped->second)});
  }
  // The vault row and its accessor rows are inserted before the "create" event is recorded. A
  // failure at either step returns its error.
  auto row = store::InsertVault(db, creator.account_id, *uuid, type, encrypted->EncAttrs->ToJSON(), access);
  if (!row) return std::unexpected(row.error());
  if (auto st = store::AddEvent(db, creator.account_id, store::Event{creator.uuid, "create", "vault", *uuid, "", ""});
      !st) {
    return std::unexpected(st.error());
  }
  // The versions assigned by the stored row are copied into the in-memory vault, so later writes
  // start from them.
  vault.AttrVersion = static_cast<uint32_t>(row->attr_version);
  vault.ContentVersion = static_cast<uint32_t>(row->content_version);
  return CreatedVault{std::move(*row), std::move(vault)};
}

// Each error is prefixed with the item's index. A UUID used twice within the list is refused here;
// a clash with an item already in the vault is left to AddItems.
Result<std::vector<store::ItemWrite>> ItemWritesFromJson(const json::Value& list, const local::DecryptedVault& vault) {
  if (!list.is_array()) return Fail("the items must be a JSON list of objects");
  std::vector<store::ItemWrite> out;
  out.reserve(list.size());
  std::set<std::string> seen;
  for (size_t i = 0; i < list.size(); ++i) {
    auto item = ItemFromJson(list[i], vault.UUID);
    if (!item) return Fail("item " + std::to_string(i) + ": " + item.error().Text());
    if (!seen.insert(item->UUID).second) return Fail("item " + std::to_string(i) + ": its uuid is used twice");
    auto sealed = item->Encrypt(vault.Key);
    if (!sealed) return Fail("item " + std::to_string(i) + ": " + sealed.error().Text());
    store::ItemWrite w;
    w.uuid = sealed->UUID;
    w.template_uuid = sealed->TemplateUUID;
    w.fave_index = sealed->FaveIndex;
    w.scope = sealed->Scope;
    w.trashed = sealed->Trashed;
    // New items start at version 0.
    w.item_version = 0;
    w.encrypted_by = sealed->EncryptedBy;
    if (!sealed->FileReferences.empty()) {
      json::Record refs = json::Record::array();
      for (const auto& ref : sealed->FileReferences) refs.push_back(ref.ToRecord());
      w.file_references = json::Write(refs);
    }
    // A missing encrypted overview is stored as "", while a missing encrypted details leaves
    // enc_details at its default.
    w.enc_overview = sealed->EncOverview ? sealed->EncOverview->ToJSON() : "";
    if (sealed->EncDetails) w.enc_details = sealed->EncDetails->ToJSON();
    out.push_back(std::move(w));
  }
  return out;
}

Result<int64_t> AddItems(db::Db& db, const store::VaultRow& vault, const std::vector<store::ItemWrite>& items,
                         const std::string& changer_uuid) {
  // The vault row's content_version is passed as the version the write starts from. Each UUID that
  // failed shows up in failed, and only the first is reported.
  auto outcome = store::WriteItems(db, vault, vault.content_version, items, changer_uuid);
  if (!outcome) return std::unexpected(outcome.error());
  if (!outcome->failed.empty()) {
    return Fail("the vault holds an item with the uuid " + outcome->failed.begin()->first + " already");
  }
  return outcome->content_version;
}

// Reads every keyset body of the user. It opens the master keyset with the MUK derived from the
// email, password and secret key, then unwraps the remaining keysets through the chain of
// encryptedBy.
Result<crypto::KeySets> UnlockKeySets(db::Db& db, const store::User& user, const std::string& password,
                                      const std::string& secret_key) {
  auto st = db.Prepare("SELECT body FROM keysets WHERE user_id = ? ORDER BY id");
  if (!st) return std::unexpected(st.error());
  st->Bind(1, user.id);
  std::vector<server::model::EncryptedKeySet> sealed;
  for (;;) {
    auto row = st->Step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto v = json::Parse(st->Text(0));
    if (!v) return std::unexpected(v.error());
    auto ks = server::model::EncryptedKeySet::FromValue(*v);
    if (!ks) return std::unexpected(ks.error());
    sealed.push_back(std::move(*ks));
  }
  // The first keyset encrypted by the master encryptor is used as the master keyset.
  const server::model::EncryptedKeySet* master = nullptr;
  for (const auto& ks : sealed) {
    if (ks.encryptedBy == server::model::kMasterKeySetEncryptor) {
      master = &ks;
      break;
    }
  }
  if (master == nullptr) return Fail("the user " + user.email + " has no master keyset");
  auto account_key = crypto::FindAccountKey(secret_key);
  if (!account_key) return Fail("the secret key is not valid: " + account_key.error().Text());
  auto muk = master->ComputeMUK(user.email, password, **account_key);
  if (!muk) return std::unexpected(muk.error());
  // The MUK is cleansed right after this decryption, whether or not it succeeded.
  auto unlocked = master->DecryptWithSymmetricKey(crypto::NewSymmetricKey("mp", *muk));
  crypto::Cleanse(*muk);
  if (!unlocked) return Fail("the master password or the secret key is wrong");

  crypto::KeySets keysets;
  // Both UUIDs and KIDs are tracked so that no keyset is opened twice.
  std::set<std::string> done{master->uuid, unlocked->KID};
  keysets.push_back(std::move(*unlocked));
  // Repeats passes until one opens nothing new, so the row order of the keysets does not matter.
  // Keysets whose encryptor never opens are left out without an error. For example, with M
  // wrapping G and G wrapping H, and H listed before G, the first pass opens G and the second
  // opens H.
  for (bool progress = true; progress;) {
    progress = false;
    for (const auto& ks : sealed) {
      if (done.contains(ks.uuid)) continue;
      auto by = keysets.KeySetWithKID(ks.encryptedBy);
      if (!by) continue;
      auto opened = ks.DecryptWithKeyPairKey(by->KeyPair);
      // A keyset whose unwrapping key is available but which fails to decrypt is an error, not a
      // skip.
      if (!opened) return std::unexpected(opened.error());
      done.insert(ks.uuid);
      done.insert(opened->KID);
      keysets.push_back(std::move(*opened));
      progress = true;
    }
  }
  return keysets;
}

Result<OpenedVault> OpenVault(db::Db& db, const store::User& user, const crypto::KeySets& keysets,
                              const std::string& query) {
  // Decrypts every vault the user reaches and keeps those matching the query. Exactly one must
  // match.
  auto reached = store::VaultsReachedBy(db, user.id);
  if (!reached) return std::unexpected(reached.error());
  std::vector<OpenedVault> matches;
  for (const store::ReachedVault& r : *reached) {
    auto record = store::VaultRecord(db, r, user.uuid, true);
    if (!record) return std::unexpected(record.error());
    auto value = json::Parse(json::Write(*record));
    if (!value) return std::unexpected(value.error());
    auto vault = server::model::Vault::FromValue(*value);
    if (!vault) return std::unexpected(vault.error());
    auto opened = local::DecryptVault(*vault, keysets);
    // A vault that fails to decrypt is skipped, unless its UUID is the query; then its error is
    // returned.
    if (!opened) {
      if (r.vault.uuid == query) return std::unexpected(opened.error());
      continue;
    }
    auto named = local::VaultsMatchingQuery({*opened}, query);
    if (!named.empty()) matches.push_back(OpenedVault{r.vault, std::move(*opened)});
  }
  if (matches.empty()) return Fail("no vault \"" + query + "\" that " + user.email + " can open");
  if (matches.size() > 1) {
    return Fail(std::to_string(matches.size()) + " vaults match \"" + query + "\"; give the vault's UUID");
  }
  return std::move(matches.front());
}

Result<json::Value> ReadItemsOption(const std::string& inline_json, const std::string& file) {
  if (!inline_json.empty() && !file.empty()) return Fail("give either --items or --items-file, not both");
  std::string text = inline_json;
  if (!file.empty()) {
    if (file == "-") {
      // "-" reads all of standard input.
      text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
      std::ifstream in(file, std::ios::binary);
      if (!in) return Fail("cannot read " + file);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  // No items given means an empty list, not an error.
  if (text.empty()) return json::Value::array();
  auto v = json::Parse(text);
  if (!v) return Fail("the items are not valid JSON: " + v.error().Text());
  return std::move(*v);
}

}  // namespace zu::service::admin
