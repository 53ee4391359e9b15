#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "loopback_http.hpp"
#include "server/device/device.hpp"
#include "server/model/session.hpp"
#include "transport/http.hpp"
#include "transport/mac.hpp"
#include "transport/proxy.hpp"
#include "transport/request.hpp"

namespace zu::transport {
namespace {

Bytes Key0To31() {
  Bytes k(32);
  for (int i = 0; i < 32; ++i) k[i] = static_cast<uint8_t>(i);
  return k;
}

TEST(RequestMACTest, MessageForm) {
  struct Case {
    Method method;
    const char* address;
    const char* want;
  };
  const Case cases[] = {
      {Method::kGet, "https://h.example.com/api/v1/vaults", "S|GET|h.example.com/api/v1/vaults?|v1|1234567"},
      // port dropped, host lower-cased, path keeps its case
      {Method::kGet, "https://Team.Example.COM:8443/api/v1/Vault/AbC",
       "S|GET|team.example.com/api/v1/Vault/AbC?|v1|1234567"},
      // query as written, after "?"
      {Method::kGet, "https://t.example.com/api/v1/account?attrs=me,vaults",
       "S|GET|t.example.com/api/v1/account?attrs=me,vaults|v1|1234567"},
      // path decoded
      {Method::kDelete, "https://t.example.com/api/v1/vault/a%20b%2Fc",
       "S|DELETE|t.example.com/api/v1/vault/a b/c?|v1|1234567"},
      // no path at all
      {Method::kPatch, "http://127.0.0.1:9", "S|PATCH|127.0.0.1?|v1|1234567"},
      {Method::kPost, "https://t.example.com/x?", "S|POST|t.example.com/x?|v1|1234567"},
      {Method::kPut, "https://t.example.com/api/v1/session/signout",
       "S|PUT|t.example.com/api/v1/session/signout?|v1|1234567"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto m = generateMACMessage(c.method, c.address, "S", "1234567");
    ASSERT_TRUE(m.has_value()) << m.error().Text();
    EXPECT_EQ(*m, c.want);
  }
  EXPECT_FALSE(generateMACMessage(Method::kGet, "https://a b.com/x", "S", "1").has_value());
}

TEST(RequestMACTest, PartsFormMatchesAddressForm) {
  // The service rebuilds the message from a request's Host header, decoded path and raw query.
  EXPECT_EQ(MACMessageFromParts("get", "Team.Example.com:8443", "/api/v1/a b", "x=%20", "sid", "42"),
            "sid|GET|team.example.com/api/v1/a b?x=%20|v1|42");
  auto m = generateMACMessage(Method::kGet, "https://Team.Example.com:8443/api/v1/a%20b?x=%20", "sid", "42");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m, MACMessageFromParts("GET", "Team.Example.com:8443", "/api/v1/a b", "x=%20", "sid", "42"));
}

TEST(RequestMACTest, KnownValues) {
  // Computed independently (Python hmac/hashlib) with the session key 00 01 .. 1f.
  auto key = generateSessionMACKey(Key0To31());
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->size(), 32u);
  EXPECT_EQ((*key)[0], 0x59);
  EXPECT_EQ((*key)[31], 0x9d);
  struct Case {
    Method method;
    const char* address;
    const char* sid;
    const char* rid;
    const char* mac;
  };
  const Case cases[] = {
      {Method::kGet, "https://h.example.com/api/v1/vaults", "S", "1234567", "fy5afB6qQHDNftFy"},
      {Method::kPut, "https://TEAM.example.com:443/api/v1/session/signout", "kq5ngwnltnhxbbhrz4z3yiqz3i", "99",
       "EUe9l_372uwa5xWz"},
      {Method::kGet, "https://t.example.com/api/v1/account?attrs=me,vaults", "sid", "5", "Mu2K_zlM-NuZR_JZ"},
  };
  for (const auto& c : cases) {
    auto mac = computeRequestMAC(Key0To31(), c.method, c.address, c.sid, c.rid);
    ASSERT_TRUE(mac.has_value());
    EXPECT_EQ(*mac, c.mac);
  }
  EXPECT_EQ(MACHeaderValue("99", "EUe9l_372uwa5xWz"), "v1|99|EUe9l_372uwa5xWz");
}

TEST(InitRequestTest, IdentifyingHeadersAndMAC) {
  auto device = server::device::CurrentDevice();
  ASSERT_TRUE(device.has_value()) << device.error().Text();

  auto plain = InitRequestWithoutMAC(Method::kGet, "https://t.example.com/api/v2/auth/x", "", std::nullopt);
  ASSERT_TRUE(plain.has_value()) << plain.error().Text();
  ASSERT_NE(plain->Header("X-Corvanta-Session-ID"), nullptr);
  EXPECT_EQ(*plain->Header("X-Corvanta-Session-ID"), "");
  EXPECT_EQ(*plain->Header("User-Agent"), device->userAgent);
  EXPECT_EQ(*plain->Header("X-Corvanta-Client"), "Quillon CLI/041001");
  EXPECT_EQ(plain->Header("X-Corvanta-MAC"), nullptr);
  EXPECT_FALSE(plain->body.has_value());

  auto session = server::model::NewZuSession("https://t.example.com", "SESSIONID", Key0To31());
  const std::string address = "https://T.example.com:8443/api/v1/account?attrs=me,vaults";
  long long last = -1;
  for (int i = 0; i < 3; ++i) {
    auto r = InitRequest(session, Method::kPost, address, std::string("{}"));
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(*r->Header("X-Corvanta-Session-ID"), "SESSIONID");
    EXPECT_EQ(*r->body, "{}");
    const std::string mac = *r->Header("X-Corvanta-MAC");
    ASSERT_TRUE(mac.starts_with("v1|")) << mac;
    size_t bar = mac.rfind('|');
    std::string id = mac.substr(3, bar - 3);
    EXPECT_GT(std::stoll(id), last);
    last = std::stoll(id);
    EXPECT_EQ(mac.size() - bar - 1, 16u);
    auto want = computeRequestMAC(Key0To31(), Method::kPost, address, "SESSIONID", id);
    ASSERT_TRUE(want.has_value());
    EXPECT_EQ(mac.substr(bar + 1), *want);
  }
  EXPECT_FALSE(InitRequest(session, Method::kGet, "https://a b/x", std::nullopt).has_value());
  EXPECT_FALSE(InitRequestWithoutMAC(Method::kGet, "not an address", "", std::nullopt).has_value());
}

TEST(HttpClientTest, SendsMethodsHeadersAndBodiesOverOneConnection) {
  zu::testing::LoopbackHttp server;
  server.Push(200, "hello");
  server.Push(404, "");
  server.Push(204, "");
  Request get{Method::kGet, server.Base() + "/a?x=1", {{"X-Corvanta-Session-ID", ""}, {"User-Agent", "UA/1"}}, {}};
  auto r1 = Send(get);
  ASSERT_TRUE(r1.has_value()) << r1.error().Text();
  EXPECT_EQ(r1->status, 200);
  EXPECT_EQ(r1->body, "hello");
  auto r2 = Send({Method::kPost, server.Base() + "/b", {}, std::string("{\"a\":1}")});
  ASSERT_TRUE(r2.has_value());
  EXPECT_EQ(r2->status, 404);
  auto r3 = Send({Method::kPut, server.Base() + "/c", {}, std::nullopt});
  ASSERT_TRUE(r3.has_value());
  EXPECT_EQ(r3->status, 204);
  ASSERT_TRUE(Send({Method::kPatch, server.Base() + "/d", {}, std::string("xy")}).has_value());
  ASSERT_TRUE(Send({Method::kDelete, server.Base() + "/e", {}, std::nullopt}).has_value());

  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_TRUE(seen[0].head.starts_with("GET /a?x=1 HTTP/1.1\r\n"));
  EXPECT_NE(seen[0].head.find("\r\nX-Corvanta-Session-ID:"), std::string::npos) << seen[0].head;
  EXPECT_NE(seen[0].head.find("\r\nUser-Agent: UA/1"), std::string::npos);
  EXPECT_EQ(seen[0].head.find("Accept:"), std::string::npos);
  EXPECT_TRUE(seen[1].head.starts_with("POST /b HTTP/1.1\r\n"));
  EXPECT_EQ(seen[1].body, "{\"a\":1}");
  EXPECT_EQ(seen[1].head.find("Content-Type"), std::string::npos);
  EXPECT_TRUE(seen[2].head.starts_with("PUT /c HTTP/1.1\r\n"));
  EXPECT_NE(seen[2].head.find("Content-Length: 0"), std::string::npos);
  EXPECT_TRUE(seen[3].head.starts_with("PATCH /d HTTP/1.1\r\n"));
  EXPECT_EQ(seen[3].body, "xy");
  EXPECT_TRUE(seen[4].head.starts_with("DELETE /e HTTP/1.1\r\n"));
  EXPECT_EQ(server.Connections(), 1);
}

TEST(HttpClientTest, ConnectionFailureIsAnErrorNamingTheAddress) {
  int port;
  {
    zu::testing::LoopbackHttp gone;
    port = gone.Port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/x";
  auto r = Send({Method::kGet, url, {}, {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Message().starts_with("GET \"" + url + "\": ")) << r.error().Message();
  EXPECT_GT(r.error().Message().size(), url.size() + 10);
}

// A hostile or broken service: each misbehaviour ends the exchange with an
// error naming the address, in bounded time and memory.
TEST(HttpClientTest, HostileAnswersEndInBoundedTimeAndMemory) {
  using zu::testing::LoopbackHttp;
  using B = LoopbackHttp::Behaviour;
  Limits saved = ExchangeLimits();
  ExchangeLimits().stall = std::chrono::seconds(1);
  struct Case {
    const char* name;
    LoopbackHttp::Canned canned;
    uint64_t limit;
    const char* want;
  };
  const Case cases[] = {
      {"no answer", {200, "", B::kSilent, ""}, kMaxAnswerBytes, "stalled: nothing received for 1 seconds"},
      {"stalled body",
       {200, std::string(1000, 'a'), B::kStall, ""},
       kMaxAnswerBytes,
       "stalled: nothing received for 1 seconds"},
      {"endless body", {200, "", B::kEndless, ""}, 1 << 20, "the answer is larger than 1 MiB"},
      // A length over the bound is refused before any of the body is read.
      {"announced length",
       {200, "", B::kHeadOnly, "Content-Length: 10737418240\r\n"},
       kMaxAnswerBytes,
       "the answer is larger than 256 MiB"},
      {"one byte over", {200, std::string(1025, 'b'), B::kAnswer, ""}, 1024, "the answer is larger than 1 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttp server;
    server.Push(c.canned);
    Request request{Method::kGet, server.Base() + "/api/v2/auth", {}, {}};
    request.maxAnswerBytes = c.limit;
    auto started = std::chrono::steady_clock::now();
    auto r = Send(request);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "GET \"" + request.url + "\": " + c.want);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  }
  // An answer of exactly the bound is whole.
  LoopbackHttp server;
  server.Push(200, std::string(1024, 'c'));
  Request request{Method::kGet, server.Base() + "/x", {}, {}};
  request.maxAnswerBytes = 1024;
  auto r = Send(request);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->body.size(), 1024u);
  ExchangeLimits() = saved;
}

// Answers framed in every way HTTP/1.1 allows come out whole, and the
// connection is kept only when the answer allows it.
TEST(HttpClientTest, AnswerFramings) {
  using zu::testing::LoopbackHttp;
  using B = LoopbackHttp::Behaviour;
  struct Case {
    const char* name;
    std::string raw;
    long status;
    std::string body;
    int connections;  // after this answer and one more request
  };
  const Case cases[] = {
      {"chunked, with an extension and a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n1\r\n!\r\n0\r\nX-T: 1\r\n\r\n", 200,
       "hello!", 1},
      {"interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok", 201,
       "ok", 1},
      {"connection close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\nabc", 200, "abc", 2},
      {"HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\nz", 200, "z", 1},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", 204, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHttp server;
    server.Push({200, c.raw, B::kRaw, ""});
    server.Push(200, "next");
    auto r = Send({Method::kGet, server.Base() + "/x", {}, {}});
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    auto next = Send({Method::kGet, server.Base() + "/y", {}, {}});
    ASSERT_TRUE(next.has_value()) << next.error().Text();
    EXPECT_EQ(next->body, "next");
    EXPECT_EQ(server.Connections(), c.connections);
  }
  // Without a length the body ends with the connection.
  LoopbackHttp server;
  server.Push({200, "HTTP/1.0 200 OK\r\n\r\nto the end", B::kRawHangUp, ""});
  auto r = Send({Method::kGet, server.Base() + "/x", {}, {}});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->body, "to the end");
}

TEST(HttpClientTest, BrokenFramingIsAnError) {
  using zu::testing::LoopbackHttp;
  using B = LoopbackHttp::Behaviour;
  const std::pair<const char*, const char*> cases[] = {
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "the answer's chunk framing is broken"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nab", "the answer gives two lengths"},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "the answer's length is not a number"},
      {"SSH-2.0-OpenSSH\r\n\r\n", "the answer is not HTTP"},
  };
  for (const auto& [raw, want] : cases) {
    SCOPED_TRACE(raw);
    LoopbackHttp server;
    server.Push({200, raw, B::kRaw, ""});
    Request request{Method::kGet, server.Base() + "/x", {}, {}};
    auto r = Send(request);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "GET \"" + request.url + "\": " + want);
  }
}

// A kept connection the service closed in the meantime is replaced, and the
// request goes out once on the new one.
TEST(HttpClientTest, ClosedKeptConnectionIsReplaced) {
  using zu::testing::LoopbackHttp;
  LoopbackHttp server;
  server.Push({200, "first", LoopbackHttp::Behaviour::kHangUp, ""});
  server.Push(200, "second");
  ASSERT_TRUE(Send({Method::kGet, server.Base() + "/a", {}, {}}).has_value());
  auto r = Send({Method::kPost, server.Base() + "/b", {}, std::string("once")});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->body, "second");
  EXPECT_EQ(server.Connections(), 2);
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(HttpClientTest, LocalhostNamesAreLoopback) {
  zu::testing::LoopbackHttp server;
  server.Push(200, "here");
  const std::string url = "http://team.LocalHost.:" + std::to_string(server.Port()) + "/x";
  auto r = Send({Method::kGet, url, {}, {}});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->body, "here");
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].head, "GET /x HTTP/1.1\r\nHost: team.LocalHost.:" + std::to_string(server.Port()));
}

TEST(ProxyTest, ProxyAddresses) {
  struct Case {
    const char* value;
    const char* host;  // nullptr: refused
    int port;
    const char* authorization;
  };
  const Case cases[] = {
      {"http://proxy.example.com:3128", "proxy.example.com", 3128, ""},
      {"proxy.example.com:3128/", "proxy.example.com", 3128, ""},
      {"  proxy.example.com  ", "proxy.example.com", 1080, ""},
      {"http://[::1]:8080", "::1", 8080, ""},
      // "Aladdin:open sesame"
      {"http://Aladdin:open%20sesame@proxy:80", "proxy", 80, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"http://user@proxy:80", "proxy", 80, "Basic dXNlcjo="},
      {"https://proxy:443", nullptr, 0, ""},
      {"socks5h://proxy:1080", nullptr, 0, ""},
      {"http://proxy:0", nullptr, 0, ""},
      {"http://proxy:65536", nullptr, 0, ""},
      {"http://proxy:80/path", nullptr, 0, ""},
      {"http://pro xy:80", nullptr, 0, ""},
      {"http://:80", nullptr, 0, ""},
      {"http://u:p%zz@proxy:80", nullptr, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto p = ParseProxy("https_proxy", c.value);
    if (c.host == nullptr) {
      ASSERT_FALSE(p.has_value());
      EXPECT_TRUE(p.error().Message().starts_with("the proxy in https_proxy is not a usable address"));
      EXPECT_EQ(p.error().Message().find("proxy:"), std::string::npos) << "the value stays out of the message";
      continue;
    }
    ASSERT_TRUE(p.has_value()) << p.error().Message();
    EXPECT_EQ(p->host, c.host);
    EXPECT_EQ(p->port, c.port);
    EXPECT_EQ(p->authorization, c.authorization);
  }
}

TEST(ProxyTest, NoProxyRules) {
  struct Case {
    const char* list;
    const char* host;
    bool direct;
  };
  const Case cases[] = {
      {"*", "anything.example", true},
      {" * ", "anything.example", true},
      {"example.com", "example.com", true},
      {"example.com", "team.example.com", true},
      {".example.com", "team.example.com", true},
      {".example.com", "example.com", true},
      {"example.com", "badexample.com", false},
      {"example.com", "example.com.evil", false},
      {"EXAMPLE.com", "Team.Example.COM.", true},
      {"a.test, example.com b.test", "x.example.com", true},
      {"a.test,,b.test", "example.com", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.10", false},
      {"[::1]", "::1", true},
      {"", "example.com", false},
      {"*.example.com", "team.example.com", false},
      {"10.0.0.0/8", "10.200.1.2", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.128/25", "192.168.1.200", true},
      {"192.168.1.128/25", "192.168.1.100", false},
      {"fd00::/8", "[fd12::1]", true},
      {"fd00::/8", "fe80::1", false},
      {"10.0.0.0/33", "10.0.0.1", false},
      {"10.0.0.0/8", "10.example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " / " + c.host);
    EXPECT_EQ(NoProxyMatches(c.list, c.host), c.direct);
  }
}

// Plain-http requests go to the proxy in absolute form, with its credentials;
// https_proxy is not used for them.
TEST(ProxyTest, PlainHttpThroughTheProxy) {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    unsetenv(name);
  }
  zu::testing::LoopbackHttp proxy;
  proxy.Push(200, "via proxy");
  setenv("http_proxy", ("http://u:p@127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
  setenv("https_proxy", "http://127.0.0.1:9", 1);
  auto r = Send({Method::kGet, "http://service.example.com:8080/api?q=1", {}, {}});
  setenv("no_proxy", "example.com,127.0.0.1", 1);
  auto direct = Send({Method::kGet, "http://127.0.0.1:9/x", {}, {}});
  unsetenv("no_proxy");
  setenv("http_proxy", "ftp://x", 1);
  auto bad = Send({Method::kGet, "http://127.0.0.1:9/x", {}, {}});
  unsetenv("http_proxy");
  unsetenv("https_proxy");
  unsetenv("no_proxy");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->body, "via proxy");
  auto seen = proxy.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].head.starts_with("GET http://service.example.com:8080/api?q=1 HTTP/1.1\r\n")) << seen[0].head;
  EXPECT_NE(seen[0].head.find("\r\nProxy-Authorization: Basic dTpw"), std::string::npos) << seen[0].head;
  ASSERT_TRUE(direct.has_value() == false);
  EXPECT_NE(direct.error().Message().find("Failed to connect to 127.0.0.1 port 9"), std::string::npos)
      << direct.error().Message();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(),
            "GET \"http://127.0.0.1:9/x\": the proxy in http_proxy is not a usable address: "
            "proxies are reached over plain http only, not ftp");
}

TEST(HttpClientTest, HeaderInjectionIsRefused) {
  auto r = Send({Method::kGet, "http://127.0.0.1:1/", {{"X-A", "v\r\nX-B: w"}}, {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Message().find("invalid header"), std::string::npos);
}

}  // namespace
}  // namespace zu::transport
