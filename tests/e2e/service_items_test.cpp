// zu-service's vaults and items, spoken to over HTTP with the client's own
// cryptography: what the admin commands store decrypts with the client's
// code, access entries and the read bit decide what a user sees, item writes
// are checked against the item and content versions (a stale write gets code
// 104 and changes nothing), and bad requests are refused without changes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "api_client.hpp"
#include "items_fixture.hpp"
#include "local/item.hpp"
#include "local/vault.hpp"
#include "server/model/item.hpp"
#include "server/model/vault.hpp"

namespace zu::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Bit masked against CombinedAccess->ACL; the tests read a nonzero result as the user holding read
// access, and the "all but the read bit" case expects it clear while bob still sees the vault.
constexpr int64_t kRead = 0x20;

// A one-item list in the form that create-vault's and add-items' --items option takes; every vault
// made with it starts with a single login whose overview title is "GitHub".
const char* const kOneLogin =
    R"([{"title":"GitHub","category":"login","username":"octo","password":"pw1","urls":["https://github.com/login"]}])";

// Reads a string member; the result of Get is dropped, so a missing member and an empty string
// both come back as "".
std::string Str(const json::Value& v, const char* name) {
  std::string s;
  (void)json::Get(v, name, s);
  return s;
}
// Reads an integer member, giving 0 whenever Get does not fill it; no version or count checked
// here is expected to be 0, so a missing member still fails the comparison.
int64_t Int(const json::Value& v, const char* name) {
  int64_t n = 0;
  (void)json::Get(v, name, n);
  return n;
}

// The UUIDs of a list of records.
std::vector<std::string> Uuids(const json::Value& list) {
  // Collects the "uuid" of each record in order, so ElementsAre can check both membership and
  // order of vaults and items.
  std::vector<std::string> out;
  // A reply that is not a list, such as an error object, yields no UUIDs instead of failing here;
  // the caller's expectation on the result then reports it.
  if (!list.is_array()) return out;
  // A record without a uuid contributes "" and keeps its place, so positions still line up with
  // the reply.
  for (const auto& v : list) out.push_back(Str(v, "uuid"));
  return out;
}

// Each test gets a fresh service and owner account from ServiceFixture. The helpers use EXPECT
// rather than ASSERT so they can return a value; on failure they record it and hand back an empty
// result or nullopt.
class ServiceItemsTest : public ServiceFixture {
 protected:
  // Signs in against the first listening address, the same URL CreateAccount wrote into the
  // account.
  ApiSession SignIn(Http& http, const Service::Account& a) { return ApiSession::SignIn(http, service().Url(), a); }

  // A vault as the client decrypts it (combined access first, as GetVault asks).
  std::optional<local::DecryptedVault> OpenVault(ApiSession& s, Http& http, const crypto::KeySets& keysets,
                                                 const std::string& uuid) {
    // Only this single-vault request asks for combined access; the first test checks that the
    // vault list leaves combinedAccess out.
    HttpReply r = s.Get(http, "/api/v2/vault/" + uuid + "?attrs=combined-access");
    EXPECT_EQ(r.status, 200) << r.body;
    auto vault = server::model::Vault::FromValue(r.json);
    // A reply that does not parse as a vault is already reported by the status expectation above,
    // so it just yields nullopt.
    if (!vault) return std::nullopt;
    // Decryption needs one of the user's keysets to match the vault's access entry; the error text
    // is printed when none does.
    auto opened = local::DecryptVault(*vault, keysets);
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().Text());
    if (!opened) return std::nullopt;
    return *opened;
  }

  // The items of a vault's overview list, decrypted by the client's code.
  std::vector<local::DecryptedVaultItem> Items(ApiSession& s, Http& http, const local::DecryptedVault& vault) {
    std::vector<local::DecryptedVaultItem> out;
    // The overview list, unlike the single-item request, carries no encrypted details.
    HttpReply r = s.Get(http, "/api/v1/vault/" + vault.UUID + "/items/overviews");
    EXPECT_EQ(r.status, 200) << r.body;
    auto list = server::model::VaultItemsResponse::FromValue(r.json);
    EXPECT_TRUE(list.has_value());
    if (!list) return out;
    for (const auto& item : list->Items) {
      // Details must come only from StoredItem's single-item request; an overview carrying them
      // fails here.
      EXPECT_FALSE(item.EncDetails.has_value()) << "overview lists carry no details";
      // Each overview is decrypted with the vault's key, so the vault must have been opened first
      // through OpenVault.
      auto d = local::DecryptVaultItem(item, vault);
      EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().Text());
      if (d) out.push_back(std::move(*d));
    }
    return out;
  }

  static std::string Title(const local::DecryptedVaultItem& item) {
    // Items whose overview does not decode get an empty title, which no expected title list
    // contains.
    auto o = item.StrongOverview();
    return o ? o->Title : "";
  }

  // The stored form of one item, as GET item answers it.
  json::Value StoredItem(ApiSession& s, Http& http, const std::string& vault, const std::string& item) {
    // Returns the raw stored JSON so tests can edit it and send it back through Patch unchanged
    // apart from the edited members.
    HttpReply r = s.Get(http, "/api/v1/vault/" + vault + "/item/" + item);
    EXPECT_EQ(r.status, 200) << r.body;
    // The reply wraps the record under "item"; without it a null Value is returned, which compares
    // unequal to any stored item.
    const json::Value* v = json::Find(r.json, "item");
    return v ? *v : json::Value();
  }

  // The content version and the item records of a vault's overview list.
  std::pair<int64_t, json::Value> Overviews(ApiSession& s, Http& http, const std::string& vault) {
    // Returns the vault's current content version with the raw list, so the write tests can check
    // that a refused write left both alone.
    HttpReply r = s.Get(http, "/api/v1/vault/" + vault + "/items/overviews");
    EXPECT_EQ(r.status, 200) << r.body;
    const json::Value* items = json::Find(r.json, "items");
    return {Int(r.json, "contentVersion"), items ? *items : json::Value()};
  }

  // The vault's activeItemCount in the list of vaults.
  int64_t ActiveCount(ApiSession& s, Http& http, const std::string& vault) {
    HttpReply r = s.Get(http, "/api/v1/vaults");
    EXPECT_EQ(r.status, 200) << r.body;
    // Iterates the vault list reply; the count is the server's own, so it follows trash changes
    // without a new vault.
    for (const auto& v : r.json) {
      if (Str(v, "uuid") == vault) return Int(v, "activeItemCount");
    }
    // -1 is never a valid count, so callers comparing it with an expected count fail as well.
    ADD_FAILURE() << "vault " << vault << " not listed";
    return -1;
  }

  HttpReply Patch(ApiSession& s, Http& http, const std::string& vault, int64_t content_version,
                  const json::Value& items) {
    // The content version goes in the path as the version the writer last saw; Call sends the body
    // encrypted for the session, while BadItemWrites uses CallRaw for a plain body.
    return s.Call(http, "PATCH", "/api/v2/vault/" + vault + "/" + std::to_string(content_version) + "/items",
                  json::Write(items));
  }
};

TEST_F(ServiceItemsTest, SeededVaultsAndItemsDecryptWithTheClientsCode) {
  // SeedDemo returns the personal vault first and the shared vault second, the order the vault
  // list is checked in.
  auto seeded = SeedDemo(service(), account());
  ASSERT_EQ(seeded.size(), 2u);
  Http http;
  ApiSession s = SignIn(http, account());
  crypto::KeySets keysets = s.KeySets(http, account());
  // Four keysets: the owner's master keyset plus one for each of the three groups named in the
  // message.
  ASSERT_EQ(keysets.size(), 4u) << "master, Owners, Recovery, members";

  HttpReply list = s.Get(http, "/api/v1/vaults");
  ASSERT_EQ(list.status, 200) << list.body;
  // Vaults are listed in creation order: personal then shared.
  EXPECT_THAT(Uuids(list.json), ElementsAre(seeded[0].uuid, seeded[1].uuid));
  for (const auto& v : list.json) {
    EXPECT_EQ(json::Find(v, "combinedAccess"), nullptr) << "only asked for by the single-vault request";
    auto vault = server::model::Vault::FromValue(v);
    ASSERT_TRUE(vault.has_value());
    // The list entry has no combinedAccess, so decryption must succeed from the access entries it
    // does carry.
    EXPECT_TRUE(local::DecryptVault(*vault, keysets).has_value()) << "through the access list alone";
  }

  auto personal = OpenVault(s, http, keysets, seeded[0].uuid);
  auto shared = OpenVault(s, http, keysets, seeded[1].uuid);
  ASSERT_TRUE(personal && shared);
  EXPECT_EQ(personal->Attrs.Name, "Private");
  EXPECT_EQ(personal->Type, "P");
  EXPECT_EQ(shared->Attrs.Name, "Shared");
  EXPECT_EQ(shared->Type, "U");
  ASSERT_TRUE(personal->CombinedAccess.has_value());
  EXPECT_EQ(personal->CombinedAccess->AccessorUUID, account().userUuid);
  // The owner's combined access must include the read bit, or the items below could not be listed.
  EXPECT_NE(personal->CombinedAccess->ACL & kRead, 0u);
  // The personal vault holds eight items but one is trashed, so seven count as active.
  EXPECT_EQ(personal->ActiveItemCount, 7u) << "the trashed item is not active";

  std::vector<std::string> titles, trashed;
  for (const auto& item : Items(s, http, *personal)) {
    titles.push_back(Title(item));
    // Trashed is the text "Y" or "N", not a boolean.
    if (item.Trashed == "Y") trashed.push_back(Title(item));
    EXPECT_EQ(item.VaultUUID, personal->UUID);
    // Seeded items are written once, so each is at item version 1.
    EXPECT_EQ(item.ItemVersion, 1u);
  }
  EXPECT_THAT(titles, ElementsAre("GitHub", "Example Shop", "Home Wi-Fi", "Recovery codes", "Old Forum", "Example Mail",
                                  "Cloud Backup", "welcome.txt"));
  EXPECT_THAT(trashed, ElementsAre("Old Forum"));

  // The single-item request carries the details; a login finds its domain.
  auto shared_items = Items(s, http, *shared);
  ASSERT_EQ(shared_items.size(), 3u);
  // Match checks the login's URLs against a domain; wiki.example.com matches example.com.
  EXPECT_TRUE(shared_items[0].Match("example.com")) << "Team Wiki at wiki.example.com";
  json::Value stored = StoredItem(s, http, shared->UUID, shared_items[0].UUID);
  // value() throws if the stored record does not parse, which fails the test with the exception.
  auto full = local::DecryptVaultItem(server::model::VaultItem::FromValue(stored).value(), *shared);
  ASSERT_TRUE(full.has_value());
  EXPECT_THAT(full->String(), HasSubstr(R"("value":"wiki \u0026 \u003cdocs\u003e")"));
  EXPECT_THAT(full->String(), HasSubstr(R"("designation":"username")"));

  // The overview names both vaults with their versions.
  HttpReply overview = s.Get(http, "/api/v1/overview");
  ASSERT_EQ(overview.status, 200) << overview.body;
  const json::Value* vaults = json::Find(overview.json, "vaults");
  ASSERT_NE(vaults, nullptr);
  EXPECT_THAT(Uuids(*vaults), ElementsAre(seeded[0].uuid, seeded[1].uuid));
  // The personal vault's content version is 2, shown in the overview the same as in the vault's
  // own record.
  EXPECT_EQ(Int((*vaults)[0], "contentVersion"), 2);
}

TEST_F(ServiceItemsTest, ItemWritesAreCheckedAgainstItemAndContentVersions) {
  // A vault created with one item starts at content version 2 and the item at version 1; the
  // writes below build on these numbers.
  VaultInfo vault = CreateVault(service(), account(), "Work", VaultOptions().Items(kOneLogin));
  ASSERT_EQ(vault.items.size(), 1u);
  EXPECT_EQ(vault.contentVersion, 2);
  const std::string id = vault.items[0];
  Http http;
  ApiSession s = SignIn(http, account());

  // An accepted write: the item's version and the content version go up by one.
  json::Value item = StoredItem(s, http, vault.uuid, id);
  EXPECT_EQ(Int(item, "itemVersion"), 1);
  EXPECT_EQ(ActiveCount(s, http, vault.uuid), 1);
  item["trashed"] = "Y";
  // Writing at content version 2, the current one, is accepted: content goes 2 → 3 and the item 1
  // → 2.
  HttpReply ok = Patch(s, http, vault.uuid, 2, json::Value::array({item}));
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(Int(ok.json, "contentVersion"), 3);
  EXPECT_EQ(ActiveCount(s, http, vault.uuid), 0) << "the count follows the write";
  // updatedItems maps each stored item's uuid to its new item version.
  EXPECT_EQ(*json::Find(ok.json, "updatedItems"), (json::Value{{id, 2}}));
  EXPECT_EQ(json::Find(ok.json, "failedItems"), nullptr);
  json::Value after = StoredItem(s, http, vault.uuid, id);
  EXPECT_EQ(Int(after, "itemVersion"), 2);
  EXPECT_EQ(Str(after, "trashed"), "Y");
  EXPECT_EQ(Str(after, "changerUuid"), account().userUuid);
  // Only the edited members change; the encrypted details are stored as sent.
  EXPECT_EQ(*json::Find(after, "encDetails"), *json::Find(item, "encDetails"));

  // Stale writes: each is refused with 104 and stores nothing.
  json::Value stale = after;
  // Claims item version 1 while the stored item is at 2, so the write is out of date.
  stale["itemVersion"] = 1;
  stale["trashed"] = "N";
  // fresh carries the current item version 2 and differs from the stored item only in its trash
  // marker.
  json::Value fresh = after;
  fresh["trashed"] = "N";
  json::Value brand_new = after;
  // A uuid the vault does not hold; with item version 0 it counts as a new item, and item version
  // 3 makes it fail instead.
  brand_new["uuid"] = "newitemnewitemnewitemnewit";
  brand_new["itemVersion"] = 0;
  json::Value new_with_version = brand_new;
  new_with_version["itemVersion"] = 3;
  struct Case {
    const char* name;
    int64_t content_version;
    json::Value items;
    std::vector<std::string> failed;
  };
  // Each case is sent at a content version or item version that does not match the stored state
  // (content 3, item 2); the server answers 200 but lists the refused uuids, each with code 104.
  const std::vector<Case> cases = {
      {"item version already superseded", 3, json::Value::array({stale}), {id}},
      {"content version already superseded", 2, json::Value::array({fresh}), {id}},
      {"content version not reached yet", 4, json::Value::array({fresh}), {id}},
      {"one stale item spoils the batch", 3, json::Value::array({brand_new, stale}), {id}},
      {"a new item with a version", 3, json::Value::array({new_with_version}), {"newitemnewitemnewitemnewit"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpReply r = Patch(s, http, vault.uuid, c.content_version, c.items);
    ASSERT_EQ(r.status, 200) << r.body;
    // A refused write leaves the content version at 3 and reports no updated items.
    EXPECT_EQ(Int(r.json, "contentVersion"), 3);
    EXPECT_EQ(json::Find(r.json, "updatedItems"), nullptr);
    const json::Value* failed = json::Find(r.json, "failedItems");
    ASSERT_NE(failed, nullptr);
    std::vector<std::string> names;
    for (const auto& [name, code] : failed->items()) {
      names.push_back(name);
      EXPECT_EQ(code, 104);
    }
    EXPECT_EQ(names, c.failed);
    auto [cv, items] = Overviews(s, http, vault.uuid);
    EXPECT_EQ(cv, 3);
    EXPECT_THAT(Uuids(items), ElementsAre(id));
    // The stored item still equals what the accepted write produced, member for member.
    EXPECT_EQ(StoredItem(s, http, vault.uuid, id), after);
  }

  // A new item and the existing one at their current versions: both stored.
  HttpReply both = Patch(s, http, vault.uuid, 3, json::Value::array({brand_new, fresh}));
  ASSERT_EQ(both.status, 200) << both.body;
  EXPECT_EQ(Int(both.json, "contentVersion"), 4);
  EXPECT_EQ(*json::Find(both.json, "updatedItems"), (json::Value{{id, 3}, {"newitemnewitemnewitemnewit", 1}}));
  auto [cv, items] = Overviews(s, http, vault.uuid);
  EXPECT_EQ(cv, 4);
  EXPECT_THAT(Uuids(items), ElementsAre(id, "newitemnewitemnewitemnewit"));
  // brand_new was copied from the trashed record, so only the untrashed fresh item counts as
  // active.
  EXPECT_EQ(ActiveCount(s, http, vault.uuid), 1) << "the new item is a copy of the trashed one";
}

TEST_F(ServiceItemsTest, AccessEntriesAndTheReadBitDecideWhatAUserSees) {
  // The Readers group exists before the loop, so each vault's group entries can name it.
  auto bob = CreateUser(service(), account(), "bob@example.com");
  std::string readers = CreateGroup(service(), account(), "Readers", {bob.email});
  // Expected replies from bob's point of view; each case's options describe the access entries
  // given to bob or his group.
  struct Case {
    const char* name;
    VaultOptions options;
    long vault_status;      // GET of the vault
    long items_status;      // overviews and single item
    long write_status;      // PATCH of the items
    bool listed;            // in /api/v1/vaults
    bool in_overview;       // in /api/v1/overview
    bool read_bit;          // in combinedAccess
    std::string encrypted;  // the keyset combinedAccess names: "bob" or "group"
  };
  // No entry at all hides the vault entirely: 404 everywhere and absent from both lists, while an
  // entry without the read bit still lists the vault but blocks its items.
  const std::vector<Case> cases = {
      {"no entry", VaultOptions(), 404, 404, 404, false, false, false, ""},
      {"every bit", VaultOptions().User(bob.email), 200, 200, 200, true, true, true, "bob"},
      {"all but the read bit", VaultOptions().User(bob.email + ":no-read"), 200, 403, 403, true, false, false, "bob"},
      {"read only", VaultOptions().User(bob.email + ":read"), 200, 200, 403, true, true, true, "bob"},
      {"through a group", VaultOptions().Group("Readers:read-write"), 200, 200, 200, true, true, true, "group"},
      {"read from the own entry, write from the group", VaultOptions().User(bob.email + ":read").Group("Readers:0x40"),
       200, 200, 200, true, true, true, "bob"},
  };
  // Each case makes its own vault with one item, so the vault starts at content version 2 and
  // bob's write at version 2 is current.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VaultOptions options = c.options;
    options.items = kOneLogin;
    VaultInfo vault = CreateVault(service(), account(), std::string("Vault ") + c.name, options);
    Http http;
    ApiSession s = SignIn(http, bob);
    crypto::KeySets keysets = s.KeySets(http, bob);
    // Bob's keysets are his master keyset and the Readers group's.
    ASSERT_EQ(keysets.size(), 2u) << "master and the Readers group";

    HttpReply list = s.Get(http, "/api/v1/vaults");
    ASSERT_EQ(list.status, 200);
    // Counting rather than checking membership also catches a vault listed twice.
    EXPECT_EQ(std::ranges::count(Uuids(list.json), vault.uuid), c.listed ? 1 : 0);
    HttpReply overview = s.Get(http, "/api/v1/overview");
    // The overview lists only vaults whose items the user may read, unlike /api/v1/vaults.
    EXPECT_EQ(std::ranges::count(Uuids(*json::Find(overview.json, "vaults")), vault.uuid), c.in_overview ? 1 : 0);

    HttpReply got = s.Get(http, "/api/v2/vault/" + vault.uuid + "?attrs=combined-access");
    EXPECT_EQ(got.status, c.vault_status) << got.body;
    if (got.status == 200) {
      auto decrypted = OpenVault(s, http, keysets, vault.uuid);
      ASSERT_TRUE(decrypted.has_value());
      EXPECT_EQ(decrypted->Attrs.Name, std::string("Vault ") + c.name);
      ASSERT_TRUE(decrypted->CombinedAccess.has_value());
      EXPECT_EQ((decrypted->CombinedAccess->ACL & kRead) != 0, c.read_bit);
      // keysets[0] is bob's master keyset, so this tells whether combinedAccess was encrypted to
      // bob himself or to the group.
      EXPECT_EQ(decrypted->CombinedAccess->EncryptedBy == keysets[0].KID, c.encrypted == "bob");
      for (const auto& e : decrypted->Access) {
        // The access list is cut down to entries naming bob or the Readers group.
        EXPECT_TRUE(e.AccessorUUID == bob.userUuid || e.AccessorUUID == readers) << "only bob's entries are shown";
      }
    } else {
      // A vault without any entry for the user answers 404 with code 117, the same as an unknown
      // vault below.
      EXPECT_EQ(got.ErrorCode(), 117);
    }
    HttpReply items = s.Get(http, "/api/v1/vault/" + vault.uuid + "/items/overviews");
    EXPECT_EQ(items.status, c.items_status) << items.body;
    HttpReply one = s.Get(http, "/api/v1/vault/" + vault.uuid + "/item/" + vault.items[0]);
    EXPECT_EQ(one.status, c.items_status) << one.body;
    if (c.items_status == 403) {
      // Item reads refused for a missing read bit answer 403 with code 101.
      EXPECT_EQ(one.ErrorCode(), 101);
    }

    // The owner's copy of the item, written back by bob.
    Http owner_http;
    ApiSession owner = SignIn(owner_http, account());
    // The record is read through the owner's session because bob's may not read it; bob then
    // writes it back unchanged.
    json::Value item = StoredItem(owner, owner_http, vault.uuid, vault.items[0]);
    HttpReply write = Patch(s, http, vault.uuid, 2, json::Value::array({item}));
    EXPECT_EQ(write.status, c.write_status) << write.body;
    // Only an accepted write moves the item from version 1 to 2.
    EXPECT_EQ(Int(StoredItem(owner, owner_http, vault.uuid, vault.items[0]), "itemVersion"),
              c.write_status == 200 ? 2 : 1);
  }

  // Unknown vaults and items look like vaults without an entry.
  Http http;
  ApiSession s = SignIn(http, account());
  VaultInfo mine = CreateVault(service(), account(), "Mine", VaultOptions().Items(kOneLogin));
  // Unknown vault and item ids must answer exactly like a vault the user has no entry for.
  const std::vector<std::string> unknown = {"/api/v2/vault/nosuchvaultnosuchvaultnosuc",
                                            "/api/v1/vault/nosuchvaultnosuchvaultnosuc/items/overviews",
                                            "/api/v1/vault/" + mine.uuid + "/item/nosuchitemnosuchitemnosuchi"};
  for (const std::string& path : unknown) {
    SCOPED_TRACE(path);
    HttpReply r = s.Get(http, path);
    EXPECT_EQ(r.status, 404) << r.body;
    EXPECT_EQ(r.ErrorCode(), 117);
  }
}

TEST_F(ServiceItemsTest, AGroupMemberAddedLaterReadsTheGroupsVaults) {
  auto bob = CreateUser(service(), account(), "bob@example.com");
  // Only the Owners group (and the creator) hold the key of this vault.
  VaultInfo vault =
      CreateVault(service(), account(), "Owners only", VaultOptions().Group("O:full").Items(kOneLogin).NoTeamGroups());
  Http http;
  {
    ApiSession s = SignIn(http, bob);
    // Before joining, bob is treated as having no entry and gets 404.
    EXPECT_EQ(s.Get(http, "/api/v2/vault/" + vault.uuid).status, 404);
  }
  AddToGroup(service(), account(), "O", bob.email);
  // Signing in again after the change; bob's keysets now hold his master keyset plus O's.
  ApiSession s = SignIn(http, bob);
  crypto::KeySets keysets = s.KeySets(http, bob);
  EXPECT_EQ(keysets.size(), 2u);
  auto opened = OpenVault(s, http, keysets, vault.uuid);
  ASSERT_TRUE(opened.has_value());
  auto items = Items(s, http, *opened);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(Title(items[0]), "GitHub");

  // Joining twice, or by someone who cannot open the group's keyset, fails.
  auto again = service().Admin({"add-to-group", "--group", "O", "--member", bob.email, "--as", account().email},
                               account().password + "\n" + account().secretKey + "\n");
  EXPECT_EQ(again.status, 1);
  // Adding a member twice fails with exit status 1 and an error naming the duplicate.
  EXPECT_THAT(again.err, HasSubstr("already"));
  auto carol = CreateUser(service(), account(), "carol@example.com");
  // carol belongs to no group here, so she cannot open R's keyset to add anyone.
  auto outsider = service().Admin({"add-to-group", "--group", "R", "--member", bob.email, "--as", carol.email},
                                  carol.password + "\n" + carol.secretKey + "\n");
  EXPECT_EQ(outsider.status, 1);
  EXPECT_THAT(outsider.err, HasSubstr("cannot open"));
}

TEST_F(ServiceItemsTest, BadItemWritesAre400AndChangeNothing) {
  VaultInfo vault = CreateVault(service(), account(), "Work", VaultOptions().Items(kOneLogin));
  Http http;
  ApiSession s = SignIn(http, account());
  json::Value good = StoredItem(s, http, vault.uuid, vault.items[0]);
  // Both helpers copy the valid stored item and change or drop one member, so each case differs
  // from a good write in exactly one way.
  auto with = [&](const char* name, json::Value value) {
    json::Value v = good;
    v[name] = std::move(value);
    return json::Write(json::Value::array({v}));
  };
  auto without = [&](const char* name) {
    json::Value v = good;
    v.erase(name);
    return json::Write(json::Value::array({v}));
  };
  // Content version 2 is current, so any refusal comes from the body or path, not from staleness.
  const std::string items_path = "/api/v2/vault/" + vault.uuid + "/2/items";
  struct Case {
    const char* name;
    std::string path;
    std::string body;
    bool encrypt;
  };
  // Each case must answer 400 with code 100; the last one uses 4294967297, which is 2^32 + 1 and
  // would read as 1 if cut to 32 bits.
  const std::vector<Case> cases = {
      {"plain body", items_path, json::Write(json::Value::array({good})), false},
      {"not JSON", items_path, "[{", true},
      {"an object", items_path, json::Write(good), true},
      {"a list of texts", items_path, R"(["x"])", true},
      {"no overview", items_path, without("encOverview"), true},
      {"no uuid", items_path, without("uuid"), true},
      {"uuid with a slash", items_path, with("uuid", "a/b"), true},
      {"no category", items_path, without("templateUuid"), true},
      {"version as text", items_path, with("itemVersion", "1"), true},
      {"negative version", items_path, with("itemVersion", -1), true},
      {"unknown trash marker", items_path, with("trashed", "maybe"), true},
      {"overview of the wrong kind", items_path, with("encOverview", "text"), true},
      {"the same item twice", items_path, json::Write(json::Value::array({good, good})), true},
      {"content version not a number", "/api/v2/vault/" + vault.uuid + "/two/items",
       json::Write(json::Value::array({good})), true},
      {"content version beyond 32 bits", "/api/v2/vault/" + vault.uuid + "/4294967297/items",
       json::Write(json::Value::array({good})), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // encrypt false sends the body unencrypted through CallRaw, which the service refuses like any
    // other malformed body.
    HttpReply r = c.encrypt ? s.Call(http, "PATCH", c.path, c.body) : s.CallRaw(http, "PATCH", c.path, c.body);
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.ErrorCode(), 100) << r.body;
    auto [cv, items] = Overviews(s, http, vault.uuid);
    EXPECT_EQ(cv, 2);
    EXPECT_EQ(items.size(), 1u);
    // Content version, item count and the stored record all stay as before.
    EXPECT_EQ(StoredItem(s, http, vault.uuid, vault.items[0]), good);
  }
  // The session survived every refusal.
  EXPECT_EQ(Patch(s, http, vault.uuid, 2, json::Value::array({good})).status, 200);
}

TEST_F(ServiceItemsTest, AccountInformationCarriesTheListsAskedFor) {
  auto bob = CreateUser(service(), account(), "bob@example.com");
  VaultInfo shared = CreateVault(service(), account(), "Shared", VaultOptions().User(bob.email));
  Http http;
  ApiSession s = SignIn(http, account());

  // Without attrs the account record carries none of the optional lists.
  HttpReply bare = s.Get(http, "/api/v1/account");
  ASSERT_EQ(bare.status, 200) << bare.body;
  EXPECT_EQ(Str(bare.json, "uuid"), account().accountUuid);
  EXPECT_EQ(Str(bare.json, "type"), "B");
  // Each optional list must appear only when attrs asks for it.
  for (const char* list : {"me", "users", "groups", "vaults"}) EXPECT_EQ(json::Find(bare.json, list), nullptr) << list;

  // attrs is a comma-separated list of names, each adding one member to the reply.
  HttpReply full = s.Get(http, "/api/v1/account?attrs=me,users,groups,vaults,tier");
  ASSERT_EQ(full.status, 200) << full.body;
  const json::Value& me = *json::Find(full.json, "me");
  EXPECT_EQ(Str(me, "uuid"), account().userUuid);
  EXPECT_EQ(Str(me, "email"), account().email);
  EXPECT_NE(json::Find(me, "pubKey"), nullptr);
  // Three memberships, as many as the groups listed below.
  EXPECT_EQ(json::Find(me, "memberships")->size(), 3u);
  EXPECT_THAT(Uuids(*json::Find(full.json, "users")), ElementsAre(account().userUuid, bob.userUuid));
  std::vector<std::string> types;
  for (const auto& g : *json::Find(full.json, "groups")) types.push_back(Str(g, "type"));
  // Groups come in the order O, R, M.
  EXPECT_THAT(types, ElementsAre("O", "R", "M"));
  EXPECT_THAT(Uuids(*json::Find(full.json, "vaults")), ElementsAre(shared.uuid));
  // Own entries only: the owner's access to the vault, not bob's nor the groups'.
  const json::Value& access = *json::Find(me, "vaultAccess");
  ASSERT_EQ(access.size(), 1u);
  EXPECT_EQ(Str(access[0], "vaultUuid"), shared.uuid);
  EXPECT_EQ(Str(access[0], "accessorUuid"), account().userUuid);

  // The names written by a client for codes outside the table are empty; unknown names are refused.
  EXPECT_EQ(s.Get(http, "/api/v1/account?attrs=me,,groups").status, 200);
  // An empty name between commas is accepted; a name outside the known set gets 400 with code 100,
  // and the vault request's attrs is checked the same way.
  HttpReply unknown = s.Get(http, "/api/v1/account?attrs=me,secrets");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.ErrorCode(), 100);
  EXPECT_EQ(s.Get(http, "/api/v2/vault/" + shared.uuid + "?attrs=everything").status, 400);
}

TEST_F(ServiceItemsTest, AdminCommandsRefuseBadInputAndStoreNothing) {
  auto bob = CreateUser(service(), account(), "bob@example.com");
  VaultInfo vault = CreateVault(service(), account(), "Work", VaultOptions().Items(kOneLogin));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    const char* error;
  };
  // stdin for commands acting as the owner: password, then secret key, each ending in a newline.
  const std::string secrets = account().password + "\n" + account().secretKey + "\n";
  // Each case must exit 1 with an error containing the given text, without storing anything.
  const std::vector<Case> cases = {
      {"unknown accessor",
       {"create-vault", "--email", account().email, "--name", "X", "--user", "x@example.com"},
       "",
       "x@example.com"},
      {"unknown group", {"create-vault", "--email", account().email, "--name", "X", "--group", "Nobody"}, "", "Nobody"},
      {"items not a list", {"create-vault", "--email", account().email, "--name", "X", "--items", "{}"}, "", "list"},
      {"item without title",
       {"create-vault", "--email", account().email, "--name", "X", "--items", R"([{"category":"login"}])"},
       "",
       "title"},
      {"unknown category",
       {"create-vault", "--email", account().email, "--name", "X", "--items", R"([{"title":"a","category":"boat"}])"},
       "",
       "boat"},
      {"wrong password",
       {"add-items", "--email", account().email, "--vault", "Work", "--items", R"([{"title":"a"}])"},
       "wrong password\n" + account().secretKey + "\n",
       "wrong"},
      {"vault out of reach",
       {"add-items", "--email", bob.email, "--vault", vault.uuid, "--items", R"([{"title":"a"}])"},
       bob.password + "\n" + bob.secretKey + "\n",
       "no vault"},
      {"item there already",
       {"add-items", "--email", account().email, "--vault", "work", "--items",
        R"([{"title":"a"},{"title":"b","uuid":")" + vault.items[0] + R"("}])"},
       secrets,
       "already"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = service().Admin(c.args, c.input);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.err, HasSubstr(c.error));
    // Error output must never echo the owner's password.
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr(account().password)));
  }
  Http http;
  ApiSession s = SignIn(http, account());
  // Failed create-vault runs leave no extra vaults, and failed add-items runs leave the Work vault
  // at version 2 with one item.
  EXPECT_THAT(Uuids(s.Get(http, "/api/v1/vaults").json), ElementsAre(vault.uuid));
  auto [cv, items] = Overviews(s, http, vault.uuid);
  EXPECT_EQ(cv, 2);
  EXPECT_EQ(items.size(), 1u);

  // The same items by name, ignoring case, go in as one new content version.
  VaultInfo added = AddItems(service(), account(), "WORK", R"([{"title":"a"},{"title":"b","category":"note"}])");
  EXPECT_EQ(added.uuid, vault.uuid);
  EXPECT_EQ(added.contentVersion, 3);
  EXPECT_EQ(added.items.size(), 2u);
}

TEST_F(ServiceItemsTest, SeedBenchMakesNamedVaultsOfItems) {
  // seed-bench prints JSON whose "vaults" list holds one record per vault made, in order.
  auto r = service().AdminOk({"seed-bench", "--email", account().email, "--vaults", "3", "--items", "4"});
  auto v = json::Parse(r).value();
  const json::Value& vaults = *json::Find(v, "vaults");
  ASSERT_EQ(vaults.size(), 3u);
  Http http;
  ApiSession s = SignIn(http, account());
  crypto::KeySets keysets = s.KeySets(http, account());
  // The third vault is "Bench 03", so numbering starts at 01; its items are numbered 0001 upward,
  // each title carrying its vault number.
  auto opened = OpenVault(s, http, keysets, Str(vaults[2], "uuid"));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->Attrs.Name, "Bench 03");
  std::vector<std::string> titles;
  for (const auto& item : Items(s, http, *opened)) titles.push_back(Title(item));
  EXPECT_THAT(titles, ElementsAre("Item 03-0001", "Item 03-0002", "Item 03-0003", "Item 03-0004"));
}

}  // namespace
}  // namespace zu::test

namespace zu::test {
namespace {

TEST(ServiceItemsCommandLine, HelpListsTheVaultAndItemCommands) {
  Service svc;
  // Help output is checked on stdout and stderr together since either may carry the command list.
  auto help = svc.Admin({"--help"});
  for (const char* command :
       {"create-user", "create-group", "add-to-group", "create-vault", "add-items", "seed-demo", "seed-bench"}) {
    // Two leading spaces and a trailing space match the command's own entry in the list, not part
    // of a longer name.
    EXPECT_THAT(help.out + help.err, ::testing::HasSubstr("  " + std::string(command) + " ")) << command;
    auto sub = svc.Admin({command, "--help"});
    // A subcommand's --help exits 0 and prints its usage line on stdout.
    EXPECT_EQ(sub.status, 0) << command;
    EXPECT_THAT(sub.out, ::testing::HasSubstr("usage: zu-service " + std::string(command))) << command;
  }
  auto missing = svc.Admin({"create-vault", "--email", "a@example.com"});
  // Leaving out a required option exits 2, apart from the status 1 of the failures above.
  EXPECT_EQ(missing.status, 2) << "--name is required";
}

}  // namespace
}  // namespace zu::test
