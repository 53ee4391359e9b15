// zu-service against clients that hold connections without using them, send
// their headers (or TLS handshakes) a byte at a time, or announce bodies far
// over the limit: the service goes on answering everyone else, and its memory
// stays small. Every case runs over plain HTTP and over HTTPS.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api_client.hpp"
#include "crypto/account_key.hpp"
#include "pki.hpp"
#include "service_fixture.hpp"

namespace zu::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// One TCP connection to the service, spoken to byte by byte, in the clear or
// (after StartTls) through TLS.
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
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (fd_ >= 0) close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool Connected() const { return fd_ >= 0; }

  // The TLS handshake (any certificate is taken: the connection is under test).
  bool StartTls(SSL_CTX* ctx) {
    if (fd_ < 0) return false;
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return Tls([&] { return SSL_connect(ssl_); }, Clock::now() + seconds(20)) > 0;
  }

  bool Send(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = 0;
      if (ssl_ != nullptr) {
        n = Tls([&] { return SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done)); },
                Clock::now() + seconds(20));
      } else {
        n = send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      }
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // True when the service answered or closed the connection (nothing more to wait for).
  bool Readable(milliseconds wait = milliseconds(0)) {
    auto deadline = Clock::now() + wait;
    for (;;) {
      if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return true;
      if (!Wait(POLLIN, deadline)) return false;
      if (ssl_ == nullptr) return true;
      // TLS records that carry no data (session tickets) do not count.
      char byte;
      int n = SSL_peek(ssl_, &byte, 1);
      if (n > 0 || SSL_get_error(ssl_, n) != SSL_ERROR_WANT_READ) return true;
      if (Clock::now() >= deadline) return false;
    }
  }
  // What arrives until the connection closes, a whole answer has come, or the time is up.
  std::string Answer(milliseconds timeout = milliseconds(20000)) {
    std::string got;
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (!Readable(left)) break;
      char buf[4096];
      ssize_t n = Receive(buf, sizeof buf);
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
      if (Receive(buf, sizeof buf) <= 0) return true;
    }
    return false;
  }

 private:
  bool Wait(short events, Clock::time_point deadline) const {
    auto left = std::max(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()), milliseconds(0));
    pollfd p{fd_, events, 0};
    return poll(&p, 1, static_cast<int>(left.count())) > 0;
  }
  // A TLS step, retried as the socket becomes ready: > 0 done, 0 closed, < 0 failed.
  template <class Step>
  int Tls(Step step, Clock::time_point deadline) {
    for (;;) {
      int n = step();
      if (n > 0) return n;
      int err = SSL_get_error(ssl_, n);
      if (err == SSL_ERROR_ZERO_RETURN) return 0;
      short events = err == SSL_ERROR_WANT_READ ? POLLIN : err == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
      if (events == 0 || !Wait(events, deadline)) return -1;
    }
  }
  // Called when Readable: what is there, 0 when closed.
  ssize_t Receive(char* buf, size_t size) {
    if (ssl_ == nullptr) return recv(fd_, buf, size, 0);
    return Tls([&] { return SSL_read(ssl_, buf, static_cast<int>(size)); }, Clock::now());
  }

  int fd_ = -1;
  SSL* ssl_ = nullptr;
};

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

enum class Transport { Http, Https };

class ServiceConnectionsTest : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    std::optional<Service::Tls> tls;
    if (GetParam() == Transport::Https) {
      std::string pattern = (std::filesystem::temp_directory_path() / "zu-e2e-pki-XXXXXX").string();
      ASSERT_NE(mkdtemp(pattern.data()), nullptr);
      pki_dir_ = pattern;
      pki_.emplace(pki_dir_, "test");
      auto issued = pki_->Issue("service", {"team.localhost", "127.0.0.1"});
      tls = Service::Tls{issued.cert, issued.key};
      client_tls_.reset(SSL_CTX_new(TLS_client_method()));
    }
    service_.emplace(std::vector<std::string>{"127.0.0.1:0"}, "", tls);
    account_ = service_->CreateAccount();
  }
  void TearDown() override {
    service_.reset();
    if (!pki_dir_.empty()) std::filesystem::remove_all(pki_dir_);
  }

  Service& service() { return *service_; }
  const Service::Account& account() const { return account_; }

  // A connection ready for requests (over HTTPS: handshake done, which
  // fails the test unless `may_fail`).
  std::unique_ptr<Raw> Connect(bool may_fail = false) {
    auto c = std::make_unique<Raw>(service().Port());
    if (client_tls_ && !c->StartTls(client_tls_.get())) {
      EXPECT_TRUE(may_fail) << "TLS handshake";
    }
    return c;
  }

  // Clients that each send `start`, then one byte of `rest` every 200 ms:
  // others are answered meanwhile, and the service closes every slow one.
  void ExpectSlowClientsCutOff(std::vector<std::unique_ptr<Raw>>& slow, const std::string& start,
                               const std::string& rest) {
    for (auto& c : slow) ASSERT_TRUE(c->Send(start));
    std::promise<void> stop;
    auto stopped = stop.get_future();
    std::thread trickle([&] {
      for (size_t i = 0; stopped.wait_for(milliseconds(200)) != std::future_status::ready; ++i) {
        for (auto& c : slow) (void)c->Send(rest.substr(i % rest.size(), 1));
      }
    });
    ExpectAnswered(seconds(9), "beside " + std::to_string(slow.size()) + " slow clients");
    size_t cut = 0;
    for (auto& c : slow) cut += c->ClosedByService(seconds(8)) ? 1 : 0;
    stop.set_value();
    trickle.join();
    EXPECT_EQ(cut, slow.size());
  }
  // An HTTP client trusting the service.
  std::unique_ptr<Http> Client() {
    auto http = std::make_unique<Http>();
    if (pki_) http->Trust(pki_->CertFile());
    return http;
  }
  // The first message of a TLS handshake, as a client sends it.
  std::string ClientHello() {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(client_tls_.get()), SSL_free);
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), BIO_new(BIO_s_mem()), out);
    (void)SSL_connect(ssl.get());
    char* data = nullptr;
    long size = BIO_get_mem_data(out, &data);
    return std::string(data, static_cast<size_t>(size));
  }

  // A request of another client, answered within `within` while the others misbehave.
  void ExpectAnswered(milliseconds within, const std::string& what) {
    auto start = Clock::now();
    auto probe = Connect();
    ASSERT_TRUE(probe->Connected()) << what;
    ASSERT_TRUE(probe->Send("GET /api/v1/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) << what;
    std::string answer = probe->Answer(within + seconds(10));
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
    auto key = crypto::FindAccountKey(account().secretKey).value();
    std::string path = "/api/v2/auth/" + account().email + "/" + key->Format() + "/" + key->UUID() + "/" +
                       "abcdefghijklmnopqrstuvwxyz";
    auto v = json::Parse(Client()->Send("GET", service().Url() + path).body);
    std::string id;
    if (v) (void)json::Get(*v, "sessionID", id);
    return id;
  }

 private:
  std::optional<Service> service_;
  Service::Account account_;
  std::filesystem::path pki_dir_;
  std::optional<Pki> pki_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> client_tls_{nullptr, SSL_CTX_free};
};

INSTANTIATE_TEST_SUITE_P(Transports, ServiceConnectionsTest, ::testing::Values(Transport::Http, Transport::Https),
                         [](const auto& info) { return info.param == Transport::Http ? "Http" : "Https"; });

TEST_P(ServiceConnectionsTest, IdleConnectionsGiveTheirThreadsUpToWaitingClients) {
  // Fresh connections that send nothing, and kept-alive ones that sent one
  // request and wait (as a sign-in does at the one-time-password prompt): more
  // of them than the service has threads.
  // Over HTTPS, fresh ones both before and after the handshake.
  std::vector<std::unique_ptr<Raw>> idle;
  for (int i = 0; i < 10; ++i) idle.push_back(std::make_unique<Raw>(service().Port()));
  for (int i = 0; i < 10; ++i) idle.push_back(Connect());
  for (int i = 0; i < 20; ++i) {
    auto c = Connect();
    ASSERT_TRUE(c->Send("GET /api/v1/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(StatusLine(c->Answer()), "HTTP/1.1 404 Not Found");
    idle.push_back(std::move(c));
  }
  std::this_thread::sleep_for(milliseconds(200));
  for (int round = 0; round < 3; ++round) ExpectAnswered(seconds(3), "round " + std::to_string(round));
}

TEST_P(ServiceConnectionsTest, AnIdleConnectionClosedByTheServiceIsOpenedAgain) {
  auto http = Client();
  auto before = service().Stats().connections;
  EXPECT_EQ(http->Send("GET", service().Url() + "/api/v1/nothing").status, 404);
  // Longer than the service keeps an idle connection open.
  std::this_thread::sleep_for(milliseconds(5500));
  EXPECT_EQ(http->Send("GET", service().Url() + "/api/v1/nothing").status, 404);
  EXPECT_EQ(service().Stats().connections - before, 2);
}

TEST_P(ServiceConnectionsTest, ClientsThatSendTheirHeaderSlowlyAreCutOff) {
  std::vector<std::unique_ptr<Raw>> slow;
  for (int i = 0; i < 33; ++i) slow.push_back(Connect());
  ExpectSlowClientsCutOff(slow, "GET /api/v1/nothing HTTP/1.1\r\n", "X");
}

class ServiceTlsConnectionsTest : public ServiceConnectionsTest {};
INSTANTIATE_TEST_SUITE_P(Transports, ServiceTlsConnectionsTest, ::testing::Values(Transport::Https),
                         [](const auto&) { return "Https"; });

TEST_P(ServiceTlsConnectionsTest, ClientsThatSendTheirHandshakeSlowlyAreCutOff) {
  const std::string hello = ClientHello();
  ASSERT_GT(hello.size(), 50u);
  std::vector<std::unique_ptr<Raw>> slow;
  for (int i = 0; i < 33; ++i) slow.push_back(std::make_unique<Raw>(service().Port()));
  // The record's header at once (the handshake has begun), the rest a byte at a time.
  ExpectSlowClientsCutOff(slow, hello.substr(0, 5), hello.substr(5));
}

TEST_P(ServiceConnectionsTest, ConnectionsBeyondWhatCanWaitAreRefused) {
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
    // Over HTTPS the handshake itself fails while connections are refused.
    auto probe = Connect(true);
    if (probe->Send("GET /api/v1/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) {
      status = StatusLine(probe->Answer(seconds(5)));
    }
    if (status != "HTTP/1.1 404 Not Found") std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_EQ(status, "HTTP/1.1 404 Not Found") << "beside 600 idle connections";
}

TEST_P(ServiceConnectionsTest, BodiesOverTheLimitOrWithoutAdmissionAreNotRead) {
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
    auto conn = Connect();
    ASSERT_TRUE(conn->Send(c.head)) << c.name;
    // Body bytes go out until the service answers (at most 64 MiB), as an
    // uploading client sends them.
    for (int i = 0; i < 1024 && !conn->Readable(); ++i) {
      if (!conn->Send(c.chunked ? chunk : std::string(0x10000, 'a'))) break;
    }
    std::string answer = conn->Answer();
    EXPECT_EQ(StatusLine(answer), c.status) << c.name;
    EXPECT_TRUE(conn->ClosedByService(seconds(5))) << c.name;
  }
  ExpectAnswered(seconds(3), "after the large bodies");
  // Far below one body read whole (1 GiB). AddressSanitizer holds freed memory
  // back and maps its own tables, so the bound there is wider.
#ifdef __SANITIZE_ADDRESS__
  constexpr long kPeakLimitMiB = 600;
#else
  constexpr long kPeakLimitMiB = 200;
#endif
  EXPECT_LT(PeakMiB(), kPeakLimitMiB);
}

TEST_P(ServiceConnectionsTest, MalformedRequestsGetAnErrorOrAClosedConnection) {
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
    auto conn = Connect();
    (void)conn->Send(request);
    std::string answer = conn->Answer(seconds(10));
    if (!answer.empty()) {
      EXPECT_EQ(answer.rfind("HTTP/1.1 4", 0), 0u) << name << ": " << StatusLine(answer);
    }
    EXPECT_TRUE(conn->ClosedByService(seconds(10))) << name;
  }
  ExpectAnswered(seconds(3), "after the malformed requests");
}

}  // namespace
}  // namespace zu::test
