// zu-service against clients that hold connections without using them, send
// their headers a byte at a time, or announce bodies far over the limit: the
// service goes on answering everyone else, and its memory stays small.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api_client.hpp"
#include "crypto/account_key.hpp"
#include "service_fixture.hpp"

namespace zu::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// One TCP connection to the service, spoken to byte by byte.
class Raw {
 public:
  explicit Raw(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Raw() {
    if (fd_ >= 0) close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool Connected() const { return fd_ >= 0; }
  bool Send(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // True when the service answered or closed the connection (nothing more to wait for).
  bool Readable(milliseconds wait = milliseconds(0)) const {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(wait.count())) > 0;
  }
  // What arrives until the connection closes, a whole answer has come, or the time is up.
  std::string Answer(milliseconds timeout = milliseconds(20000)) {
    std::string got;
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (!Readable(left)) break;
      char buf[4096];
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      size_t end = got.find("\r\n\r\n");
      size_t len_at = got.find("Content-Length: ");
      if (end != std::string::npos && len_at != std::string::npos && len_at < end) {
        size_t length = std::stoul(got.substr(len_at + 16));
        if (got.size() >= end + 4 + length) break;
      }
    }
    return got;
  }
  // True when the service has closed the connection (within `wait`).
  bool ClosedByService(milliseconds wait) {
    auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (!Readable(left)) return false;
      char buf[4096];
      if (recv(fd_, buf, sizeof buf, 0) <= 0) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
};

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

class ServiceConnectionsTest : public ServiceFixture {
 protected:
  // A request of another client, answered within `within` while the others misbehave.
  void ExpectAnswered(milliseconds within, const std::string& what) {
    auto start = Clock::now();
    Raw probe(service().Port());
    ASSERT_TRUE(probe.Connected()) << what;
    ASSERT_TRUE(probe.Send("GET /api/v1/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) << what;
    std::string answer = probe.Answer(within + seconds(10));
    auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 404 Not Found") << what;
    EXPECT_LT(took.count(), within.count()) << what;
  }

  // The service's peak resident memory, in MiB.
  long PeakMiB() {
    std::ifstream status("/proc/" + std::to_string(service().Pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    }
    return -1;
  }

  std::string SigningInSession() {
    Http http;
    auto key = crypto::FindAccountKey(account().secretKey).value();
    std::string path = "/api/v2/auth/" + account().email + "/" + key->Format() + "/" + key->UUID() + "/" +
                       "abcdefghijklmnopqrstuvwxyz";
    auto v = json::Parse(http.Send("GET", service().Url() + path).body);
    std::string id;
    if (v) (void)json::Get(*v, "sessionID", id);
    return id;
  }
};

TEST_F(ServiceConnectionsTest, IdleConnectionsGiveTheirThreadsUpToWaitingClients) {
  // Fresh connections that send nothing, and kept-alive ones that sent one
  // request and wait (as a sign-in does at the one-time-password prompt): more
  // of them than the service has threads.
  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<Raw>(service().Port()));
  for (int i = 0; i < 20; ++i) {
    auto c = std::make_unique<Raw>(service().Port());
    ASSERT_TRUE(c->Send("GET /api/v1/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(StatusLine(c->Answer()), "HTTP/1.1 404 Not Found");
    idle.push_back(std::move(c));
  }
  std::this_thread::sleep_for(milliseconds(200));
  for (int round = 0; round < 3; ++round) ExpectAnswered(seconds(3), "round " + std::to_string(round));
}

TEST_F(ServiceConnectionsTest, AnIdleConnectionClosedByTheServiceIsOpenedAgain) {
  Http http;
  auto before = service().Stats().connections;
  EXPECT_EQ(http.Send("GET", service().Url() + "/api/v1/nothing").status, 404);
  // Longer than the service keeps an idle connection open.
  std::this_thread::sleep_for(milliseconds(5500));
  EXPECT_EQ(http.Send("GET", service().Url() + "/api/v1/nothing").status, 404);
  EXPECT_EQ(service().Stats().connections - before, 2);
}

TEST_F(ServiceConnectionsTest, ClientsThatSendTheirHeaderSlowlyAreCutOff) {
  std::vector<std::unique_ptr<Raw>> slow;
  for (int i = 0; i < 33; ++i) {
    slow.push_back(std::make_unique<Raw>(service().Port()));
    ASSERT_TRUE(slow.back()->Send("GET /api/v1/nothing HTTP/1.1\r\n"));
  }
  // One header byte per connection every 200 ms, until the service closes them.
  std::promise<void> stop;
  auto stopped = stop.get_future();
  std::thread trickle([&] {
    while (stopped.wait_for(milliseconds(200)) != std::future_status::ready) {
      for (auto& c : slow) (void)c->Send("X");
    }
  });
  ExpectAnswered(seconds(9), "beside 33 slow clients");
  size_t cut = 0;
  for (auto& c : slow) cut += c->ClosedByService(seconds(8)) ? 1 : 0;
  stop.set_value();
  trickle.join();
  EXPECT_EQ(cut, slow.size());
}

TEST_F(ServiceConnectionsTest, ConnectionsBeyondWhatCanWaitAreRefused) {
  std::vector<std::unique_ptr<Raw>> many;
  for (int i = 0; i < 600; ++i) many.push_back(std::make_unique<Raw>(service().Port()));
  // Those beyond the queue are refused at once; the rest are let go as soon
  // as they turn out idle, and then other clients are served again.
  size_t refused = 0;
  for (auto& c : many) {
    if (!c->Readable()) continue;
    std::string answer = c->Answer(milliseconds(100));
    EXPECT_TRUE(answer.empty() || StatusLine(answer) == "HTTP/1.1 503 Service Unavailable") << StatusLine(answer);
    ++refused;
  }
  EXPECT_GT(refused, 0u);
  auto deadline = Clock::now() + seconds(5);
  std::string status;
  while (Clock::now() < deadline && status != "HTTP/1.1 404 Not Found") {
    Raw probe(service().Port());
    ASSERT_TRUE(probe.Send("GET /api/v1/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    status = StatusLine(probe.Answer(seconds(5)));
    if (status != "HTTP/1.1 404 Not Found") std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_EQ(status, "HTTP/1.1 404 Not Found") << "beside 600 idle connections";
}

TEST_F(ServiceConnectionsTest, BodiesOverTheLimitOrWithoutAdmissionAreNotRead) {
  std::string session = SigningInSession();
  ASSERT_FALSE(session.empty());
  struct Case {
    const char* name;
    std::string head;
    bool chunked;
    const char* status;
  };
  const std::string gib = std::to_string(size_t{1} << 30);
  const Case cases[] = {
      {"no session", "POST /api/v1/auth HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + gib + "\r\n\r\n", false,
       "HTTP/1.1 401 Unauthorized"},
      {"signed-in route, no signature",
       "PUT /api/v1/session/signout HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Corvanta-Session-ID: " + session +
           "\r\nContent-Length: " + gib + "\r\n\r\n",
       false, "HTTP/1.1 401 Unauthorized"},
      {"unknown address", "POST /api/v1/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + gib + "\r\n\r\n",
       false, "HTTP/1.1 404 Not Found"},
      {"announced length over the limit",
       "POST /api/v1/auth HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Corvanta-Session-ID: " + session +
           "\r\nContent-Length: " + gib + "\r\n\r\n",
       false, "HTTP/1.1 413 Payload Too Large"},
      {"chunked body over the limit",
       "POST /api/v1/auth HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Corvanta-Session-ID: " + session +
           "\r\nTransfer-Encoding: chunked\r\n\r\n",
       true, "HTTP/1.1 413 Payload Too Large"},
  };
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
  for (const Case& c : cases) {
    Raw conn(service().Port());
    ASSERT_TRUE(conn.Send(c.head)) << c.name;
    // Body bytes go out until the service answers (at most 64 MiB), as an
    // uploading client sends them.
    for (int i = 0; i < 1024 && !conn.Readable(); ++i) {
      if (!conn.Send(c.chunked ? chunk : std::string(0x10000, 'a'))) break;
    }
    std::string answer = conn.Answer();
    EXPECT_EQ(StatusLine(answer), c.status) << c.name;
    EXPECT_TRUE(conn.ClosedByService(seconds(5))) << c.name;
  }
  ExpectAnswered(seconds(3), "after the large bodies");
  EXPECT_LT(PeakMiB(), 200);
}

TEST_F(ServiceConnectionsTest, MalformedRequestsGetAnErrorOrAClosedConnection) {
  const std::string long_line(100 * 1024, 'a');
  const std::pair<const char*, std::string> cases[] = {
      {"header without end", "GET /api/v1/nothing HTTP/1.1\r\nX-Long: " + long_line},
      {"many headers", "GET /api/v1/nothing HTTP/1.1\r\n" +
                           [] {
                             std::string h;
                             for (int i = 0; i < 20000; ++i) h += "X-A: b\r\n";
                             return h;
                           }()},
      {"bad length", "POST /api/v1/auth HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -5\r\n\r\nabc"},
      {"bad chunk size", "POST /api/v1/auth HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
      {"bad request line", "NONSENSE\r\n\r\n"},
  };
  for (const auto& [name, request] : cases) {
    Raw conn(service().Port());
    (void)conn.Send(request);
    std::string answer = conn.Answer(seconds(10));
    if (!answer.empty()) {
      EXPECT_EQ(answer.rfind("HTTP/1.1 4", 0), 0u) << name << ": " << StatusLine(answer);
    }
    EXPECT_TRUE(conn.ClosedByService(seconds(10))) << name;
  }
  ExpectAnswered(seconds(3), "after the malformed requests");
}

}  // namespace
}  // namespace zu::test
