// zu-service under many clients at once and killed in the middle of writes:
// no accepted write is lost or doubled, nothing half-written shows, and its
// memory stays flat.
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "items_fixture.hpp"
#include "zu_session_fixture.hpp"

namespace zu::test {
namespace {

// The resident memory of a process, in KiB.
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

#if defined(__SANITIZE_ADDRESS__)
// Every sanitized run of zu is several times slower: a smaller load there.
constexpr int kWarmOps = 8, kDefaultOps = 16;
#else
constexpr int kWarmOps = 20, kDefaultOps = 40;
#endif

bool Stale(const RunResult& r) { return r.status == 104 || r.err.find("Incorrect version") != std::string::npos; }

class ServiceLoadTest : public ZuSessionTest {
 protected:
  struct Outcome {
    std::vector<std::string> created;  // titles of the items whose creation was answered with success
    int stale = 0;                     // writes refused as stale, then made again
    std::vector<std::string> failures;
  };

  // `ops` runs of zu, reads and writes in turn, in the vault "Shared": every
  // write creates an item with a title of its own, retried while the service
  // calls it stale; every read fetches the item written last.
  Outcome Client(const std::string& name, int ops) {
    Outcome o;
    for (int i = 0; i < ops; ++i) {
      if (i % 2 == 0) {
        std::string title = name + "-" + std::to_string(i);
        for (int attempt = 0;; ++attempt) {
          RunResult r = Zu({"create", "item", "login", "{}", "--vault=Shared", "--title=" + title});
          if (r.status == 0) {
            o.created.push_back(title);
            break;
          }
          if (Stale(r) && attempt < 100) {
            ++o.stale;
            continue;
          }
          o.failures.push_back(title + ": " + r.err);
          break;
        }
      } else if (!o.created.empty()) {
        RunResult r = Zu({"get", "item", o.created.back(), "--vault=Shared"});
        if (r.status != 0 || Title(Json(r)) != o.created.back()) o.failures.push_back("read " + o.created.back());
      }
    }
    return o;
  }

  std::vector<Outcome> Clients(int clients, int ops, const std::string& round) {
    std::vector<std::future<Outcome>> running;
    for (int c = 0; c < clients; ++c) {
      std::string name = round + std::to_string(c);
      running.push_back(std::async(std::launch::async, [this, name, ops] { return Client(name, ops); }));
    }
    std::vector<Outcome> out;
    for (auto& r : running) out.push_back(r.get());
    return out;
  }

  std::multiset<std::string> SharedTitles() {
    RunResult r = Zu({"list", "items", "--vault=Shared"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? Titles(Json(r)) : std::multiset<std::string>();
  }
};

TEST_F(ServiceLoadTest, EightClientsAtOnceLoseAndDoubleNothing) {
  CreateVault(svc(), owner_, "Shared");
  SignIn(owner_);
  // A first round brings the service to its working size.
  auto warm = Clients(8, kWarmOps, "warm");
  long before = ResidentKiB(svc().Pid());
  // Runs of zu per client: ZU_LOAD_OPS=200 for the full load, fewer by
  // default so that the suite stays quick.
  const char* ops_env = std::getenv("ZU_LOAD_OPS");
  const int ops = ops_env != nullptr ? std::atoi(ops_env) : kDefaultOps;
  auto outcomes = Clients(8, ops, "load");
  long after = ResidentKiB(svc().Pid());

  std::multiset<std::string> expected;
  int stale = 0;
  for (const auto& group : {warm, outcomes}) {
    for (const auto& o : group) {
      for (const auto& f : o.failures) ADD_FAILURE() << f;
      expected.insert(o.created.begin(), o.created.end());
      stale += o.stale;
    }
  }
  EXPECT_EQ(expected.size(), 8u * static_cast<size_t>((kWarmOps + 1) / 2 + (ops + 1) / 2));
  EXPECT_EQ(SharedTitles(), expected);
#ifndef __SANITIZE_ADDRESS__
  // Flat: what a few thousand more rows and the page cache take, no more.
  // (AddressSanitizer holds freed memory back on purpose: no measure there.)
  EXPECT_LT(after - before, 32 * 1024) << "before " << before << " KiB, after " << after << " KiB";
#endif
  RecordProperty("stale_writes", stale);
  RecordProperty("service_kib_before", static_cast<int>(before));
  RecordProperty("service_kib_after", static_cast<int>(after));
}

TEST_F(ServiceLoadTest, AServiceKilledDuringWritesKeepsEveryAcceptedOne) {
  // A database of our own, kept when the service is killed.
  service_.reset();
  const std::string db = (dir() / "service.db").string();
  service_.emplace(std::vector<std::string>{"127.0.0.1:0"}, db);
  owner_ = svc().CreateAccount();
  CreateVault(svc(), owner_, "Shared");
  SignIn(owner_);
  const int port = svc().Port();

  std::vector<std::future<Outcome>> running;
  for (int c = 0; c < 4; ++c) {
    std::string name = "crash" + std::to_string(c);
    running.push_back(std::async(std::launch::async, [this, name] {
      Outcome o;
      for (int i = 0; i < 400; ++i) {
        std::string title = name + "-" + std::to_string(i);
        RunResult r = Zu({"create", "item", "login", "{}", "--vault=Shared", "--title=" + title});
        if (r.status == 0) {
          o.created.push_back(title);
        } else if (Stale(r)) {
          ++o.stale;
        } else {
          break;  // the service is gone
        }
      }
      return o;
    }));
  }
  // Killed once the writes are well under way.
  // Until the first write lands, listing the empty vault is an error ("not
  // found"), which here only means that there is nothing yet.
  auto listed = [this] {
    RunResult r = Zu({"list", "items", "--vault=Shared"});
    return r.status == 0 ? Titles(Json(r)).size() : size_t{0};
  };
  for (int i = 0; i < 300 && listed() < 40; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(kill(svc().Pid(), SIGKILL), 0);
  std::vector<Outcome> outcomes;
  for (auto& r : running) outcomes.push_back(r.get());
  svc().Stop();

  service_.emplace(std::vector<std::string>{"127.0.0.1:" + std::to_string(port)}, db);
  std::multiset<std::string> titles = SharedTitles();
  size_t accepted = 0;
  for (const auto& o : outcomes) {
    accepted += o.created.size();
    for (const auto& title : o.created) EXPECT_EQ(titles.count(title), 1u) << title << " was accepted";
  }
  EXPECT_GT(accepted, 0u);
  // A write cut off by the kill is there whole or not at all: every item
  // listed reads back, and none is there twice.
  for (const auto& title : std::set<std::string>(titles.begin(), titles.end())) {
    EXPECT_EQ(titles.count(title), 1u) << title;
    RunResult r = Zu({"get", "item", title, "--vault=Shared"});
    EXPECT_EQ(r.status, 0) << title << ": " << r.err;
  }
}

}  // namespace
}  // namespace zu::test
