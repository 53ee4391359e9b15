// zu create user and zu confirm user (beta) against a running zu-service:
// the whole hand-over to a new member, the personal vault's names, and the
// messages of every state and failure.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "items_fixture.hpp"
#include "json/json.hpp"
#include "run.hpp"
#include "service_fixture.hpp"
#include "signed_in_fixture.hpp"

namespace zu::test {
namespace {

class ProvisionE2ETest : public SignedInTest {
 protected:
  static std::string Member(const std::string& out, const char* name) {
    std::string value;
    if (auto v = json::Parse(out)) (void)json::Get(*v, name, value);
    return value;
  }

  // `zu create user`, checked to succeed; the new user's UUID.
  std::string CreateUserOk(const std::string& email, const std::string& first, const std::string& last) {
    RunResult r = Zu({"create", "user", email, first, last});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Member(r.out, "email"), email);
    EXPECT_EQ(r.out.back(), '\n');
    return Member(r.out, "uuid");
  }

  // The new member sets up their own account: password and secret key.
  Service::Account SetUpMember(const std::string& email, const std::string& password = "member horse battery staple") {
    auto r = svc().Admin({"setup-provisioned-user", "--email", email, "--iterations", "300"}, password + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    Service::Account a;
    a.password = password;
    a.email = email;
    a.url = Member(r.out, "url");
    a.secretKey = Member(r.out, "secretKey");
    a.userUuid = Member(r.out, "userUuid");
    return a;
  }

  // Whether the signed-in user reaches a vault of that name (an empty one
  // reports that no item was found).
  bool HasVault(const std::string& name) {
    RunResult r = Zu({"list", "items", "--vault=" + name});
    return r.status == 0 || ErrorText(r) == "item with query \"\" not found";
  }
};

TEST_F(ProvisionE2ETest, NewMemberSignsInAndReadsPersonalAndTeamVaults) {
  NewAccount();
  CreateVault(svc(), owner(), "Team Shared",
              VaultOptions().Group("M:read").Items(R"([{"title":"Team Wiki","category":"login","username":"team"}])"));
  SignIn(owner());
  std::string uuid = CreateUserOk("ann@example.com", "Ann", "Jones");
  ASSERT_FALSE(uuid.empty());
  EXPECT_TRUE(HasVault("Ann Jones' Private Vault"));

  // Pending until the member has set up their own account.
  RunResult r = Zu({"confirm", "user", "ann@example.com"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "Confirming a pending user is currently unsupported.");

  Service::Account ann = SetUpMember("ann@example.com");
  EXPECT_EQ(ann.userUuid, uuid);
  r = Zu({"confirm", "user", "Ann Jones"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(HasVault("Ann Jones' Private Vault"));
  r = Zu({"confirm", "user", uuid});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "User is already in active state.");

  // The member's own personal vault, now named Private alone, takes items
  // opened with the member's own keys.
  AddItems(svc(), ann, "Private", R"([{"title":"Ann's bank","category":"login","username":"ann"}])");
  SignIn(ann);
  r = Zu({"list", "items"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Ann's bank"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Team Wiki"), std::string::npos) << r.out;
  EXPECT_EQ(Zu({"list", "items", "--vault=Private"}).status, 0);
  r = Zu({"get", "item", "Team Wiki"});
  EXPECT_EQ(r.status, 0) << r.err;

  // The hand-over is in the activity log.
  SignIn(owner());
  r = Zu({"list", "events", "0", "older"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* action : {"\"provision\"", "\"start-transfer\"", "\"setup\"", "\"complete-transfer\""}) {
    EXPECT_NE(r.out.find(action), std::string::npos) << action;
  }
}

TEST_F(ProvisionE2ETest, PersonalVaultNamesByAccountTypeAndLastName) {
  NewAccount("B");
  SignIn(owner());
  CreateUserOk("jones@example.com", "Ann", "Jones");
  CreateUserOk("smith@example.com", "Ann", "Smith");
  CreateUserOk("caps@example.com", "Ann", "JONES");
  EXPECT_TRUE(HasVault("Ann Jones' Private Vault"));
  EXPECT_TRUE(HasVault("Ann Smith's Private Vault"));
  EXPECT_TRUE(HasVault("Ann JONES's Private Vault"));
}

TEST_F(ProvisionE2ETest, FamilyAccountsUsePersonal) {
  NewAccount("F");
  SignIn(owner());
  CreateUserOk("ann@example.com", "Ann", "Jones");
  EXPECT_TRUE(HasVault("Ann Jones' Personal Vault"));
  SetUpMember("ann@example.com");
  RunResult r = Zu({"confirm", "user", "ann@example.com"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ProvisionE2ETest, ArgumentsAreSentAsTyped) {
  NewAccount();
  SignIn(owner());
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: created with the three first arguments
  };
  const std::vector<Case> cases = {
      {{}, "Missing argument: <emailaddress>"},
      {{"a@example.com"}, "Missing argument: <firstname>"},
      {{"a@example.com", "Ann"}, "Missing argument: <lastname>"},
      {{"Jones", "Ann", "b@example.com"}, ""},        // the wrong order is not noticed
      {{"--vault=x", "c@example.com", "Cy"}, ""},     // a flag counts as an argument
      {{"d@example.com", "Di", "Doe", "extra"}, ""},  // further arguments are ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    std::vector<std::string> args{"create", "user"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Zu(args);
    if (!c.error.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(ErrorText(r), c.error);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Member(r.out, "email"), c.args[0]);
    EXPECT_EQ(Member(r.out, "firstName"), c.args[1]);
    EXPECT_EQ(Member(r.out, "lastName"), c.args[2]);
    EXPECT_EQ(Member(r.out, "state"), "P");
  }
}

TEST_F(ProvisionE2ETest, ConfirmMessagesByState) {
  NewAccount();
  auto bob = CreateUser(svc(), owner(), "bob@example.com");
  SignIn(owner());
  struct Case {
    std::string state;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"A", "User is already in active state."},
      {"P", "Confirming a pending user is currently unsupported."},
      {"2", "Completing the recovery for a user is currently unsupported."},
      {"S", "User is not in a state that can be confirmed."},
      {"44", "User is not in a state that can be confirmed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    svc().AdminOk({"set-user-state", "--email", bob.email, "--state", c.state});
    RunResult r = Zu({"confirm", "user", bob.email, "--ignored=flag"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ErrorText(r), c.error);
  }

  RunResult r = Zu({"confirm", "user"});
  EXPECT_EQ(ErrorText(r), "Missing argument: <user>");
  r = Zu({"confirm", "user", "nobody@example.com"});
  EXPECT_EQ(ErrorText(r), "User nobody@example.com not found.");

  // A user the account lists in state "4" whom the service then no longer finds.
  svc().AdminOk({"set-user-state", "--email", bob.email, "--state", "4"});
  svc().AdminOk({"set-fault", "--method", "GET", "--path", "/api/v1/user/*", "--status", "404"});
  r = Zu({"confirm", "user", bob.email});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "Provided user is nil");

  // An active user is fetched first: the fetch's error is what is reported.
  svc().AdminOk({"set-user-state", "--email", bob.email, "--state", "A"});
  svc().AdminOk({"clear-faults"});
  svc().AdminOk({"set-fault", "--method", "GET", "--path", "/api/v1/user/*", "--status", "500"});
  r = Zu({"confirm", "user", bob.email});
  EXPECT_EQ(r.status, 500 & 0xFF);
  EXPECT_EQ(ErrorText(r).substr(0, 5), "500: ");
}

TEST_F(ProvisionE2ETest, OnlyTheProvisioningAdministratorCanComplete) {
  NewAccount();
  auto second = CreateUser(svc(), owner(), "second@example.com");
  AddToGroup(svc(), owner(), "O", second.email);
  SignIn(owner());
  std::string uuid = CreateUserOk("ann@example.com", "Ann", "Jones");
  SetUpMember("ann@example.com");

  SignIn(second);
  RunResult r = Zu({"confirm", "user", "ann@example.com"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "Unable to get personal vault for user " + uuid);

  // Nothing changed: the administrator who provisioned the user still can.
  SignIn(owner());
  r = Zu({"confirm", "user", "ann@example.com"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// When the service lists no keys to hand over, the completion sends two empty
// lists; this service then refuses it, since it still holds prepared keys.
TEST_F(ProvisionE2ETest, CompletionWithNothingListedSendsEmptyLists) {
  NewAccount();
  SignIn(owner());
  CreateUserOk("ann@example.com", "Ann", "Jones");
  SetUpMember("ann@example.com");
  auto keys = json::Parse(svc().AdminOk({"transfer-keys", "--email", "ann@example.com"}));
  ASSERT_TRUE(keys);
  const json::Value* vault_keys = json::Find(*keys, "vaultKeys");
  ASSERT_TRUE(vault_keys != nullptr && vault_keys->size() == 1u);
  std::string vault_uuid;
  (void)json::Get((*vault_keys)[0], "vaultUuid", vault_uuid);
  json::Value empty = *keys;
  empty["vaultKeys"] = json::Value::array();
  empty["groupKeysets"] = json::Value::array();
  svc().AdminOk({"set-fault", "--method", "GET", "--path", "/api/v1/provision/user/*/keys", "--status", "200", "--body",
                 json::Write(empty), "--encrypt"});
  RunResult r = Zu({"confirm", "user", "ann@example.com"});
  EXPECT_EQ(r.status, 400 & 0xFF);
  EXPECT_EQ(ErrorText(r), "400: Vault key " + vault_uuid + " was not handed over.");

  svc().AdminOk({"clear-faults"});
  r = Zu({"confirm", "user", "ann@example.com"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ProvisionE2ETest, NothingIsCreatedWhenPreparingFails) {
  NewAccount();
  SignIn(owner());
  svc().AdminOk({"set-fault", "--method", "GET", "--path", "/api/v1/group/*", "--status", "404"});
  RunResult r = Zu({"create", "user", "ann@example.com", "Ann", "Jones"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "Unable to find Recovery group");
  EXPECT_EQ(r.out, "");
  svc().AdminOk({"clear-faults"});
  CreateUserOk("ann@example.com", "Ann", "Jones");  // the address is still free

  // A refused start leaves the created user in place and reports the refusal.
  svc().AdminOk({"set-fault", "--method", "PUT", "--path", "/api/v1/provision/user/*/start", "--status", "409"});
  r = Zu({"create", "user", "bob@example.com", "Bob", "Brown"});
  EXPECT_EQ(r.status, 409 & 0xFF);
  EXPECT_EQ(r.out, "");
  svc().AdminOk({"clear-faults"});
  r = Zu({"create", "user", "bob@example.com", "Bob", "Brown"});
  EXPECT_EQ(r.status, 409 & 0xFF);
  EXPECT_EQ(ErrorText(r), "409: A user with this e-mail address exists already.");
}

TEST_F(ProvisionE2ETest, CommandsNeedTheBetaSwitch) {
  NewAccount();
  SignIn(owner());
  RunResult r = RunZu({"confirm", "user", "x"}, {{"ZU_SESSION_" + shorthand(), token()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("usage: zu [--version]"), std::string::npos);
}

}  // namespace
}  // namespace zu::test
