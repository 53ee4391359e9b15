// zu list events against a running zu-service: the event ID and direction as
// sent, the printed page, and paging through the whole log both ways.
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

class EventsE2ETest : public SignedInTest {
 protected:
  void SetUp() override {
    SignedInTest::SetUp();
    NewAccount();
  }

  // The event IDs of a printed page, in the order printed.
  static std::vector<int64_t> Page(const RunResult& r) {
    std::vector<int64_t> ids;
    auto v = json::Parse(r.out);
    EXPECT_TRUE(v && v->is_array()) << r.out;
    if (!v || !v->is_array()) return ids;
    for (const auto& e : *v) {
      int64_t id = 0;
      (void)json::Get(e, "eid", id);
      ids.push_back(id);
    }
    return ids;
  }
};

TEST_F(EventsE2ETest, MissingArgumentsAfterTheSession) {
  RunResult none = RunZu({"list", "events", "0", "older"});
  EXPECT_NE(none.status, 0);
  EXPECT_EQ(none.err.find("Missing argument"), std::string::npos) << none.err;

  SignIn(owner());
  RunResult r = Zu({"list", "events"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "Missing argument: <eventID>");
  r = Zu({"list", "events", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "Missing argument: older or newer");
  EXPECT_EQ(r.out, "");
  // Whatever begins with "-" is a flag, a negative event ID too.
  r = Zu({"list", "events", "-1", "newer"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "Missing argument: older or newer");
}

// The address each typed event ID and direction is sent to: a fault on that
// exact path answers with a page that names the case.
TEST_F(EventsE2ETest, EventIDAndDirectionAsSent) {
  SignIn(owner());
  struct Case {
    std::vector<std::string> args;
    std::string path;
  };
  const std::vector<Case> cases = {
      {{"abc", "older"}, "/api/v1/auditevents/0/older"},
      {{"12", "Newer"}, "/api/v1/auditevents/12/older"},
      {{"12", "newer"}, "/api/v1/auditevents/12/newer"},
      {{"12", ""}, "/api/v1/auditevents/12/older"},
      {{"4294967296", "newer"}, "/api/v1/auditevents/0/newer"},
      {{"+7", "older"}, "/api/v1/auditevents/7/older"},
      {{"4294967297", "older"}, "/api/v1/auditevents/1/older"},
      {{"9223372036854775808", "older"}, "/api/v1/auditevents/0/older"},  // out of range
      {{" 5", "older"}, "/api/v1/auditevents/0/older"},
      {{"5", "newer", "extra", "more"}, "/api/v1/auditevents/5/newer"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " for " + c.args[0]);
    std::string body =
        R"([{"eid":)" + std::to_string(++n) + R"(,"time":"2024-01-02T03:04:05Z","actorUuid":"A","action":"x"}])";
    svc().AdminOk({"clear-faults"});
    svc().AdminOk({"set-fault", "--method", "GET", "--path", c.path, "--status", "200", "--body", body, "--encrypt"});
    std::vector<std::string> args{"list", "events"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Zu(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              R"([{"eid":)" + std::to_string(n) + R"(,"time":"2024-01-02T03:04:05Z","actorUuid":"A","action":"x"}])");
  }
}

TEST_F(EventsE2ETest, EmptyAndNullPagesWithoutLineFeed) {
  SignIn(owner());
  RunResult r = Zu({"list", "events", "4294967295", "newer"});  // nothing is newer
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[]");

  svc().AdminOk({"set-fault", "--path", "/api/v1/auditevents/*", "--status", "200", "--body", "null", "--encrypt"});
  r = Zu({"list", "events", "0", "older"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "null");

  // An answer that is no list of events is an error, not a crash.
  svc().AdminOk({"clear-faults"});
  svc().AdminOk(
      {"set-fault", "--path", "/api/v1/auditevents/*", "--status", "200", "--body", R"({"eid":1})", "--encrypt"});
  r = Zu({"list", "events", "0", "older"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(ErrorText(r), "");
  EXPECT_EQ(r.out, "");
}

TEST_F(EventsE2ETest, EventsPrintedAsReceived) {
  SignIn(owner());
  svc().AdminOk({"set-fault", "--path", "/api/v1/auditevents/0/older", "--status", "200", "--body",
                 R"([{"eid":-5,"time":"2024-01-02T03:04:05.120Z","actorUuid":"U","action":"a<b","objectType":"",)"
                 R"("objectUuid":"O","auxInfo":"i","auxUUID":"X","extra":1}])",
                 "--encrypt"});
  RunResult r = Zu({"list", "events", "0", "older"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"([{"eid":-5,"time":"2024-01-02T03:04:05.12Z","actorUuid":"U","action":"a\u003cb",)"
                   R"("objectUuid":"O","auxInfo":"i","auxUUID":"X"}])");
}

// 250 item events and the vault's own: the whole log read from the most
// recent event back to the oldest, then forward again, each event once.
TEST_F(EventsE2ETest, PagingThroughTheLogBothWays) {
  std::string items = "[";
  for (int i = 0; i < 250; ++i) {
    if (i != 0) items += ",";
    items += R"({"title":"Item )" + std::to_string(i) + R"(","category":"note","notes":"n"})";
  }
  items += "]";
  CreateVault(svc(), owner(), "Log", VaultOptions().Items(items));
  SignIn(owner());

  std::vector<int64_t> back;
  RunResult r = Zu({"list", "events", "0", "older"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<int64_t> page = Page(r);
  EXPECT_EQ(page.size(), 100u);
  int pages = 1;
  while (!page.empty()) {
    back.insert(back.end(), page.begin(), page.end());
    r = Zu({"list", "events", std::to_string(back.back()), "older"});
    ASSERT_EQ(r.status, 0) << r.err;
    page = Page(r);
    ++pages;
    ASSERT_LT(pages, 10);
  }
  EXPECT_EQ(pages, 4);  // 100, 100, 51, then the empty page
  ASSERT_EQ(back.size(), 251u);
  for (size_t i = 1; i < back.size(); ++i) EXPECT_GT(back[i - 1], back[i]);

  // Forward from the oldest event: everything after it, oldest first.
  std::vector<int64_t> forward{back.back()};
  pages = 0;
  do {
    r = Zu({"list", "events", std::to_string(forward.back()), "newer"});
    ASSERT_EQ(r.status, 0) << r.err;
    page = Page(r);
    forward.insert(forward.end(), page.begin(), page.end());
    ASSERT_LT(++pages, 10);
  } while (!page.empty());
  EXPECT_EQ(pages, 4);
  std::vector<int64_t> expected(back.rbegin(), back.rend());
  EXPECT_EQ(forward, expected);
}

TEST_F(EventsE2ETest, OnlyPermittedUsersReadTheLog) {
  auto bob = CreateUser(svc(), owner(), "bob@example.com");
  SignIn(bob);
  RunResult r = Zu({"list", "events", "0", "older"});
  EXPECT_EQ(r.status, 403 & 0xFF);
  EXPECT_EQ(ErrorText(r), "403: You do not have the ViewActivities permission.");

  // A group with ViewActivities lets its members read the log.
  svc().AdminOk({"create-group", "--account-of", owner().email, "--name", "Viewers", "--member", bob.email,
                 "--permissions", std::to_string(0x400)});
  r = Zu({"list", "events", "0", "older"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.front(), '[');
}

}  // namespace
}  // namespace zu::test
