// zu get item, list items, delete item and get account against a running
// zu-service, with vaults and items keyed by the service's admin commands.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "items_fixture.hpp"
#include "json/json.hpp"
#include "run.hpp"
#include "service_fixture.hpp"
#include "signed_in_fixture.hpp"

namespace zu::test {
namespace {

class ItemsE2ETest : public SignedInTest {
 protected:
  // The logged error's text with the final line feed kept: a message that
  // ends in one gets no second one from the logger.
  static std::string FullErrorText(const RunResult& r) {
    size_t at = r.err.find("(ERROR) ");
    return at == std::string::npos ? "" : r.err.substr(at + 8);
  }

  static std::string Title(const json::Value& item) {
    const json::Value* overview = json::Find(item, "overview");
    std::string title;
    if (overview != nullptr) (void)json::Get(*overview, "title", title);
    return title;
  }

  static std::multiset<std::string> Titles(const json::Value& list) {
    std::multiset<std::string> out;
    for (const auto& item : list) out.insert(Title(item));
    return out;
  }
};

TEST_F(ItemsE2ETest, GetItemByUUIDTitleAinfoAndRegistrableDomain) {
  auto work = CreateVault(svc(), owner_, "Work", VaultOptions().Items(R"([
    {"title":"Shop","category":"login","username":"alice","password":"pw1",
     "urls":["https://shop.example.co.uk:8080/login"]},
    {"title":"Url only","category":"login","username":"carol","overview":{"url":"https://urlonly.example.org/"}},
    {"title":"Notes","category":"note","notes":"some text"}])"));
  ASSERT_EQ(work.items.size(), 3u);
  SignIn(owner_);

  struct Case {
    std::string query;
    std::string title;  // empty: not found
  };
  const std::vector<Case> cases = {
      {work.items[0], "Shop"},
      {"shop", "Shop"},
      {"SHOP", "Shop"},
      {"Alice@Shop", "Shop"},
      {"example.co.uk", "Shop"},
      {"alice@example.co.uk", "Shop"},
      {"Example.co.uk", ""},         // the domain comparison keeps letter case
      {"shop.example.co.uk", ""},    // the registrable domain, not the host
      {"urlonly.example.org", ""},   // "url" alone is not consulted
      {"example.org", ""},
      {"notes", "Notes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    RunResult r = Zu({"get", "item", c.query});
    if (c.title.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(ErrorText(r), "item " + c.query + " not found");
      EXPECT_EQ(r.out, "");
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);  // compact: one line
    json::Value item = Json(r);
    EXPECT_EQ(Title(item), c.title);
    std::string vault;
    (void)json::Get(item, "vaultUuid", vault);
    EXPECT_EQ(vault, work.uuid);
  }

  // The full item carries its details.
  json::Value shop = Json(Zu({"get", "item", "Shop"}));
  ASSERT_NE(json::Find(shop, "details"), nullptr);
  EXPECT_NE(json::Write(*json::Find(shop, "details")).find("pw1"), std::string::npos);
}

TEST_F(ItemsE2ETest, VaultQueries) {
  auto bob = CreateUser(svc(), owner_, "bob@example.com");
  auto work = CreateVault(svc(), owner_, "Work", VaultOptions().Items(R"([{"title":"Desk","category":"password"}])"));
  CreateVault(svc(), owner_, "work", VaultOptions().Items(R"([{"title":"Chair","category":"password"}])"));
  CreateVault(svc(), owner_, "Empty");
  // Bob reaches "Locked" without the read bit, and "Open" with it.
  CreateVault(svc(), owner_, "Locked",
              VaultOptions().User(bob.email + ":no-read").Items(R"([{"title":"Secret","category":"password"}])"));
  CreateVault(svc(), owner_, "Open", VaultOptions().User(bob.email).Items(R"([{"title":"Secret","category":"password"}])"));
  SignIn(owner_);

  RunResult r = Zu({"get", "item", "Desk", "--vault=" + work.uuid});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Title(Json(r)), "Desk");

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"get", "item", "Desk", "--vault=WORK"}, "2 vaults found with query \"WORK\", please reference by UUID"},
      {{"list", "items", "--vault=work"}, "2 vaults found with query \"work\", please reference by UUID"},
      {{"get", "item", "Desk", "--vault=Nowhere"}, "vault Nowhere not found"},
      {{"get", "item", "Chair", "--vault=" + work.uuid}, "item with query \"Chair\" not found"},
      {{"list", "items", "--vault=Empty"}, "item with query \"\" not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2]);
    RunResult e = Zu(c.args);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(ErrorText(e), c.message);
    EXPECT_EQ(e.out, "");
  }

  // Bob: the unreadable vault is skipped by the all-vaults search and named
  // when asked for.
  SignIn(bob);
  r = Zu({"get", "item", "Secret"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Title(Json(r)), "Secret");
  r = Zu({"get", "item", "Secret", "--vault=Locked"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "User does not have read access to vault Locked");
  r = Zu({"list", "items"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Titles(Json(r)), (std::multiset<std::string>{"Secret"}));
}

TEST_F(ItemsE2ETest, AmbiguousMatchesListEveryCandidate) {
  auto a = CreateVault(svc(), owner_, "Alpha", VaultOptions().Items(R"([{"title":"Mail","category":"password"}])"));
  auto b = CreateVault(svc(), owner_, "Beta", VaultOptions().Items(R"([{"title":"mail","category":"password"}])"));
  SignIn(owner_);

  // Vaults are searched in the order the service lists them (creation order).
  const std::string head = "multiple items found with query \"MAIL\", please choose one of the following matches: \n";
  RunResult r = Zu({"get", "item", "MAIL"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(FullErrorText(r), head + "\tfor the item Mail in vault Alpha, run `zu get item " + a.items[0] + "`\n" +
                              "\tfor the item mail in vault Beta, run `zu get item " + b.items[0] + "`\n");
  r = Zu({"delete", "item", "MAIL"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(FullErrorText(r), head + "\tfor the item Mail in vault Alpha, run `zu delete item " + a.items[0] + "`\n" +
                              "\tfor the item mail in vault Beta, run `zu delete item " + b.items[0] + "`\n");
  // Nothing was trashed.
  EXPECT_EQ(Json(Zu({"list", "items"})).size(), 2u);
}

TEST_F(ItemsE2ETest, TrashAndListing) {
  CreateVault(svc(), owner_, "Home", VaultOptions().Items(R"([
    {"title":"Kept","category":"password"},
    {"title":"Binned","category":"password","trashed":true},
    {"title":"Unmarked","category":"password","trashed":""},
    {"title":"Fish & Chips <shop>","category":"note"}])"));
  auto bin = CreateVault(svc(), owner_, "Bin", VaultOptions().Items(R"([{"title":"Gone","category":"note","trashed":true}])"));
  SignIn(owner_);

  // get item: only "N" counts unless the Trash is included.
  for (const std::string q : {"Binned", "Unmarked"}) {
    SCOPED_TRACE(q);
    RunResult r = Zu({"get", "item", q});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ErrorText(r), "item with query \"" + q + "\" not found");
    r = Zu({"get", "item", q, "--include-trash"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Title(Json(r)), q);
  }

  // list items: only "Y" is dropped; the flag counts whatever its value.
  RunResult r = Zu({"list", "items"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Titles(Json(r)), (std::multiset<std::string>{"Kept", "Unmarked", "Fish & Chips <shop>"}));
  EXPECT_NE(r.out.find("Fish \\u0026 Chips \\u003cshop\\u003e"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('&'), std::string::npos);
  for (const auto* flag : {"--include-trash", "--include-trash=no"}) {
    r = Zu({"list", "items", flag});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Json(r).size(), 5u);
  }
  // A list shows overviews only.
  for (const auto& item : Json(r)) EXPECT_EQ(json::Find(item, "details"), nullptr);

  r = Zu({"list", "items", "--vault=" + bin.uuid});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
  r = Zu({"list", "items", "--vault=Home"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Json(r).size(), 3u);
}

TEST_F(ItemsE2ETest, DeleteItemMovesItToTheTrashOnce) {
  auto v = CreateVault(svc(), owner_, "Home", VaultOptions().Items(R"([{"title":"Old","category":"password"},
    {"title":"Other","category":"password"}])"));
  SignIn(owner_);

  RunResult r = Zu({"delete", "item", "Old"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  r = Zu({"get", "item", v.items[0], "--include-trash"});
  ASSERT_EQ(r.status, 0) << r.err;
  json::Value item = Json(r);
  std::string trashed;
  int64_t version = 0;
  (void)json::Get(item, "trashed", trashed);
  (void)json::Get(item, "itemVersion", version);
  EXPECT_EQ(trashed, "Y");
  EXPECT_EQ(version, 2);
  EXPECT_EQ(Titles(Json(Zu({"list", "items"}))), (std::multiset<std::string>{"Other"}));

  // Already in the Trash: nothing is sent (a write would raise the version).
  r = Zu({"delete", "item", v.items[0]});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  json::Value again = Json(Zu({"get", "item", v.items[0], "--include-trash"}));
  (void)json::Get(again, "itemVersion", version);
  EXPECT_EQ(version, 2);

  // Missing argument.
  r = Zu({"delete", "item"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "Missing argument: <item>");
  r = Zu({"get", "item"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "Missing argument: <item>");
}

TEST_F(ItemsE2ETest, DeleteItemRefusedAsStaleReportsTheCode) {
  auto v = CreateVault(svc(), owner_, "Home", VaultOptions().Items(R"([{"title":"Old","category":"password"}])"));
  SignIn(owner_);
  // The service answers the write as a concurrent change would make it.
  svc().AdminOk({"set-fault", "--method", "PATCH", "--path", "/api/v2/vault/*", "--status", "200", "--count", "1",
                 "--encrypt", "--body", R"({"contentVersion":9,"failedItems":{")" + v.items[0] + R"(":104}})"});
  RunResult r = Zu({"delete", "item", "Old"});
  EXPECT_EQ(r.status, 104);
  EXPECT_EQ(ErrorText(r), "104: Incorrect version value. The item has an incorrect itemVersion value.");
  EXPECT_EQ(r.out, "");
  // Nothing was stored.
  RunResult still = Zu({"get", "item", "Old"});
  ASSERT_EQ(still.status, 0) << still.err;
  std::string trashed;
  (void)json::Get(Json(still), "trashed", trashed);
  EXPECT_EQ(trashed, "N");
}

TEST_F(ItemsE2ETest, UndecryptableOrMalformedAnswersFailCleanly) {
  CreateVault(svc(), owner_, "Home", VaultOptions().Items(R"([{"title":"One","category":"password"}])"));
  SignIn(owner_);
  // A plain (unencrypted) answer where an encrypted one is due, and a
  // server error: each ends the run with an error, never a crash.
  svc().AdminOk({"set-fault", "--method", "GET", "--path", "/api/v1/vault/*/items/overviews", "--status", "200",
                 "--count", "1", "--body", R"({"items":[1,2,3]})"});
  RunResult r = Zu({"list", "items"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(ErrorText(r).empty());
  EXPECT_EQ(r.out, "");
  svc().AdminOk({"set-fault", "--method", "GET", "--path", "/api/v1/vault/*/items/overviews", "--status", "200",
                 "--count", "1", "--encrypt", "--body", R"({"contentVersion":1,"items":[{"uuid":7}]})"});
  r = Zu({"list", "items"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(ErrorText(r).empty());
  EXPECT_EQ(r.out, "");
  svc().AdminOk({"set-fault", "--method", "GET", "--path", "/api/v1/vault/*/items/overviews", "--status", "500",
                 "--count", "1", "--body", R"({"errorCode":103,"errorMessage":"x"})"});
  r = Zu({"get", "item", "One"});
  EXPECT_EQ(r.status, 500 & 0xff);  // the status is the code; the shell sees its low byte
  EXPECT_EQ(ErrorText(r), "500: x");
  EXPECT_EQ(r.out, "");
  // The service is as it was.
  EXPECT_EQ(Zu({"get", "item", "One"}).status, 0);

  // Items are written to the output as they are decrypted: when a later
  // vault's list fails, what was written for the earlier ones is not printed.
  auto later =
      CreateVault(svc(), owner_, "Later", VaultOptions().Items(R"([{"title":"Two","category":"password"}])"));
  svc().AdminOk({"set-fault", "--method", "GET", "--path", "/api/v1/vault/" + later.uuid + "/items/overviews",
                 "--status", "200", "--count", "1", "--encrypt", "--body",
                 R"({"contentVersion":1,"items":[{"uuid":"x","encOverview":{"kid":"nokey","enc":"A256GCM","data":"AA"}}]})"});
  r = Zu({"list", "items"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(ErrorText(r).find("KID nokey"), std::string::npos) << ErrorText(r);  // the later vault's item
  EXPECT_EQ(r.out, "");
}

TEST_F(ItemsE2ETest, ListsFollowChangesMadeElsewhere) {
  CreateVault(svc(), owner_, "Home", VaultOptions().Items(R"([{"title":"One","category":"password"}])"));
  SignIn(owner_);
  RunResult r = Zu({"list", "items"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Json(r).size(), 1u);
  // Items added by the service's own command, then one moved to the Trash by
  // the client: each list shows the vault as it is now.
  AddItems(svc(), owner_, "Home", R"([{"title":"Two","category":"password"}])");
  r = Zu({"list", "items"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Json(r).size(), 2u);
  ASSERT_EQ(Zu({"delete", "item", "One"}).status, 0);
  r = Zu({"list", "items"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Json(r).size(), 1u);
  std::string title;
  (void)json::Get(Json(r)[0]["overview"], "title", title);
  EXPECT_EQ(title, "Two");
}

TEST_F(ItemsE2ETest, GetAccount) {
  SignIn(owner_);
  RunResult r = Zu({"get", "account", "ignored", "--flag"});
  ASSERT_EQ(r.status, 0) << r.err;
  json::Value info = Json(r);
  ASSERT_TRUE(info.is_object());
  // Members always written, in order; the lists and "me" were not asked for.
  const std::vector<std::string> names = {"uuid", "type", "state", "createdAt", "name", "attrVersion",
                                          "userVersion", "language", "avatar", "baseAvatarURL",
                                          "baseAttachmentURL"};
  EXPECT_EQ(info.size(), names.size()) << r.out;
  size_t last = 0;
  for (const auto& n : names) {
    size_t at = r.out.find("\"" + n + "\":");
    ASSERT_NE(at, std::string::npos) << n;
    EXPECT_GE(at, last) << n;
    last = at;
  }
  std::string uuid, type;
  (void)json::Get(info, "uuid", uuid);
  (void)json::Get(info, "type", type);
  EXPECT_EQ(uuid, owner_.accountUuid);
  EXPECT_EQ(type, "B");

  r = RunZu({"get", "account"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "You are not currently signed in. Please run `zu signin --help` for instructions");
}

}  // namespace
}  // namespace zu::test
