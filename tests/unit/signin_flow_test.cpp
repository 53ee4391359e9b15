// The sign-in steps against a canned HTTP server: the order of lookups,
// redirections and device registration, the one-time password rules, the Duo
// wait, and the mapping of answers within a session.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "crypto/symmetric_key.hpp"
#include "loopback_http.hpp"
#include "server/action/api.hpp"
#include "server/action/signin.hpp"
#include "server/errors/errors.hpp"
#include "server/session/signin_credentials.hpp"
#include "transport/request.hpp"

namespace zu::server::action {
namespace {

// Each case needs the current device, whose uuid and name appear in request paths and messages,
// and an account key parsed from a fixed secret key; lookups carry that key's first two groups, A3
// and ABCDEF.
class SigninFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = device::CurrentDevice();
    ASSERT_TRUE(d.has_value()) << d.error().Text();
    device_ = *d;
    auto key = crypto::FindAccountKey("A3-ABCDEF-GHJKLM-NPQRS-TVWXY-Z2345-6789A");
    ASSERT_TRUE(key.has_value());
    accountKey_ = *key;
  }
  // A logger with no output file and default flags, for calls that require one.
  log::ZULogger Logger() { return log::NewLogger(nullptr, log::LogFlags{}); }

  // An encrypted answer under the session key.
  static std::string Sealed(const model::ZuSession& s, const std::string& json) {
    // Encrypts json under the session's key and returns the message as JSON, the form the canned
    // encrypted answers take.
    auto m = s.EncryptionKey().Encrypt(json);
    EXPECT_TRUE(m.has_value());
    return m->ToJSON();
  }

  // These prompts fail with their own message, so a sign-in that unexpectedly asks for a one-time
  // password or a device choice shows why it stopped.
  static Result<Bytes> NoTOTP(uint8_t) { return Fail("no TOTP expected"); }
  static Result<DuoDeviceMethod> NoDuo(const std::vector<DuoDevice>&) { return Fail("no Duo expected"); }

  device::Device device_;
  crypto::AccountKeyPtr accountKey_;
};

// The path and Host header of each request the server saw.
std::vector<std::string> RequestLines(zu::testing::LoopbackHttp& server) {
  std::vector<std::string> out;
  for (const auto& r : server.Requests()) out.push_back(r.head.substr(0, r.head.find(" HTTP/1.1")));
  return out;
}

// newEmail in the first lookup triggers one lookup with the new address. The second answer has no
// userAuth, so the sign-in ends with an error naming it and makes no third request.
TEST_F(SigninFlowTest, NewEmailLeadsToExactlyOneMoreLookup) {
  zu::testing::LoopbackHttp server;
  server.Push(200, R"({"status":"ok","newEmail":"new@example.com"})");
  server.Push(200, R"({"status":"ok","sessionID":"S1"})");  // no userAuth: the sign-in cannot go on
  session::SigninPasswordCredentials creds(server.Base(), "old@example.com", "pw", "", accountKey_);
  auto log = Logger();
  auto r = SigninWithCredentials(log, creds, device_, NoTOTP, NoDuo);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Message().find("userAuth"), std::string::npos) << r.error().Message();
  auto lines = RequestLines(server);
  ASSERT_EQ(lines.size(), 2u);
  // Each lookup ends with the key's first two groups and the device uuid; the stored user UUID is
  // empty here.
  const std::string tail = "/A3/ABCDEF/" + device_.uuid;
  EXPECT_EQ(lines[0], "GET /api/v2/auth/old@example.com" + tail);
  EXPECT_EQ(lines[1], "GET /api/v2/auth/new@example.com" + tail);
}

// When an answer holds both newHost and newDomain, the next lookup goes to newHost; pointing it
// back at this server makes the second request arrive here.
TEST_F(SigninFlowTest, NewHostIsFollowedRatherThanNewDomain) {
  zu::testing::LoopbackHttp server;
  // Following the domain would make the address x.0.0.1, which does not answer.
  server.Push(200, R"({"status":"ok","newHost":"127.0.0.1:)" + std::to_string(server.Port()) + R"(","newDomain":"x"})");
  server.Push(200, R"({"status":"ok"})");
  session::SigninPasswordCredentials creds(server.Base(), "a@example.com", "pw", "u1", accountKey_);
  auto log = Logger();
  auto r = SigninWithCredentials(log, creds, device_, NoTOTP, NoDuo);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Message().find("userAuth"), std::string::npos) << r.error().Message();
  auto lines = RequestLines(server);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with("/u1")) << lines[1];  // the stored user UUID goes along
}

// Answers are pushed in request order, and an empty body answers each POST or PUT.
// Device-not-registered leads to registration and device-deleted to reauthorisation, each followed
// by another lookup, and a second bad status ends the sign-in. An unknown status counts as ok and
// moves on to the password parameters.
TEST_F(SigninFlowTest, DeviceRegistrationAndReauthorisation) {
  struct Case {
    std::vector<std::string> answers;
    std::vector<std::string> requests;  // after the first lookup
    std::string error;
  };
  const std::string lookup = "GET /api/v2/auth/a@example.com/A3/ABCDEF/";
  const Case cases[] = {
      {{R"({"status":"device-not-registered","sessionID":"S1"})", "",
        R"({"status":"device-not-registered","sessionID":"S2"})"},
       {"POST /api/v1/device", lookup},
       "Cannot register device "},
      {{R"({"status":"device-not-registered","sessionID":"S1"})", "", R"({"status":"device-deleted","sessionID":"S2"})",
        "", R"({"status":"device-deleted","sessionID":"S3"})"},
       {"POST /api/v1/device", lookup, "PUT /api/v1/device/" + device_.uuid + "/reauthorize", lookup},
       "Device "},
      // an unknown status counts as ok: on to the SRP parameters (a group that does not exist)
      {{R"({"status":"fine","sessionID":"S1","userAuth":{"method":"SRPg-1024","alg":"PBES2g-HS256","iterations":100,"salt":"AAAA"}})"},
       {},
       "SRP group not found for method: SRPg-1024"},
  };
  for (const auto& c : cases) {
    zu::testing::LoopbackHttp server;
    for (const auto& a : c.answers) server.Push(200, a);
    session::SigninPasswordCredentials creds(server.Base(), "a@example.com", "pw", "", accountKey_);
    auto log = Logger();
    auto r = SigninWithCredentials(log, creds, device_, NoTOTP, NoDuo);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Message().starts_with(c.error)) << r.error().Message();
    auto seen = server.Requests();
    // The first lookup is not listed in requests, hence the +1 and the i + 1 offset.
    ASSERT_EQ(seen.size(), c.requests.size() + 1);
    for (size_t i = 0; i < c.requests.size(); ++i) EXPECT_TRUE(seen[i + 1].head.starts_with(c.requests[i]));
    if (c.requests.size() >= 1) {
      // The device record goes to the service with the lookup's session ID.
      EXPECT_EQ(seen[1].body, device_.String());
      EXPECT_NE(seen[1].head.find("X-Corvanta-Session-ID: S1"), std::string::npos);
    }
  }
  // The device's name ends both messages.
  zu::testing::LoopbackHttp server;
  // Answers without a sessionID give the exact message: the fixed text followed by the device
  // name.
  server.Push(200, R"({"status":"device-not-registered"})");
  server.Push(200, "");
  server.Push(200, R"({"status":"device-not-registered"})");
  session::SigninPasswordCredentials creds(server.Base(), "a@example.com", "pw", "", accountKey_);
  auto log = Logger();
  auto r = SigninWithCredentials(log, creds, device_, NoTOTP, NoDuo);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "Cannot register device " + device_.name);
}

// Calls performMFA against one answer sealed under session ID SID. typed builds a handler that
// records how many digits were asked for and returns the given text.
TEST_F(SigninFlowTest, OneTimePasswordRules) {
  zu::testing::LoopbackHttp server;
  Bytes sessionKey(32, 7);
  model::GetAuthResponse lookup;
  lookup.sessionID = "SID";
  auto sealed = crypto::NewSessionSymmetricKey("SID", sessionKey).Encrypt(std::string("{}"));
  ASSERT_TRUE(sealed.has_value());
  server.Push(200, sealed->ToJSON());
  auto log = Logger();
  uint8_t asked = 0;
  auto typed = [&](const char* text) {
    return [&, text](uint8_t digits) -> Result<Bytes> {
      asked = digits;
      return ToBytes(text);
    };
  };
  // A digit count of 0 asks for six digits, as the check on asked below shows.
  model::TOTPOffer six{true, 0};
  // Two groups of three digits count as six.
  ASSERT_TRUE(performMFA(log, server.Base(), lookup, sessionKey, device_, six, typed("123 456")).has_value());
  EXPECT_EQ(asked, 6);
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  auto body = crypto::jwk::InitJwkMessage(seen[0].body);
  ASSERT_TRUE(body.has_value());
  auto plain = crypto::NewSessionSymmetricKey("SID", sessionKey).Decrypt(*body);
  ASSERT_TRUE(plain.has_value());
  // The body decrypts under the same key to the code with its space removed, the session ID, the
  // client name and the device record.
  EXPECT_EQ(ToString(*plain), R"({"totp":{"code":"123456"},"sessionID":"SID","client":"Quillon CLI/041001","device":)" +
                                  device_.String() + "}");

  // Five digits fail the length check.
  auto r = performMFA(log, server.Base(), lookup, sessionKey, device_, six, typed("12345"));
  EXPECT_EQ(r.error().Message(), "Incorrect One-Time Password length. Expected 6.");
  // The offer's 8 digits reach the handler, and six typed digits are refused.
  r = performMFA(log, server.Base(), lookup, sessionKey, device_, model::TOTPOffer{true, 8}, typed("123456"));
  EXPECT_EQ(r.error().Message(), "Incorrect One-Time Password length. Expected 8.");
  EXPECT_EQ(asked, 8);
  // A null handler is refused without any prompt.
  r = performMFA(log, server.Base(), lookup, sessionKey, device_, six, nullptr);
  EXPECT_EQ(r.error().Message(), "TOTP requested but no handler present.");
  EXPECT_EQ(server.Requests().size(), 1u);  // none of the failures reached the service
}

// checkDuoTxStatus checks up to kDuoChecks times and calls the wait callback between checks but
// not after the last. With 0 waiting answers there is one check and no wait; with 3, four checks
// and three waits; with 30, 30 checks, 29 waits and a timeout error.
TEST_F(SigninFlowTest, DuoChecksThirtyTimesOneWaitApart) {
  struct Case {
    int waitingAnswers;  // "waiting" answers before "allow" (30: never allowed)
    bool ok;
    int waits;
  };
  for (const Case c : {Case{0, true, 0}, Case{3, true, 3}, Case{30, false, 29}}) {
    zu::testing::LoopbackHttp server;
    model::ZuSession session = model::NewZuSession(server.Base(), "SID", Bytes(32, 9));
    for (int i = 0; i < c.waitingAnswers; ++i) server.Push(200, Sealed(session, R"({"result":"waiting"})"));
    // allow is queued only while it can still be reached within kDuoChecks checks.
    if (c.waitingAnswers < kDuoChecks) server.Push(200, Sealed(session, R"({"result":"allow"})"));
    int waits = 0;
    auto log = Logger();
    auto st = checkDuoTxStatus(log, session, device_, "TX1", [&] { ++waits; });
    EXPECT_EQ(st.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(st.error().Message(), "Duo request timed out");
    }
    EXPECT_EQ(waits, c.waits);
    auto seen = server.Requests();
    // Checks stop at the first allow or after kDuoChecks, whichever comes first.
    ASSERT_EQ(seen.size(), static_cast<size_t>(std::min(c.waitingAnswers + 1, kDuoChecks)));
    // Each check carries the MAC with a request ID above the previous one.
    long long last = -1;
    for (const auto& s : seen) {
      EXPECT_TRUE(s.head.starts_with("POST /api/v1/auth/duo/check "));
      size_t at = s.head.find("X-Corvanta-MAC: v1|");
      ASSERT_NE(at, std::string::npos);
      // The offset of 19 skips the header name, the colon, the space and "v1|", so stoll reads the
      // request ID at the start of the MAC value.
      long long id = std::stoll(s.head.substr(at + 19));
      EXPECT_GT(id, last);
      last = id;
    }
  }
}

// duoAuth's result is decided by the preauth answer alone. enroll gives the status message and
// enrolment URL, and deny gives the message only. auth goes to the device chooser, whose failure
// comes back unchanged, and an offer with no preauth fails.
TEST_F(SigninFlowTest, DuoOfferOutcomes) {
  model::ZuSession session = model::NewZuSession("http://127.0.0.1:1", "SID", Bytes(32, 9));
  auto offer = [](const char* result) {
    model::DuoOffer o;
    o.preauth = model::DuoPreauth{};
    o.preauth->response.result = result;
    o.preauth->response.statusMessage = "Enroll first";
    o.preauth->response.enrollPortalURL = "https://duo.example.com/enroll";
    return o;
  };
  auto log = Logger();
  auto none = [](const std::vector<DuoDevice>&) -> Result<DuoDeviceMethod> { return Fail("chooser called"); };
  EXPECT_EQ(duoAuth(log, session, device_, offer("enroll"), none, nullptr).error().Message(),
            "Enroll first: https://duo.example.com/enroll");
  EXPECT_EQ(duoAuth(log, session, device_, offer("deny"), none, nullptr).error().Message(), "Enroll first");
  EXPECT_EQ(duoAuth(log, session, device_, offer("auth"), none, nullptr).error().Message(), "chooser called");
  EXPECT_FALSE(duoAuth(log, session, device_, model::DuoOffer{}, none, nullptr).has_value());
}

}  // namespace
}  // namespace zu::server::action
