// seed-demo and seed-bench: vaults full of items for an existing user, made
// in one transaction with the vault keys held only in memory.
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "admin/documents.hpp"
#include "admin/keying.hpp"
#include "admin/vaults.hpp"
#include "config/atomic_file.hpp"
#include "json/json.hpp"

namespace zu::service::admin {

namespace {

// The demo's items: logins with addresses, a password, secure notes, one
// login in the Trash, and two logins with one-time passwords (an otpauth://
// address, and a bare Base32 secret as people paste it: lower case, in groups);
// a document is added below.
const char* const kPrivateItems = R"([
  {"title":"GitHub","category":"login","username":"octo-demo","password":"correct-horse-battery",
   "urls":["https://github.com/login"],"tags":["dev"]},
  {"title":"Example Shop","category":"login","username":"demo@example.com","password":"shop-Pa55word",
   "urls":["https://shop.example.co.uk/login","https://www.example.co.uk/"]},
  {"title":"Home Wi-Fi","category":"password","password":"lantern-orbit-92"},
  {"title":"Recovery codes","category":"note","notes":"1. 8134-2291\n2. 0097-5520\n3. 6612-0043"},
  {"title":"Old Forum","category":"login","username":"demo","password":"forum2011",
   "urls":["https://forum.example.org/"],"trashed":true},
  {"title":"Example Mail","category":"login","username":"demo@example.com","password":"inbox-Zero-4ever",
   "urls":["https://mail.example.org/"],
   "totp":"otpauth://totp/Example%20Mail:demo@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Example%20Mail"},
  {"title":"Cloud Backup","category":"login","username":"demo","password":"archive-Kestrel-18",
   "urls":["https://backup.example.net/"],"totp":"gezd gnbv gy3t qojq gezd gnbv gy3t qojq"}
])";

// Items for the vault named Shared; no document is added to them, so that vault reports three
// items.
const char* const kSharedItems = R"([
  {"title":"Team Wiki","category":"login","username":"team","password":"wiki & <docs>",
   "urls":["https://wiki.example.com/"],"tags":["team","docs"]},
  {"title":"Cloud Console","category":"login","username":"ops@example.com","password":"cumulus-7-nimbus",
   "urls":["https://console.cloud.example.net/signin"]},
  {"title":"Office door code","category":"note","notes":"Front door: 4471#\nBack door: ask reception."}
])";

// The demo's document, unless --document names another file.
constexpr const char* kDemoDocumentName = "welcome.txt";
// Stored through StoreDocument and added as one more item of the Private vault; --document
// replaces both this text and its name with the given file's content and base name.
constexpr const char* kDemoDocument =
    "Welcome to Quillon.\n"
    "This file is a document: it was encrypted with a key of its own before it was stored,\n"
    "and only your devices can read it.\n";

// One created vault as the report lists it; items counts the writes made from the JSON, trashed
// items and the document included.
struct Seeded {
  std::string uuid;
  std::string name;
  size_t items = 0;
};

// Creates the vault with the given accessors, turns the JSON items into writes for the new vault,
// and adds them with one AddItems call under the owner's uuid. An empty list yields an empty
// vault.
Result<Seeded> SeedVault(db::Db& db, const UserKey& owner, const std::string& name, const std::string& type,
                         std::vector<VaultAccessor> accessors, const json::Value& items) {
  auto created = CreateVault(db, owner.user, name, type, "", accessors);
  if (!created) return std::unexpected(created.error());
  auto writes = ItemWritesFromJson(items, created->vault);
  if (!writes) return std::unexpected(writes.error());
  // Skipped for an empty list, for example seed-bench with --items 0.
  if (!writes->empty()) {
    auto cv = AddItems(db, created->row, *writes, owner.user.uuid);
    if (!cv) return std::unexpected(cv.error());
  }
  return Seeded{created->row.uuid, name, writes->size()};
}

// Builds {"vaults":[{"uuid","name","items"},...]} in the order the vaults were seeded; seed-bench
// then adds a "seconds" member to it.
json::Record Report(const std::vector<Seeded>& vaults) {
  json::Record list = json::Record::array();
  for (const Seeded& s : vaults) {
    json::Record r;
    r["uuid"] = s.uuid;
    r["name"] = s.name;
    r["items"] = s.items;
    list.push_back(std::move(r));
  }
  json::Record out;
  out["vaults"] = std::move(list);
  return out;
}

}  // namespace

// Seeds a "Private" vault of type P, holding the private items plus the document, and a "Shared"
// vault of type U, holding the shared items, inside one InTransaction call, then prints the
// report. With the default document, Private reports 8 items and Shared reports 3.
Result<int> SeedDemo(const cli::Options& o) {
  auto opened = db::Db::Open(o.Get("db"));
  if (!opened) return std::unexpected(opened.error());
  db::Db& db = *opened;
  auto owner = FindUserKey(db, o.Get("email"));
  if (!owner) return std::unexpected(owner.error());
  auto private_items = json::Parse(kPrivateItems);
  auto shared_items = json::Parse(kSharedItems);
  // Both texts are compiled-in constants, so this fails only if they are edited into invalid JSON.
  if (!private_items || !shared_items) return Fail("the demo items do not parse");
  DocumentSpec document;
  document.file_name = kDemoDocumentName;
  document.content = kDemoDocument;
  // Only the last path component is kept as the file name, so "/tmp/notes/a.pdf" is stored as
  // "a.pdf".
  if (std::string path = o.Get("document"); !path.empty()) {
    auto content = config::ReadWholeFile(path);
    if (!content) return std::unexpected(content.error());
    document.file_name = std::filesystem::path(path).filename().string();
    document.content = std::move(*content);
  }

  auto seeded = db::InTransaction(db, [&]() -> Result<std::vector<Seeded>> {
    // The personal vault: the owner and, to recover it, the Recovery group.
    std::vector<VaultAccessor> personal{{owner->user.id, std::nullopt, owner->pub_key, store::kAclFull, 0}};
    auto recovery = FindGroupByType(db, owner->user.account_id, "R");
    if (!recovery) return std::unexpected(recovery.error());
    // In an account without a Recovery group, the owner is the personal vault's only accessor.
    if (*recovery) {
      personal.push_back(VaultAccessor{std::nullopt, (*recovery)->id, (*recovery)->pub_key, store::kAclRecover, 1});
    }
    // The shared vault: as `create vault` makes it, plus the team's members group.
    auto shared = TeamAccessors(db, *owner, store::kAclFull);
    if (!shared) return std::unexpected(shared.error());
    auto members = FindGroupByType(db, owner->user.account_id, "M");
    if (!members) return std::unexpected(members.error());
    if (*members) {
      // The members group goes in at position 1, right after the first accessor that TeamAccessors
      // returned, not at the end of the list.
      shared->insert(shared->begin() + 1,
                     VaultAccessor{std::nullopt, (*members)->id, (*members)->pub_key, store::kAclFull, 1});
    }
    // The document is stored inside the same transaction before any vault is created, and its item
    // is then appended to the private list, so it becomes the last item of the Private vault.
    auto stored = StoreDocument(db, owner->user, std::move(document));
    if (!stored) return std::unexpected(stored.error());
    private_items->push_back(std::move(*stored));
    std::vector<Seeded> out;
    auto p = SeedVault(db, *owner, "Private", "P", personal, *private_items);
    if (!p) return std::unexpected(p.error());
    out.push_back(std::move(*p));
    auto s = SeedVault(db, *owner, "Shared", "U", *shared, *shared_items);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
    return out;
  });
  if (!seeded) return std::unexpected(seeded.error());
  std::fputs((json::Write(Report(*seeded)) + "\n").c_str(), stdout);
  return 0;
}

// Creates --vaults shared vaults (default 20, range 1 to 1000), each holding --items generated
// logins (default 500, range 0 to 100000). All vaults are made in one transaction with the same
// accessors, and the report adds the elapsed seconds.
Result<int> SeedBench(const cli::Options& o) {
  auto vault_count = o.GetInt("vaults", 20, 1, 1000);
  if (!vault_count) return std::unexpected(vault_count.error());
  auto item_count = o.GetInt("items", 500, 0, 100000);
  if (!item_count) return std::unexpected(item_count.error());
  auto opened = db::Db::Open(o.Get("db"));
  if (!opened) return std::unexpected(opened.error());
  db::Db& db = *opened;
  auto owner = FindUserKey(db, o.Get("email"));
  if (!owner) return std::unexpected(owner.error());
  // The clock starts after the database is opened and the owner is found, so seconds covers
  // building the items and running the transaction.
  const auto start = std::chrono::steady_clock::now();

  auto seeded = db::InTransaction(db, [&]() -> Result<std::vector<Seeded>> {
    auto accessors = TeamAccessors(db, *owner, store::kAclFull);
    if (!accessors) return std::unexpected(accessors.error());
    std::vector<Seeded> out;
    char name[48];
    char title[64];
    char url[128];
    for (int64_t v = 1; v <= *vault_count; ++v) {
      // %02 pads to at least two digits and wider numbers print in full: "Bench 01" up to "Bench
      // 1000", which fits the 48-byte buffer.
      std::snprintf(name, sizeof name, "Bench %02lld", static_cast<long long>(v));
      json::Value items = json::Value::array();
      for (int64_t i = 1; i <= *item_count; ++i) {
        std::snprintf(title, sizeof title, "Item %02lld-%04lld", static_cast<long long>(v), static_cast<long long>(i));
        std::snprintf(url, sizeof url, "https://site%04lld.bench%02lld.example.com/login", static_cast<long long>(i),
                      static_cast<long long>(v));
        // v * 100000 + i keeps passwords distinct across vaults because i never exceeds 100000:
        // vault 3, item 42 gives "pw-300042".
        items.push_back(json::Value{{"title", title},
                                    {"category", "login"},
                                    {"username", "user" + std::to_string(i) + "@example.com"},
                                    {"password", "pw-" + std::to_string(v * 100000 + i)},
                                    {"urls", json::Value::array({url})}});
      }
      auto s = SeedVault(db, *owner, name, "U", *accessors, items);
      if (!s) return std::unexpected(s.error());
      out.push_back(std::move(*s));
    }
    return out;
  });
  if (!seeded) return std::unexpected(seeded.error());
  json::Record out = Report(*seeded);
  out["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fputs((json::Write(out) + "\n").c_str(), stdout);
  return 0;
}

}  // namespace zu::service::admin
