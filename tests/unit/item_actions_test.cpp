// The vault and item operations against a small in-process stand-in for the
// service: it answers fixed JSON, encrypted with the session key, and records
// every request.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "command/item_matches.hpp"
#include "crypto/keyset.hpp"
#include "json/json.hpp"
#include "local/item.hpp"
#include "log/log.hpp"
#include "server/action/account.hpp"
#include "server/action/items.hpp"
#include "server/action/vaults.hpp"
#include "server/model/session.hpp"

namespace zu::server::action {
namespace {

// One received request: the method, the full target including any query string, and the raw body.
struct Seen {
  std::string method, target, body;
};

// Serves HTTP on a loopback port the system picks and sends every GET and PATCH to Answer. Answers
// are registered as plaintext per exact target and encrypted with key_ at answer time, so SetKey
// must come before any request. All shared state is guarded by mu_ because Answer runs on the
// server thread.
class FakeService {
 public:
  FakeService() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { Answer(req, res); };
    server_.Get(".*", handler);
    server_.Patch(".*", handler);
    // One request per connection, so stopping never waits for an idle one.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Listening runs on its own thread. Binding first means port_ is known before the thread
    // starts, and the loop below keeps the constructor from returning before requests can be
    // served.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeService() {
    // stop must come before join, since the listening thread only returns once the server is
    // stopped.
    server_.stop();
    thread_.join();
  }

  std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void SetKey(crypto::SymmetricKey key) { key_ = std::move(key); }
  // The plaintext answer for a request target ("/api/v1/vaults").
  void On(const std::string& target, std::string plaintext) {
    std::lock_guard lock(mu_);
    answers_[target] = std::move(plaintext);
  }
  // Returns a copy taken under the lock, since the server thread may still be appending.
  std::vector<Seen> Requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void Answer(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    // Every request is recorded, including those answered with 404 for an unregistered target.
    // Lookup is by the exact target, so "/api/v1/account" and "/api/v1/account?attrs=me" are
    // separate answers.
    seen_.push_back({req.method, req.target, req.body});
    auto it = answers_.find(req.target);
    if (it == answers_.end()) {
      res.status = 404;
      return;
    }
    auto m = key_.Encrypt(std::string_view(it->second));
    // The body is the encrypted message in its JSON form, which the client must decrypt with the
    // session's key.
    res.set_content(m->ToJSON(), "application/json");
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::map<std::string, std::string> answers_;
  std::vector<Seen> seen_;
  crypto::SymmetricKey key_;
};

std::string Write(const json::Record& r) { return json::Write(r); }

class ItemActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_file_ = std::tmpfile();
    // Log output goes to a temporary file that Logged reads back, so tests can look for warning
    // lines.
    log_ = std::make_unique<log::ZULogger>(log::LineWriter(log_file_), log::LogFlags{"", 2, 1});
    Bytes raw(32, 7);
    // A session aimed at this fixture's server. The server then encrypts with the session's own
    // key, so the client can read every answer.
    session_ = model::NewZuSession(fake_.Address(), "SESSIONIDSESSIONIDSESSIONI", raw, Bytes(32, 9));
    fake_.SetKey(session_.EncryptionKey());
    // Built once per process and reused by every test. held becomes the client's only key set,
    // while stranger is kept apart, so a vault key encrypted to it cannot be opened by the client.
    static const auto pair = [] {
      auto held = crypto::NewRandomKeySet();
      auto stranger = crypto::NewRandomKeySet();
      EXPECT_TRUE(held && stranger);
      return std::pair{*held, *stranger};
    }();
    keysets_.push_back(pair.first);
    stranger_ = pair.second;
    // Every item search also asks for the current user, so this answer is registered for all
    // tests.
    fake_.On("/api/v1/account?attrs=me",
             R"({"uuid":"ACCOUNT","type":"B","me":{"uuid":"ME","email":"me@example.com"}})");
  }
  void TearDown() override { std::fclose(log_file_); }

  std::string Logged() {
    // Flushes and rewinds so everything logged so far can be read whole.
    std::fflush(log_file_);
    std::rewind(log_file_);
    std::string out;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, log_file_)) out.append(buf, n);
    return out;
  }

  // acl defaults to 0x20 and decryptable to true. The standard account's Locked vault uses 0x1F,
  // which the searches treat as lacking read access. Setting decryptable to false encrypts the
  // vault key to the stranger key set.
  struct VaultSpec {
    std::string uuid, name;
    uint64_t acl = 0x20;
    bool decryptable = true;
  };
  // Overview and details are plaintext JSON; trashed defaults to "N".
  struct ItemSpec {
    std::string uuid, overview, details, trashed = "N";
  };

  // Registers a vault, its items and their single-item answers.
  void AddVault(const VaultSpec& spec, const std::vector<ItemSpec>& items, uint32_t contentVersion = 1) {
    // Each vault gets a fresh random key, kept in keys_ so tests can later encrypt or decrypt
    // items the way the client would.
    auto key = crypto::NewRandomSymmetricKey();
    ASSERT_TRUE(key);
    keys_[spec.uuid] = *key;
    model::Vault v;
    v.UUID = spec.uuid;
    v.Type = "U";
    v.ContentVersion = contentVersion;
    model::VaultAccess a;
    a.VaultUUID = spec.uuid;
    a.AccessorType = "user";
    a.AccessorUUID = "ME";
    a.ACL = spec.acl;
    const auto& to = spec.decryptable ? keysets_[0] : stranger_;
    a.EncryptedBy = to.KID;
    // The vault key is sent encrypted to the chosen key set's key pair and tagged with its KID, so
    // only a client holding that set can recover it.
    a.EncVaultKey = *to.KeyPair.Encrypt(key->Bytes());
    v.CombinedAccess = a;
    model::VaultAttrs attrs;
    attrs.UUID = spec.uuid;
    attrs.Name = spec.name;
    v.EncAttrs = *key->Encrypt(attrs.Bytes());
    // vaults_ grows with each call and the whole list is registered again, so /api/v1/vaults
    // always lists every vault added so far.
    vaults_.push_back(v.ToRecord());
    fake_.On("/api/v1/vaults", Write(vaults_));
    fake_.On("/api/v2/vault/" + spec.uuid + "?attrs=combined-access", Write(v.ToRecord()));

    json::Record list = json::Record::array();
    for (const auto& i : items) {
      model::VaultItem item;
      item.UUID = i.uuid;
      item.TemplateUUID = "001";
      item.Trashed = i.trashed;
      item.ItemVersion = 3;
      item.EncryptedBy = key->KID();
      // The list entry is recorded before EncDetails is set, so overview answers carry no details
      // while the single-item answer carries both.
      item.EncOverview = *key->Encrypt(std::string_view(i.overview));
      list.push_back(item.ToRecord());
      item.EncDetails = *key->Encrypt(std::string_view(i.details));
      json::Record one;
      one["contentVersion"] = contentVersion;
      one["item"] = item.ToRecord();
      fake_.On("/api/v1/vault/" + spec.uuid + "/item/" + i.uuid, Write(one));
    }
    json::Record answer;
    answer["contentVersion"] = contentVersion;
    answer["items"] = list;
    fake_.On("/api/v1/vault/" + spec.uuid + "/items/overviews", Write(answer));
  }

  // The standard account: readable vaults, two names differing in case, an
  // empty vault, one without the read bit and one that does not decrypt.
  void StandardAccount() {
    // I1's extra overview fields give queries other than its title something to match, and I2 is
    // trashed.
    AddVault({"PRIVATE", "Private"},
             {{"I1", R"({"title":"Shop","ainfo":"wendy","URLs":[{"u":"https://shop.example.com/x"}]})", R"({"n":1})"},
              {"I2", R"({"title":"Bank & Co"})", "{}", "Y"}});
    AddVault({"WORK1", "Work"}, {{"I3", R"({"title":"shop"})", "{}"}});
    AddVault({"WORK2", "work"}, {});
    AddVault({"LOCKED", "Locked", 0x1F}, {{"I4", R"({"title":"Shop"})", "{}"}});
    AddVault({"BROKEN", "Broken", 0x20, false}, {{"I5", R"({"title":"Shop"})", "{}"}});
  }

  // The one item of the last request, a PATCH of `target`, as sent.
  std::optional<model::VaultItem> SentItem(const std::string& target) {
    // Reads back the last request. Its body is a JWK message encrypted with the session key,
    // holding a JSON array of exactly one item. Any failed step yields nullopt so callers can
    // assert on it.
    auto seen = fake_.Requests();
    EXPECT_EQ(seen.back().method, "PATCH");
    EXPECT_EQ(seen.back().target, target);
    auto body = crypto::jwk::InitJwkMessage(seen.back().body);
    if (!body) return std::nullopt;
    auto plain = session_.EncryptionKey().Decrypt(*body);
    if (!plain) return std::nullopt;
    auto sent = json::Parse(ToString(*plain));
    EXPECT_TRUE(sent && sent->is_array() && sent->size() == 1) << ToString(*plain);
    if (!sent || !sent->is_array() || sent->size() != 1) return std::nullopt;
    auto item = model::VaultItem::FromValue((*sent)[0]);
    if (!item) return std::nullopt;
    return *item;
  }

  static std::vector<std::string> UUIDs(const std::vector<local::DecryptedVaultItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.UUID);
    return out;
  }

  FakeService fake_;
  std::FILE* log_file_ = nullptr;
  std::unique_ptr<log::ZULogger> log_;
  model::ZuSession session_;
  crypto::KeySets keysets_;
  crypto::KeySet stranger_;
  std::map<std::string, crypto::SymmetricKey> keys_;
  // Records of every vault added, in order, reused for the /api/v1/vaults answer.
  json::Record vaults_ = json::Record::array();
};

// The undecryptable vault is dropped from the list with a warning, and the rest keep the order
// they were added in. Asking for that vault alone fails instead.
TEST_F(ItemActionsTest, GetAllVaultsSkipsUndecryptableVaultsWithAWarning) {
  StandardAccount();
  auto vaults = GetAllVaults(*log_, session_, keysets_);
  ASSERT_TRUE(vaults) << vaults.error().Text();
  std::vector<std::string> names;
  for (const auto& v : *vaults) names.push_back(v.Attrs.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Private", "Work", "work", "Locked"}));
  EXPECT_NE(Logged().find("(WARN) Unable to decrypt vault with uuid BROKEN\n"), std::string::npos) << Logged();

  auto one = GetVault(*log_, session_, keysets_, "BROKEN");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().Message(), "Unable to decrypt vault with UUID BROKEN");
}

TEST_F(ItemActionsTest, SearchesByItemAndVaultQuery) {
  StandardAccount();
  // Item queries match titles in any letter case, URLs only as written, and item UUIDs. A vault
  // query matches by UUID or by name in any letter case, and two name matches give an error asking
  // for the UUID. With a vault named and an empty item query, every item, trashed ones included,
  // is returned, and an empty vault yields not found.
  struct Case {
    const char* item;
    const char* vault;
    std::vector<std::string> want;
    std::string error;
  } cases[] = {
      {"shop", "", {"I1", "I3"}, ""},  // the locked vault is passed over, the broken one left out
      {"", "Private", {"I1", "I2"}, ""},
      {"", "PRIVATE", {"I1", "I2"}, ""},  // by UUID, and by name in other letter case
      {"example.com", "Private", {"I1"}, ""},
      {"wendy@example.com", "", {"I1"}, ""},
      {"Example.com", "Private", {}, R"(item with query "Example.com" not found)"},
      {"I3", "", {"I3"}, ""},
      {"x", "WORK", {}, R"(2 vaults found with query "WORK", please reference by UUID)"},
      {"x", "Nope", {}, "vault Nope not found"},
      {"Shop", "Locked", {}, "User does not have read access to vault Locked"},
      {"", "WORK2", {}, R"(item with query "" not found)"},
      {"zzz", "", {}, "item zzz not found"},
  };
  for (const auto& c : cases) {
    auto found = ListMatchingItemsInVault(*log_, session_, c.item, c.vault, keysets_);
    if (c.error.empty()) {
      ASSERT_TRUE(found) << c.item << " in " << c.vault << ": " << found.error().Text();
      EXPECT_EQ(UUIDs(*found), c.want) << c.item << " in " << c.vault;
    } else {
      ASSERT_FALSE(found) << c.item << " in " << c.vault;
      EXPECT_EQ(found.error().Message(), c.error);
    }
  }
}

TEST_F(ItemActionsTest, SearchOfEveryVaultRequestsOnlyTheListsItReads) {
  StandardAccount();
  const std::string warning = "(WARN) Unable to decrypt vault with uuid BROKEN\n";
  // Method and target of every request from index from onward, so a later check ignores earlier
  // calls.
  auto targets = [&](size_t from) {
    std::vector<std::string> out;
    auto seen = fake_.Requests();
    for (size_t i = from; i < seen.size(); ++i) out.push_back(seen[i].method + " " + seen[i].target);
    return out;
  };
  auto warnings = [&] {
    size_t n = 0;
    // Counts occurrences in the whole log, searching again just past each match.
    for (size_t at = Logged().find(warning); at != std::string::npos; at = Logged().find(warning, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(ListMatchingItemsInVault(*log_, session_, "shop", "", keysets_));
  // The vaults, the user, then the lists of the vaults that decrypt and may be read, in order.
  EXPECT_EQ(targets(0),
            (std::vector<std::string>{
                "GET /api/v1/vaults", "GET /api/v1/account?attrs=me", "GET /api/v1/vault/PRIVATE/items/overviews",
                "GET /api/v1/vault/WORK1/items/overviews", "GET /api/v1/vault/WORK2/items/overviews"}));
  EXPECT_EQ(warnings(), 1u) << Logged();

  // A list that cannot be read ends the search at its vault, and the last
  // vault, which does not decrypt, is still warned about.
  fake_.On("/api/v1/vault/PRIVATE/items/overviews", R"({"items":[{"itemVersion":-1}]})");
  // Only requests after this point are compared, since the history still holds the first search's
  // requests.
  const size_t before = fake_.Requests().size();
  EXPECT_FALSE(ListMatchingItemsInVault(*log_, session_, "shop", "", keysets_));
  auto failed = targets(before);
  ASSERT_GE(failed.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(failed.begin(), failed.begin() + 3),
            (std::vector<std::string>{"GET /api/v1/vaults", "GET /api/v1/account?attrs=me",
                                      "GET /api/v1/vault/PRIVATE/items/overviews"}));
  EXPECT_EQ(warnings(), 2u) << Logged();
}

TEST_F(ItemActionsTest, EmptyQueryOverEmptyVaultsNamesNothing) {
  AddVault({"EMPTY", "Empty"}, {});
  auto found = ListMatchingItemsInVault(*log_, session_, "", "", keysets_);
  // With an empty query and no vault named, the message leaves the query empty, so "item " and "
  // not found" meet with two spaces. Compare the quoted form used when a vault is named.
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().Message(), "item  not found");
}

// Both the search across every vault and the search within the named vault fail as a whole with
// the key error, rather than returning the item that does decrypt.
TEST_F(ItemActionsTest, OneUndecryptableItemFailsTheSearchOfItsVault) {
  AddVault({"V", "Vault"}, {{"OK", R"({"title":"a"})", "{}"}, {"BAD", R"({"title":"b"})", "{}"}});
  // Re-encrypt the second overview with another key.
  auto other = crypto::NewRandomSymmetricKey();
  model::VaultItem bad;
  bad.UUID = "BAD";
  bad.EncOverview = *other->Encrypt(std::string_view("{}"));
  model::VaultItem ok;
  ok.UUID = "OK";
  ok.EncOverview = *keys_["V"].Encrypt(std::string_view(R"({"title":"a"})"));
  json::Record answer;
  // The replaced list holds OK, still readable with the vault's key, and BAD, which is not.
  answer["items"] = json::Record::array({ok.ToRecord(), bad.ToRecord()});
  fake_.On("/api/v1/vault/V/items/overviews", Write(answer));
  for (const char* vault : {"", "Vault"}) {
    auto found = ListMatchingItemsInVault(*log_, session_, "a", vault, keysets_);
    ASSERT_FALSE(found) << vault;
    EXPECT_NE(found.error().Message().find("Client used wrong Key."), std::string::npos) << found.error().Message();
  }
}

// GetAllVaults must reject three vault lists: one that is not an array, one with a numeric uuid,
// and one with an access member of the wrong kind. Then, with valid vaults restored, an unreadable
// item list and an account answer without "me" each fail the search.
TEST_F(ItemActionsTest, MalformedAnswersAreErrors) {
  AddVault({"V", "Vault"}, {{"I", R"({"title":"a"})", "{}"}});
  const std::pair<const char*, const char*> bad[] = {
      {"/api/v1/vaults", R"({"not":"a list"})"},
      {"/api/v1/vaults", R"([{"uuid":7}])"},
      {"/api/v1/vaults", R"([{"access":"x"}])"},
  };
  for (const auto& [target, text] : bad) {
    fake_.On(target, text);
    EXPECT_FALSE(GetAllVaults(*log_, session_, keysets_)) << text;
  }
  fake_.On("/api/v1/vaults", Write(vaults_));
  fake_.On("/api/v1/vault/V/items/overviews", R"({"items":[{"itemVersion":-1}]})");
  EXPECT_FALSE(ListMatchingItemsInVault(*log_, session_, "", "Vault", keysets_));
  fake_.On("/api/v1/account?attrs=me", R"({"uuid":"ACCOUNT"})");
  auto noMe = ListMatchingItemsInVault(*log_, session_, "", "Vault", keysets_);
  ASSERT_FALSE(noMe);
}

TEST_F(ItemActionsTest, AllVaultsPseudoVaultGathersTheOverviewsVaults) {
  AddVault({"A", "A"}, {{"I1", R"({"title":"1"})", "{}"}});
  AddVault({"B", "B"}, {{"I2", R"({"title":"2"})", "{}"}, {"I3", R"({"title":"3"})", "{}"}});
  // The overview lists B, the all-vaults UUID itself, then A. Items come back vault by vault in
  // that order, and the all-vaults entry contributes none.
  fake_.On("/api/v1/overview", R"({"vaults":[{"uuid":"B"},{"uuid":"FFFFFFFFFFFFFFFFFFFFFFFFFF"},{"uuid":"A"}]})");
  auto all = GetItemsInVault(*log_, session_, "FFFFFFFFFFFFFFFFFFFFFFFFFF");
  ASSERT_TRUE(all) << all.error().Text();
  std::vector<std::string> uuids;
  for (const auto& i : all->Items) uuids.push_back(i.UUID);
  EXPECT_EQ(uuids, (std::vector<std::string>{"I2", "I3", "I1"}));
}

TEST_F(ItemActionsTest, ItemDetailsAndTheWriteBack) {
  AddVault({"V", "Vault"}, {{"I", R"({"title":"t"})", R"({"password":"p"})"}}, 7);
  auto found = ListMatchingItemsInVault(*log_, session_, "t", "Vault", keysets_);
  ASSERT_TRUE(found) << found.error().Text();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_TRUE(found->front().Details.is_null());  // the overview list has no details
  // GetItemDetails fetches the single-item answer, which carries the details the overview list
  // lacks.
  auto full = GetItemDetails(*log_, session_, found->front(), keysets_);
  ASSERT_TRUE(full) << full.error().Text();
  EXPECT_EQ(json::Write(full->Details), R"({"password":"p"})");

  auto vault = GetVault(*log_, session_, keysets_, "V");
  ASSERT_TRUE(vault);
  full->Trashed = "Y";
  fake_.On("/api/v2/vault/V/7/items", R"({"contentVersion":8,"failedItems":{"I":104}})");
  auto answer = UpdateVaultItem(*log_, session_, *vault, *full);
  ASSERT_TRUE(answer) << answer.error().Text();
  EXPECT_EQ(answer->FailedItems.at("I"), 104);

  auto item = SentItem("/api/v2/vault/V/7/items");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->Trashed, "Y");
  EXPECT_EQ(item->ItemVersion, 3u);  // sent as read
  EXPECT_FALSE(item->UpdatedAt.IsZero());
  EXPECT_EQ(item->EncryptedBy, keys_["V"].KID());
  // The sent item is decrypted with the vault's key from keys_ to show that its details
  // round-trip.
  vault->Key = keys_["V"];
  auto back = local::DecryptVaultItem(*item, *vault);
  ASSERT_TRUE(back);
  EXPECT_EQ(json::Write(back->Details), R"({"password":"p"})");

  // An item that cannot be encrypted sends nothing.
  size_t before = fake_.Requests().size();
  // With no details the item cannot be encrypted, and the unchanged request count shows nothing
  // was sent.
  full->Details = nullptr;
  EXPECT_FALSE(UpdateVaultItem(*log_, session_, *vault, *full));
  EXPECT_EQ(fake_.Requests().size(), before);
}

TEST_F(ItemActionsTest, CreateVaultItemSendsANewItemOnlyWhenItIsComplete) {
  AddVault({"V", "Vault"}, {}, 4);
  auto vault = GetVault(*log_, session_, keysets_, "V");
  ASSERT_TRUE(vault) << vault.error().Text();
  fake_.On("/api/v2/vault/V/4/items", R"({"contentVersion":5,"updatedItems":{"X":1}})");

  // The same details in three spellings, each expected to reach the service as the same details
  // JSON.
  for (const char* details : {R"({"notesPlain":"n"})", "eyJub3Rlc1BsYWluIjoibiJ9IA==", "eyJub3Rlc1BsYWluIjoibiJ9IA"}) {
    SCOPED_TRACE(details);
    auto answer =
        CreateVaultItem(*log_, session_, *vault, "001", ToBytes(R"({"title":"T","ainfo":""})"), ToBytes(details));
    ASSERT_TRUE(answer) << answer.error().Text();
    EXPECT_EQ(answer->UpdatedItems.at("X"), 1u);
    auto item = SentItem("/api/v2/vault/V/4/items");
    ASSERT_TRUE(item);
    // A new item gets a 26-character UUID, version 0, an empty trashed flag, and equal nonzero
    // creation and update times.
    EXPECT_EQ(item->UUID.size(), 26u);
    EXPECT_EQ(item->TemplateUUID, "001");
    EXPECT_EQ(item->ItemVersion, 0u);
    EXPECT_EQ(item->Trashed, "");
    EXPECT_FALSE(item->CreatedAt.IsZero());
    EXPECT_EQ(item->CreatedAt, item->UpdatedAt);
    vault->Key = keys_["V"];
    auto back = local::DecryptVaultItem(*item, *vault);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(json::Write(back->Details), R"({"notesPlain":"n"})");
    EXPECT_EQ(json::Write(back->Overview), R"({"ainfo":"","title":"T"})");
  }
  const size_t before = fake_.Requests().size();
  // Details that are null, not an object or not JSON, and overviews that are cut off or not an
  // object, are each refused before any request is made.
  for (const auto& [details, overview] : std::vector<std::pair<std::string, std::string>>{
           {"null", "{}"}, {"[1]", "{}"}, {"not json", "{}"}, {"{}", "{"}, {"{}", "[]"}}) {
    SCOPED_TRACE(details + " " + overview);
    EXPECT_FALSE(CreateVaultItem(*log_, session_, *vault, "001", ToBytes(overview), ToBytes(details)));
  }
  EXPECT_EQ(fake_.Requests().size(), before) << "nothing sent for an incomplete item";
  EXPECT_EQ(CreateVaultItem(*log_, session_, *vault, "001", ToBytes("{}"), ToBytes("null")).error().Text(),
            "failed to encryptedOverviewAndDetails, item.Details is nil");
}

TEST_F(ItemActionsTest, AmbiguousMatchMessages) {
  StandardAccount();
  auto found = ListMatchingItemsInVault(*log_, session_, "shop", "", keysets_);
  ASSERT_TRUE(found);
  // Each message lists the matches in found's order, with the item's title and its vault's name.
  // The messages differ in the subcommand, and the document form says "document" instead of
  // "item".
  auto get = command::multipleGetItemMatchesErrorString(*log_, session_, keysets_, *found, "shop");
  ASSERT_TRUE(get) << get.error().Text();
  EXPECT_EQ(*get,
            "multiple items found with query \"shop\", please choose one of the following matches: \n"
            "\tfor the item Shop in vault Private, run `zu get item I1`\n"
            "\tfor the item shop in vault Work, run `zu get item I3`\n");
  auto del = command::multipleDeleteItemMatchesErrorString(*log_, session_, keysets_, *found, "shop");
  ASSERT_TRUE(del);
  EXPECT_NE(del->find("\tfor the item shop in vault Work, run `zu delete item I3`\n"), std::string::npos);
  auto totp = command::multipleGetTOTPMatchesErrorString(*log_, session_, keysets_, *found, "shop");
  ASSERT_TRUE(totp);
  EXPECT_NE(totp->find("run `zu get totp I1`\n"), std::string::npos);
  auto doc = command::multipleGetDocumentMatchesErrorString(*log_, session_, keysets_, *found, "shop");
  ASSERT_TRUE(doc);
  EXPECT_NE(doc->find("\tfor the document Shop in vault Private, run `zu get document I1`\n"), std::string::npos);

  (*found)[1].VaultUUID = "BROKEN";
  // Pointing the second match at the undecryptable vault makes building the message fail with that
  // vault's decryption error.
  auto failed = command::multipleGetItemMatchesErrorString(*log_, session_, keysets_, *found, "shop");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "Unable to decrypt vault with UUID BROKEN");
}

TEST_F(ItemActionsTest, AccountInformationAddresses) {
  fake_.On("/api/v1/account", R"({"uuid":"A","type":"X","extra":1})");
  fake_.On("/api/v1/account?attrs=groups,me", R"({"uuid":"A","groups":[{"uuid":"G","type":"R"}],"me":{"uuid":"M"}})");
  // With no attributes the request goes to /api/v1/account, and the unknown type "X" reads as
  // Unknown. The two attributes ask for the "?attrs=groups,me" target.
  auto plain = GetAccountInfo(*log_, session_, {});
  ASSERT_TRUE(plain) << plain.error().Text();
  EXPECT_EQ(plain->GetAccountType(), model::AccountType::Unknown);
  const model::AccountAttr attrs[] = {model::AccountAttr::kGroups, model::AccountAttr::kMe};
  auto both = GetAccountInfo(*log_, session_, attrs);
  ASSERT_TRUE(both) << both.error().Text();
  ASSERT_NE(both->FindGroupByType("R"), nullptr);
  EXPECT_EQ(both->FindGroupByType("R")->UUID, "G");
  // Group lookup by type is case-sensitive.
  EXPECT_EQ(both->FindGroupByType("r"), nullptr);
  ASSERT_TRUE(both->Me);
  EXPECT_EQ(both->Me->UUID, "M");
  // No answer is registered for the overview target, so the server's 404 surfaces as the error's
  // code.
  auto missing = GetAccountOverview(*log_, session_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Code(), 404);
}

}  // namespace
}  // namespace zu::server::action
