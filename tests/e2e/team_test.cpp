// The administration commands against a running zu-service: users, groups,
// vaults and access, as an administrator and a team member run them.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api_client.hpp"
#include "items_fixture.hpp"
#include "json/json.hpp"
#include "run.hpp"
#include "service_fixture.hpp"

namespace zu::test {
namespace {

// Drives the zu command-line client against a locally started service to check user, group, vault
// and access administration end to end. The TeamE2ETest fixture starts the service, creates an
// owner account and a second user, and signs the owner in, so every test begins with one
// administrator session and one ordinary member. Helpers run zu as a given session, parse its JSON
// output, pull the logged error text, and read the account's activity log through the service's
// admin tool. Most tests compare exit status, standard output, the error line and that log to show
// what a command changed.
constexpr int kForbidden = 403 & 0xFF;
// The tests expect zu to exit with the service's HTTP status, and an exit status keeps only the
// low eight bits: 403 & 0xFF is 147, 404 & 0xFF is 148, 401 & 0xFF is 145.
constexpr int kNotFound = 404 & 0xFF;
constexpr int kUnauthorized = 401 & 0xFF;

// Each test gets a fresh temporary home, a fresh service and fresh accounts, so no test sees
// another's groups, vaults or events.
class TeamE2ETest : public TempHomeTest {
 protected:
  // The base SetUp runs first so the temporary home exists before the service and sign-in write
  // into it; port 0 lets the system pick a free port.
  void SetUp() override {
    TempHomeTest::SetUp();
    service_.emplace(std::vector<std::string>{"127.0.0.1:0"});
    owner_ = service_->CreateAccount();
    member_ = CreateUser(*service_, owner_, "member@example.com");
    owner_token_ = SignIn(owner_);
  }
  void TearDown() override {
    // The service is destroyed before the base TearDown so it stops while the temporary home still
    // exists.
    service_.reset();
    TempHomeTest::TearDown();
  }

  // Signs `who` in on this device; users of one account share its address,
  // so each gets its own shorthand.
  std::string SignIn(const Service::Account& who) {
    RunResult r = RunZu({"signin", who.url, who.email, who.secretKey, who.password, "--output=raw",
                         "--shorthand=" + who.email.substr(0, who.email.find('@'))});
    EXPECT_EQ(r.status, 0) << r.err;
    // Raw output starts with the session token; only its first 43 characters are kept, and shorter
    // output comes back whole.
    return r.out.substr(0, 43);
  }

  // Appends the session flag after the caller's arguments, so each command runs as whoever holds
  // that token.
  RunResult As(const std::string& token, std::vector<std::string> args) {
    args.push_back("--session=" + token);
    return RunZu(args);
  }
  // Runs zu as the account's owner, an administrator.
  RunResult Zu(std::vector<std::string> args) { return As(owner_token_, std::move(args)); }
  // As Zu, and the command must succeed.
  std::string ZuOk(std::vector<std::string> args) {
    RunResult r = Zu(args);
    // On failure, the message names the command by its first two arguments so a table-driven test
    // shows which call broke.
    EXPECT_EQ(r.status, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": " << r.err;
    return r.out;
  }

  // The logged error's text without the "[LOG] date time (ERROR) " prefix.
  static std::string ErrorText(const RunResult& r) {
    // Everything after "(ERROR) " (8 characters) is the message: "... (ERROR) item X not found\n"
    // gives "item X not found". Without that marker the result is empty.
    size_t at = r.err.find("(ERROR) ");
    if (at == std::string::npos) return "";
    std::string text = r.err.substr(at + 8);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // A parse failure is recorded as a test failure and yields a default Value, so callers keep
  // going and their later checks fail.
  static json::Value Json(const std::string& text) {
    auto v = json::Parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::Value();
  }
  // Yields an empty string when the value is not an object or lacks the field, so checks on
  // missing fields fail by comparison, not by crashing.
  static std::string Str(const json::Value& v, const char* name) {
    std::string s;
    if (v.is_object()) (void)json::Get(v, name, s);
    return s;
  }

  // The names (or another member) of the records of a JSON list.
  static std::vector<std::string> Members(const json::Value& list, const char* name) {
    std::vector<std::string> out;
    if (list.is_array()) {
      for (const auto& e : list) out.push_back(Str(e, name));
    }
    return out;
  }

  std::vector<std::string> GroupNames() { return Members(Json(ZuOk({"list", "groups"})), "name"); }
  std::vector<std::string> VaultNames() { return Members(Json(ZuOk({"list", "vaults"})), "name"); }

  // The account's activity log: "action objectType" of each event.
  std::vector<std::string> Events() {
    // Read through the service's admin tool, not zu, so the log is seen the same way whatever the
    // client's session may do.
    auto list = Json(service_->AdminOk({"list-events", "--account-of", owner_.email}));
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(Str(e, "action") + " " + Str(e, "objectType"));
    return out;
  }

  // The group's UUID by name, from list groups.
  std::string GroupUuid(const std::string& name) {
    for (const auto& g : Json(ZuOk({"list", "groups"})))
      if (Str(g, "name") == name) return Str(g, "uuid");
    return "";
  }

  Service& svc() { return *service_; }

  // Held in an optional so SetUp can construct it after the temporary home exists and TearDown can
  // destroy it early.
  std::optional<Service> service_;
  Service::Account owner_;
  Service::Account member_;
  std::string owner_token_;
};

// An administrator shares a vault with a new team member directly and
// through a group; the member reads it with zu; `remove` takes both away.
TEST_F(TeamE2ETest, TeamStoryGrantReadAndRevoke) {
  // The new vault's JSON is checked for name, type and a 26-character UUID, which is used later to
  // remove access by UUID.
  auto vault = Json(ZuOk({"create", "vault", "Team Vault"}));
  EXPECT_EQ(Str(vault, "name"), "Team Vault");
  EXPECT_EQ(Str(vault, "type"), "U");
  const std::string vaultUuid = Str(vault, "uuid");
  ASSERT_EQ(vaultUuid.size(), 26u);
  AddItems(svc(), owner_, "Team Vault",
           R"([{"title":"Deploy key","category":"login","username":"deploy","password":"s3cret"}])");

  auto group = Json(ZuOk({"create", "group", "Team", "--description=The team"}));
  EXPECT_EQ(Str(group, "name"), "Team");
  EXPECT_EQ(Str(group, "desc"), "The team");
  // The creator is the group's only member, with role "A", and the group carries a public key and
  // a keyset encrypted by someone.
  ASSERT_NE(json::Find(group, "pubKey"), nullptr);
  const json::Value* memberships = json::Find(group, "memberships");
  ASSERT_TRUE(memberships != nullptr && memberships->size() == 1);
  EXPECT_EQ(Str((*memberships)[0], "memberUuid"), owner_.userUuid);
  EXPECT_EQ(Str((*memberships)[0], "role"), "A");
  EXPECT_FALSE(Str(*json::Find(group, "recoverableKeyset"), "encryptedBy").empty());

  // A vault shared with the group (its keyset as the creator's copy unwraps it).
  CreateVault(svc(), owner_, "Group Vault",
              VaultOptions().Group("Team:read").Items(R"([{"title":"Group note","category":"note","notes":"hi"}])"));

  // Both commands print nothing. The second names the vault in lower case, so vault lookup ignores
  // case.
  EXPECT_EQ(ZuOk({"add", member_.email, "Team"}), "");
  EXPECT_EQ(ZuOk({"add", member_.email, "team vault"}), "");

  // The member signs in only after both grants, and the same session is reused after each
  // revocation to show access ends without a new sign-in.
  const std::string memberToken = SignIn(member_);
  RunResult list = As(memberToken, {"list", "items", "--vault=Team Vault"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("Deploy key"), std::string::npos);
  RunResult item = As(memberToken, {"get", "item", "Deploy key"});
  ASSERT_EQ(item.status, 0) << item.err;
  EXPECT_NE(item.out.find("s3cret"), std::string::npos);
  RunResult note = As(memberToken, {"get", "item", "Group note"});
  ASSERT_EQ(note.status, 0) << note.err;

  // After direct access is removed the item lookup fails with status 1 and no output; the group
  // vault stays readable until the group membership goes too.
  EXPECT_EQ(ZuOk({"remove", member_.email, vaultUuid}), "");
  item = As(memberToken, {"get", "item", "Deploy key"});
  EXPECT_EQ(item.status, 1);
  EXPECT_EQ(ErrorText(item), "item Deploy key not found");
  EXPECT_EQ(item.out, "");

  EXPECT_EQ(ZuOk({"remove", member_.email, "Team"}), "");
  note = As(memberToken, {"get", "item", "Group note"});
  EXPECT_EQ(note.status, 1);
  // With the membership also gone the member sees no vaults at all.
  EXPECT_EQ(As(memberToken, {"list", "vaults"}).out, "[]\n");

  // One event per change in the order the test makes them; the group's creation is followed by a
  // join before the group vault is created.
  const std::vector<std::string> expected = {"create vault", "create group", "join group",   "create vault",
                                             "join group",   "grant vault",  "revoke vault", "leave group"};
  std::vector<std::string> events = Events();
  // Items added with the vaults log their own events; dropping those keeps the expected list to
  // access changes.
  std::erase_if(events, [](const std::string& e) { return e.ends_with(" item"); });
  EXPECT_EQ(events, expected);
}

// A team member without the permissions: every change is refused with the
// service's status and leaves everything as it was.
TEST_F(TeamE2ETest, RefusedChangesChangeNothing) {
  // The group, the vault and the snapshots are made before the member signs in, so every later
  // difference comes from the member's commands.
  ZuOk({"create", "group", "Team"});
  ZuOk({"create", "vault", "Owned"});
  const auto groupsBefore = GroupNames();
  const auto eventsBefore = Events();
  const std::string token = SignIn(member_);

  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"suspend", owner_.email}, kForbidden},   {{"edit", "user", owner_.email, "--firstname=Mallory"}, kForbidden},
      {{"create", "group", "Mine"}, kForbidden}, {{"edit", "group", "Team", "--name=Ours"}, kForbidden},
      {{"delete", "group", "Team"}, kForbidden}, {{"create", "vault", "Mine"}, kForbidden},
  };
  // Every refused case must exit 147, the 403 status, and log a permissions message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunResult r = As(token, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(ErrorText(r).find("You do not have the"), std::string::npos) << r.err;
  }
  // The member cannot reach the owner's vault, so cannot grant it either.
  RunResult grant = As(token, {"add", member_.email, "Owned"});
  EXPECT_EQ(grant.status, 1);
  EXPECT_EQ(ErrorText(grant), "No vault or group found with query Owned");

  // Groups, events and the owner's state and first name all match what they were before any
  // refused command.
  EXPECT_EQ(GroupNames(), groupsBefore);
  EXPECT_EQ(Events(), eventsBefore);
  auto owner = Json(ZuOk({"get", "user", owner_.email}));
  EXPECT_EQ(Str(owner, "state"), "A");
  EXPECT_EQ(Str(owner, "firstName"), "Olivia");
}

TEST_F(TeamE2ETest, GetAndListUsers) {
  struct Case {
    std::vector<std::string> args;
    std::string email;  // empty: an error
    std::string error;
  };
  // A case with an empty email expects status 1, the given error and no output; otherwise the
  // returned user must have that email.
  const std::vector<Case> cases = {
      {{member_.email}, member_.email, ""},
      {{"MEMBER@example.com"}, "", "User MEMBER@example.com not found."},  // e-mail compared exactly
      {{"second user"}, member_.email, ""},                                // full name under case folding
      {{"Second", "User"}, "", "User Second not found."},                  // the first argument alone
      {{member_.userUuid}, member_.email, ""},
      {{}, "", "Missing argument: <user>"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"get", "user"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(args.size() > 2 ? args[2] : "(none)");
    RunResult r = Zu(args);
    if (c.email.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(ErrorText(r), c.error);
      EXPECT_EQ(r.out, "");
    } else {
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(Str(Json(r.out), "email"), c.email);
      // JSON output ends in a newline.
      EXPECT_EQ(r.out.back(), '\n');
    }
  }

  // --me needs no argument and leaves the vault access entries out.
  ZuOk({"create", "vault", "Mine"});
  // --me resolves to the signed-in owner; its answer has memberships but no vaultAccess field.
  auto me = Json(ZuOk({"get", "user", "--me"}));
  EXPECT_EQ(Str(me, "uuid"), owner_.userUuid);
  EXPECT_EQ(json::Find(me, "vaultAccess"), nullptr);
  EXPECT_NE(json::Find(me, "memberships"), nullptr);

  // --me --publickey prints the same as naming the owner, and --fingerprint prints the key's
  // fingerprint field plus a newline.
  const std::string key = ZuOk({"get", "user", "--me", "--publickey"});
  EXPECT_EQ(key, ZuOk({"get", "user", owner_.email, "--publickey"}));
  auto keyJson = Json(key);
  ASSERT_NE(json::Find(keyJson, "pubKey"), nullptr);
  const std::string fingerprint = ZuOk({"get", "user", owner_.email, "--fingerprint"});
  EXPECT_EQ(Str(keyJson, "fingerprint") + "\n", fingerprint);
  // 8 * 6 + 7 + 1 is 56 characters, the last one the newline.
  EXPECT_EQ(fingerprint.size(), 8u * 6u + 7u + 1u);
  RunResult both = Zu({"get", "user", owner_.email, "--publickey", "--fingerprint"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(ErrorText(both), "Only one of --publickey or --fingerprint can be used at once");

  auto users = Json(ZuOk({"list", "users"}));
  // Users are listed owner first, then the member, both in state "A".
  EXPECT_EQ(Members(users, "email"), (std::vector<std::string>{owner_.email, member_.email}));
  EXPECT_EQ(Members(users, "state"), (std::vector<std::string>{"A", "A"}));
}

TEST_F(TeamE2ETest, SuspendReactivateDeleteAndRename) {
  // Deleting an active user is refused, and the message gives the suspend command to run first.
  RunResult early = Zu({"delete", "user", member_.email});
  EXPECT_EQ(early.status, 1);
  EXPECT_EQ(ErrorText(early),
            "User must be in suspended state to be deleted. Run `zu suspend " + member_.email + "` and try again");

  const std::string memberToken = SignIn(member_);
  // The member is suspended by full name; the member's existing session is then refused with 145
  // (401) until reactivation, when it works again.
  EXPECT_EQ(ZuOk({"suspend", "Second User"}), "");
  EXPECT_EQ(Str(Json(ZuOk({"get", "user", member_.email})), "state"), "S");
  EXPECT_EQ(As(memberToken, {"list", "vaults"}).status, kUnauthorized);
  EXPECT_EQ(ZuOk({"reactivate", member_.email}), "");
  EXPECT_EQ(Str(Json(ZuOk({"get", "user", member_.email})), "state"), "A");
  EXPECT_EQ(As(memberToken, {"list", "vaults"}).status, 0);

  // Only the first name changes; the last one stays as the service had it.
  EXPECT_EQ(ZuOk({"edit", "user", member_.email, "--firstname=Sam"}), "");
  auto renamed = Json(ZuOk({"get", "user", member_.email}));
  EXPECT_EQ(Str(renamed, "firstName"), "Sam");
  EXPECT_EQ(Str(renamed, "lastName"), "User");
  // The renamed member is found as "sam user", so the full-name lookup follows the edit; an empty
  // --lastname clears the last name.
  EXPECT_EQ(ZuOk({"edit", "user", "sam user", "--lastname="}), "");
  EXPECT_EQ(Str(Json(ZuOk({"get", "user", member_.email})), "lastName"), "");

  // The account's only owner can be neither suspended nor removed.
  RunResult self = Zu({"suspend", owner_.email});
  // The refused suspension leaves the owner active and, as the expected event list shows, logs
  // nothing.
  EXPECT_EQ(self.status, kForbidden);
  EXPECT_EQ(Str(Json(ZuOk({"get", "user", owner_.email})), "state"), "A");

  EXPECT_EQ(ZuOk({"suspend", member_.email}), "");
  EXPECT_EQ(ZuOk({"delete", "user", member_.email}), "");
  EXPECT_EQ(Members(Json(ZuOk({"list", "users"})), "email"), std::vector<std::string>{owner_.email});
  // Once deleted, the user cannot be found by email.
  RunResult gone = Zu({"suspend", member_.email});
  EXPECT_EQ(gone.status, 1);
  EXPECT_EQ(ErrorText(gone), "User " + member_.email + " not found.");

  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> errors = {
      {{"edit", "user"}, "Missing argument: <user>"},
      {{"edit", "user", owner_.email}, "The --firstname and/or --lastname flag must be used"},
      {{"edit", "user", "nobody", "--firstname=X"}, "Unable to find user with query nobody"},
      {{"suspend"}, "Missing argument: <user>"},
      {{"reactivate", "nobody"}, "User nobody not found."},
  };
  // Each case exits 1 with its exact error text.
  for (const auto& c : errors) {
    SCOPED_TRACE(c.args[0]);
    RunResult r = Zu(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ErrorText(r), c.error);
  }
  // Only the successful changes appear: the early refused delete, the owner's suspension and the
  // error cases add no events.
  const std::vector<std::string> expected = {"suspend user", "reactivate user", "update user",
                                             "update user",  "suspend user",    "delete user"};
  EXPECT_EQ(Events(), expected);
}

TEST_F(TeamE2ETest, GroupLookupsEditsAndDeletion) {
  const std::string team = Str(Json(ZuOk({"create", "group", "Team"})), "uuid");
  // A group named like an identifier is never found by that name.
  const std::string idLike = "abcdefghijklmnopqrstuvwxyz";
  ZuOk({"create", "group", idLike});
  RunResult byId = Zu({"get", "group", idLike});
  EXPECT_EQ(byId.status, kNotFound);
  // Names match regardless of case, and the UUID returned by create resolves back to the same
  // group.
  EXPECT_EQ(Str(Json(ZuOk({"get", "group", "TEAM"})), "uuid"), team);
  EXPECT_EQ(Str(Json(ZuOk({"get", "group", team})), "name"), "Team");
  RunResult none = Zu({"get", "group", "Nobody"});
  EXPECT_EQ(ErrorText(none), "No groups found with query Nobody");

  // list groups: every group with its public key, in the account's order.
  auto groups = Json(ZuOk({"list", "groups"}));
  // The account's built-in groups come before the two created here.
  EXPECT_EQ(Members(groups, "name"), (std::vector<std::string>{"Owners", "Recovery", "Team Members", "Team", idLike}));
  for (const auto& g : groups) EXPECT_NE(json::Find(g, "pubKey"), nullptr);

  EXPECT_EQ(ZuOk({"edit", "group", "team", "--name=Devs", "--description=Developers"}), "");
  auto devs = Json(ZuOk({"get", "group", team}));
  EXPECT_EQ(Str(devs, "name"), "Devs");
  EXPECT_EQ(Str(devs, "desc"), "Developers");

  struct Case {
    std::string value;
    std::string error;  // empty: accepted
  };
  // Refused values leave the permission bits at 0 and are tested first; the two accepted ones both
  // leave the same bits, so repeating a permission changes nothing.
  const std::vector<Case> permissions = {
      {"ProvisionPeople,ViewPeople",
       "Adding multiple permissions is not yet supported, please run multiple commands to add multiple permissions"},
      {"", "Adding the  permission is not yet supported"},
      {"ViewPeople", "Adding the ViewPeople permission is not yet supported"},
      {"ProvisionPeople", ""},
      {"ProvisionPeople", ""},  // already there: the set is sent unchanged
  };
  for (const auto& c : permissions) {
    SCOPED_TRACE(c.value);
    RunResult r = Zu({"edit", "group", "Devs", "--addpermissions=" + c.value});
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(ErrorText(r), c.error);
    }
    // Starts at -1 so a missing permissions field fails the check instead of passing as 0.
    int64_t bits = -1;
    (void)json::Get(Json(ZuOk({"get", "group", team})), "permissions", bits);
    EXPECT_EQ(bits, c.error.empty() ? 0x10000000000 : 0);
  }
  EXPECT_EQ(ErrorText(Zu({"edit", "group", "Devs"})), "No modification specified, use --help to view possible options");
  EXPECT_EQ(ErrorText(Zu({"edit", "group", "Nope", "--name=x"})), "Group with query Nope not found");

  // delete group compares names exactly and takes the later of two.
  const std::string first = CreateGroup(svc(), owner_, "Dup", {owner_.email});
  const std::string second = CreateGroup(svc(), owner_, "Dup", {owner_.email});
  RunResult twoFound = Zu({"get", "group", "dup"});
  EXPECT_EQ(ErrorText(twoFound), "2 groups found with query dup, specify the group by UUID");
  EXPECT_EQ(ErrorText(Zu({"delete", "group", "dup"})), "Group 'dup' not found.");
  // Deleting "Dup" removes the second one, so the first is still found by name.
  EXPECT_EQ(ZuOk({"delete", "group", "Dup"}), "");
  EXPECT_EQ(GroupUuid("Dup"), first);
  EXPECT_EQ(ErrorText(Zu({"delete", "group", "Owners"})), "Only user created groups can be deleted.");
  // Unlike get, delete finds the identifier-like group by its name.
  EXPECT_EQ(ZuOk({"delete", "group", idLike}), "");

  // Membership: twice is refused before anything is sent.
  EXPECT_EQ(ZuOk({"add", member_.email, "Devs"}), "");
  // The second add differs only in case and is refused as already done.
  RunResult again = Zu({"add", member_.email, "devs"});
  EXPECT_EQ(ErrorText(again), member_.email + " already belongs to the group Devs");
  auto withGroups = Json(ZuOk({"get", "group", team}));
  (void)withGroups;
  EXPECT_EQ(ZuOk({"remove", member_.email, "Devs"}), "");
  // The remove error names the group by its UUID.
  EXPECT_EQ(ErrorText(Zu({"remove", member_.email, "Devs"})), member_.email + " is not a member of group " + team);
  (void)second;
}

TEST_F(TeamE2ETest, GroupsNeedTheRecoveryGroupAndTheGroupKeyset) {
  // A group whose keyset the administrator holds no copy of.
  const std::string hidden = CreateGroup(svc(), owner_, "Hidden", {member_.email});
  RunResult add = Zu({"add", owner_.email, "Hidden"});
  EXPECT_EQ(add.status, 1);
  EXPECT_EQ(ErrorText(add),
            "Unable to add " + owner_.email + " to the group Hidden: you hold no copy of the group's keyset");

  // After the admin tool deletes the group given as "R", creating a group fails with this error
  // and leaves no group behind.
  svc().AdminOk({"delete-group", "--account-of", owner_.email, "--group", "R"});
  RunResult r = Zu({"create", "group", "Orphan"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "Unable to retreive recovery group public key");
  EXPECT_EQ(GroupUuid("Orphan"), "");
  (void)hidden;
}

TEST_F(TeamE2ETest, VaultAccessEdgeCases) {
  ZuOk({"create", "group", "Shared"});
  ZuOk({"create", "vault", "Shared"});
  // Both a vault and a group: both hints, the group's first, the user query as typed.
  RunResult both = Zu({"add", "second user", "SHARED"});
  EXPECT_EQ(both.status, 1);
  const std::string group = GroupUuid("Shared");
  std::string vault;
  for (const auto& v : Json(ZuOk({"list", "vaults"})))
    if (Str(v, "name") == "Shared") vault = Str(v, "uuid");
  EXPECT_EQ(ErrorText(both),
            "Group Shared and vault Shared found.\n\n"
            "To add Second to the Shared group, run: zu add second user " +
                group + "\n\nTo add Second to the Shared vault, run: zu add second user " + vault);
  RunResult bothRemove = Zu({"remove", member_.email, "shared"});
  EXPECT_NE(ErrorText(bothRemove).find("To remove Second from the Shared group, run: zu remove " + member_.email),
            std::string::npos);

  // Access through a group only: remove finds no entry of the user's own,
  // add writes one.
  CreateGroup(svc(), owner_, "Readers", {owner_.email, member_.email});
  // The member reaches this vault only through the group, so remove finds no direct entry; add
  // then writes one, and a second add by UUID is refused.
  const std::string viaGroup = CreateVault(svc(), owner_, "Via Group", VaultOptions().Group("Readers:read")).uuid;
  RunResult notOwn = Zu({"remove", member_.email, "Via Group"});
  EXPECT_EQ(ErrorText(notOwn), member_.email + " does not have access to vault " + viaGroup);
  EXPECT_EQ(ZuOk({"add", member_.email, "via group"}), "");
  EXPECT_EQ(ErrorText(Zu({"add", member_.email, viaGroup})),
            member_.email + " already has access to vault " + viaGroup);
  EXPECT_EQ(ZuOk({"remove", member_.email, "Via Group"}), "");

  // Vault queries: two matches are counted, the query quoted with escapes.
  ZuOk({"create", "vault", "Q\"x"});
  // The two names differ only in case, so each query matches both; the error quotes the query with
  // its inner quote escaped.
  ZuOk({"create", "vault", "q\"X"});
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"get", "vault", "Q\"x"}, "2 vaults found with query \"Q\\\"x\", please reference by UUID"},
      {{"delete", "vault", "Q\"x"}, "2 vaults matching query \"Q\\\"x\", please reference by UUID"},
      {{"get", "vault", "Nope"}, "vault Nope not found"},
      {{"delete", "vault", "Nope"}, "vault Nope not found"},
      {{"get", "vault"}, "Missing argument: <vault>"},
      {{"delete", "vault"}, "Missing argument: <vault>"},
      {{"create", "vault"}, "Missing argument: <name>"},
      {{"add"}, "Missing argument: <user>"},
      {{"add", member_.email}, "Missing argument: <vault> or <group>"},
      {{"remove", member_.email}, "Missing argument: <vault> or <group>"},
      {{"add", "nobody", "Shared"}, "User nobody not found"},
      {{"add", member_.email, "Nothing"}, "No vault or group found with query Nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    RunResult r = Zu(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ErrorText(r), c.error);
    EXPECT_EQ(r.out, "");
  }

  auto attrs = Json(ZuOk({"get", "vault", vault}));
  // Get vault prints exactly uuid, name, type and desc in that order, then a newline.
  EXPECT_EQ(ZuOk({"get", "vault", vault}),
            "{\"uuid\":\"" + vault + "\",\"name\":\"Shared\",\"type\":\"U\",\"desc\":\"\"}\n");
  // The lower-case query deletes the vault and leaves the same-named group untouched.
  EXPECT_EQ(ZuOk({"delete", "vault", "shared"}), "");
  EXPECT_EQ(VaultNames(), (std::vector<std::string>{"Via Group", "Q\"x", "q\"X"}));
  (void)attrs;

  // Nothing the user can decrypt: an empty list, each vault warned about.
  svc().AdminOk({"set-fault", "--path", "/api/v1/vaults", "--status", "200", "--encrypt", "--body",
                 R"([{"uuid":"nokey","type":"U","access":[{"vaultUuid":"nokey","encryptedBy":"somebody"}]}])"});
  RunResult none = Zu({"list", "vaults"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "[]\n");
  // A newly created user signed in here also gets an empty list.
  EXPECT_EQ(As(SignIn(CreateUser(svc(), owner_, "third@example.com")), {"list", "vaults"}).out, "[]\n");
}

// The entries of a new vault: the creator's, the Owners' and the Recovery
// group's with their fixed bits, or the creator's alone when the account has
// neither group.
TEST_F(TeamE2ETest, CreatedVaultsCarryTheirAccessEntries) {
  // Reads the vault over the API with a separate owner session and renders each access entry as
  // "accessorType acl accessVersion"; no access field gives an empty list.
  auto entries = [&](const std::string& uuid) {
    Http http;
    auto s = ApiSession::SignIn(http, svc().Url(), owner_);
    auto r = s.Get(http, "/api/v2/vault/" + uuid);
    EXPECT_EQ(r.status, 200);
    std::vector<std::string> out;
    const json::Value* access = json::Find(r.json, "access");
    if (access == nullptr) return out;
    for (const auto& e : *access) {
      int64_t acl = 0, version = 0;
      (void)json::Get(e, "acl", acl);
      (void)json::Get(e, "accessVersion", version);
      out.push_back(Str(e, "accessorType") + " " + std::to_string(acl) + " " + std::to_string(version));
    }
    return out;
  };
  const std::string team = Str(Json(ZuOk({"create", "vault", "Team"})), "uuid");
  // The creator's entry comes first, then two group entries with fixed acl values and access
  // version 1.
  EXPECT_EQ(entries(team), (std::vector<std::string>{"user 2147483647 0", "group 2 1", "group 1 1"}));

  // Without the Owners group, another group lets the owner create vaults.
  svc().AdminOk({"create-group", "--account-of", owner_.email, "--name", "Admins", "--member", owner_.email,
                 "--permissions", std::to_string(0x80000 | 0x200000)});
  svc().AdminOk({"delete-group", "--account-of", owner_.email, "--group", "O"});
  svc().AdminOk({"delete-group", "--account-of", owner_.email, "--group", "R"});
  const std::string solo = Str(Json(ZuOk({"create", "vault", "Solo"})), "uuid");
  // With those groups gone, the new vault gets only the creator's entry.
  EXPECT_EQ(entries(solo), std::vector<std::string>{"user 2147483647 0"});
  EXPECT_EQ(VaultNames(), (std::vector<std::string>{"Team", "Solo"}));
}

// Answers the client cannot read end the command with an error, and no
// change follows a failed lookup.
TEST_F(TeamE2ETest, MalformedAnswersAreErrors) {
  ZuOk({"create", "group", "Team"});
  const auto before = Events();
  struct Case {
    std::string path;
    std::string body;
    std::vector<std::string> args;
  };
  // Each case returns a 200 answer of the wrong shape for the command that reads it.
  const std::vector<Case> cases = {
      {"/api/v1/group/*", R"({"uuid":5})", {"list", "groups"}},
      {"/api/v1/user/*", R"({"pubKey":"no"})", {"get", "user", owner_.email, "--fingerprint"}},
      {"/api/v1/user/*", R"([1,2])", {"add", member_.email, "Team"}},
      {"/api/v1/users", R"({"not":"a list"})", {"list", "users"}},
      {"/api/v1/account", R"({"groups":{}})", {"delete", "group", "Team"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Each fault is installed just before its command and cleared right after, so every case meets
    // only its own bad answer.
    svc().AdminOk({"set-fault", "--path", c.path, "--status", "200", "--body", c.body, "--encrypt"});
    RunResult r = Zu(c.args);
    // Each command must exit 1, log a message and print nothing.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(ErrorText(r).empty());
    EXPECT_EQ(r.out, "");
    svc().AdminOk({"clear-faults"});
  }
  // No event was added, and the group whose delete met a bad account answer still exists with a
  // 26-character UUID.
  EXPECT_EQ(Events(), before);
  EXPECT_EQ(GroupUuid("Team").size(), 26u);
}

}  // namespace
}  // namespace zu::test
