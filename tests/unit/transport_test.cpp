#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "loopback_http.hpp"
#include "server/device/device.hpp"
#include "server/model/session.hpp"
#include "transport/http.hpp"
#include "transport/mac.hpp"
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

TEST(HttpClientTest, HeaderInjectionIsRefused) {
  auto r = Send({Method::kGet, "http://127.0.0.1:1/", {{"X-A", "v\r\nX-B: w"}}, {}});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Message().find("invalid header"), std::string::npos);
}

}  // namespace
}  // namespace zu::transport
