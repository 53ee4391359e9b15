// zu over HTTPS against zu-service: the certificate chain and the host name
// are checked before anything is sent, proxies from the environment carry
// the connection, and bad settings are errors rather than a fallback.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "items_fixture.hpp"
#include "pki.hpp"
#include "run.hpp"
#include "service_fixture.hpp"

namespace zu::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A CONNECT proxy on loopback: it records each request line and tunnels to
// the loopback port asked for under a *.localhost name (and refuses others).
class ConnectProxy {
 public:
  ConnectProxy() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listen_, 8);
    socklen_t len = sizeof addr;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accept_ = std::thread([this] { Accept(); });
  }
  ~ConnectProxy() {
    stop_ = true;
    accept_.join();
    for (auto& t : tunnels_) t.join();
    close(listen_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> Asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  void Accept() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept(listen_, nullptr, nullptr);
      if (fd >= 0) tunnels_.emplace_back([this, fd] { Tunnel(fd); });
    }
  }
  void Tunnel(int client) {
    std::string head;
    char buf[16384];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(client, buf, sizeof buf);
      if (n <= 0) return (void)close(client);
      head.append(buf, static_cast<size_t>(n));
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard lock(mu_);
      asked_.push_back(line);
    }
    int port = 0;
    char host[256] = {0};
    if (std::sscanf(line.c_str(), "CONNECT %255[^:]:%d HTTP/1.1", host, &port) != 2 ||
        !std::string(host).ends_with(".localhost")) {
      const std::string no = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
      (void)!write(client, no.data(), no.size());
      return (void)close(client);
    }
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(server);
      return (void)close(client);
    }
    const std::string yes = "HTTP/1.1 200 Connection established\r\n\r\n";
    (void)!write(client, yes.data(), yes.size());
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    while (!stop_) {
      if (poll(p, 2, 50) <= 0) continue;
      bool done = false;
      for (int i = 0; i < 2 && !done; ++i) {
        if (p[i].revents == 0) continue;
        ssize_t n = read(p[i].fd, buf, sizeof buf);
        done = n <= 0 || write(p[1 - i].fd, buf, static_cast<size_t>(n)) != n;
      }
      if (done) break;
    }
    close(server);
    close(client);
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread accept_;
  std::vector<std::thread> tunnels_;
  std::mutex mu_;
  std::vector<std::string> asked_;
};

class HttpsTest : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    pki_.emplace(dir(), "test");
  }

  // Serves HTTPS with `issued`; the account's address names `name`.
  void Serve(const Pki::Issued& issued, const std::string& name = "team.localhost") {
    service_.emplace(std::vector<std::string>{"127.0.0.1:0"}, "", Service::Tls{issued.cert, issued.key, name});
    account_ = service_->CreateAccount();
  }

  // zu trusting the test CA only.
  RunResult Zu(const std::vector<std::string>& args, Env extra = {}) {
    extra.emplace("SSL_CERT_FILE", pki_->CertFile());
    extra.emplace("SSL_CERT_DIR", dir().string());
    return RunZu(args, extra);
  }
  RunResult SignIn(Env extra = {}) {
    return Zu({"signin", account_.url, account_.email, account_.secretKey, account_.password, "--output=raw"},
              std::move(extra));
  }

  std::optional<Pki> pki_;
  std::optional<Service> service_;
  Service::Account account_;
};

TEST_F(HttpsTest, TrustedCertificateSignsInAndReadsItems) {
  Serve(pki_->Issue("good", {"team.localhost", "other.localhost", "127.0.0.1"}));
  CreateVault(*service_, account_, "Work",
              VaultOptions().Items(R"([{"title":"GitHub","category":"login","username":"octo","password":"pw"}])"));
  RunResult in = SignIn();
  ASSERT_EQ(in.status, 0) << in.err;
  const std::string token = in.out.substr(0, 43);
  RunResult item = Zu({"get", "item", "GitHub"}, {{"ZU_SESSION_team", token}});
  ASSERT_EQ(item.status, 0) << item.err;
  EXPECT_THAT(item.out, HasSubstr(R"("value":"octo")"));
  EXPECT_THAT(item.out, HasSubstr(R"("title":"GitHub")"));

  // The same service by its address and by another name in its certificate.
  for (const std::string base : {"https://127.0.0.1:", "https://other.localhost:"}) {
    RunResult r = Zu({"signin", base + std::to_string(service_->Port()), account_.email, account_.secretKey,
                      account_.password, "--output=raw"});
    EXPECT_EQ(r.status, 0) << base << ": " << r.err;
  }
}

// Each refusal happens in the handshake: the service never sees a request.
TEST_F(HttpsTest, RejectedCertificatesAreTransportErrorsBeforeAnyRequest) {
  Pki other(dir(), "other");
  struct Case {
    const char* name;
    Pki::Issued issued;
    std::string want;
  };
  const Case cases[] = {
      {"untrusted", other.Issue("stranger", {"team.localhost"}),
       "the service's certificate is not trusted: unable to get local issuer certificate"},
      {"expired", pki_->Issue("expired", {"team.localhost"}, -86400 * 3, -86400),
       "the service's certificate is not trusted: certificate has expired"},
      {"not yet valid", pki_->Issue("future", {"team.localhost"}, 86400, 86400 * 3),
       "the service's certificate is not trusted: certificate is not yet valid"},
      {"other host", pki_->Issue("elsewhere", {"service.example.com"}),
       "the service's certificate is not valid for team.localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.issued);
    RunResult r = SignIn();
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr(" \"" + account_.url + "/api/")) << r.err;
    EXPECT_THAT(r.err, HasSubstr("\": " + c.want + "\n")) << r.err;
    EXPECT_EQ(service_->Stats().requests, 0);
  }
}

TEST_F(HttpsTest, ProxyFromTheEnvironmentUnlessNoProxyNamesTheHost) {
  Serve(pki_->Issue("good", {"team.localhost"}));
  ConnectProxy proxy;
  for (const char* variable : {"https_proxy", "HTTPS_PROXY"}) {
    RunResult r = SignIn({{variable, proxy.Url()}});
    ASSERT_EQ(r.status, 0) << variable << ": " << r.err;
  }
  const std::string tunnel = "CONNECT team.localhost:" + std::to_string(service_->Port()) + " HTTP/1.1";
  // One tunnel per run: every request of a sign-in goes over the one connection.
  EXPECT_EQ(proxy.Asked(), std::vector<std::string>({tunnel, tunnel}));

  for (const char* list : {"team.localhost", ".localhost", "example.com, LOCALHOST", "*"}) {
    RunResult r = SignIn({{"https_proxy", proxy.Url()}, {"no_proxy", list}});
    EXPECT_EQ(r.status, 0) << list << ": " << r.err;
  }
  RunResult r = SignIn({{"https_proxy", proxy.Url()}, {"NO_PROXY", "team.localhost"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(proxy.Asked().size(), 2u);
  // A list that does not name the host leaves the proxy in use; http_proxy is for http addresses only.
  r = SignIn(
      {{"https_proxy", proxy.Url()}, {"no_proxy", "eam.localhost,example.com"}, {"http_proxy", "http://127.0.0.1:9"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(proxy.Asked().size(), 3u);

  // A proxy that refuses the tunnel is an error; the request does not go around it.
  const std::string direct = "https://127.0.0.1:" + std::to_string(service_->Port());
  r = Zu({"signin", direct, account_.email, account_.secretKey, account_.password}, {{"https_proxy", proxy.Url()}});
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr(" \"" + direct + "/api/")) << r.err;
  EXPECT_THAT(r.err,
              HasSubstr("\": the proxy 127.0.0.1 port " + proxy.Url().substr(proxy.Url().rfind(':') + 1) +
                        " refused the tunnel to 127.0.0.1:" + std::to_string(service_->Port()) + ": 403 Forbidden"))
      << r.err;
}

// Settings that cannot be used stop the request; nothing goes out unverified or around the proxy.
TEST_F(HttpsTest, UnusableSettingsAreErrors) {
  Serve(pki_->Issue("good", {"team.localhost"}));
  ConnectProxy proxy;
  struct Case {
    const char* name;
    Env env;
    std::string want;
  };
  const std::string missing = (dir() / "missing.pem").string();
  const Case cases[] = {
      {"proxy not an address",
       {{"https_proxy", "http://proxy host:8080"}},
       "the proxy in https_proxy is not a usable address"},
      {"proxy port", {{"HTTPS_PROXY", "http://127.0.0.1:99999"}}, "the proxy in HTTPS_PROXY is not a usable address"},
      {"proxy scheme",
       {{"https_proxy", "socks5://127.0.0.1:1080"}},
       "the proxy in https_proxy is not a usable address: proxies are reached over plain http only, not socks5"},
      {"proxy with a password",
       {{"https_proxy", "http://user:secret@proxy host:8080"}},
       "the proxy in https_proxy is not a usable address"},
      {"trust file", {{"SSL_CERT_FILE", missing}}, "the trusted certificates in " + missing + " cannot be read"},
      {"trust directory", {{"SSL_CERT_DIR", missing}}, "the trusted certificates in " + missing + " cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = SignIn(c.env);
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr(" \"" + account_.url + "/api/")) << r.err;
    EXPECT_THAT(r.err, HasSubstr("\": " + c.want + "\n")) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("secret"))) << "no password of a proxy address is shown";
  }
  EXPECT_EQ(service_->Stats().requests, 0);
  EXPECT_TRUE(proxy.Asked().empty());
}

}  // namespace
}  // namespace zu::test
