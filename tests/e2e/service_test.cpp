// zu-service on its own, spoken to over raw HTTP: error answers, the sign-in
// exchange and its refusals, the request MAC, sessions, second factors,
// redirects, device status, the update check, faults and the admin commands.
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "api_client.hpp"
#include "base64/base64.hpp"
#include "crypto/account_key.hpp"
#include "crypto/sha/sha.hpp"
#include "crypto/srp.hpp"
#include "crypto/symmetric_key.hpp"
#include "crypto/user_auth.hpp"
#include "json/json.hpp"
#include "service_fixture.hpp"
#include "transport/mac.hpp"

namespace zu::test {
namespace {

using ::testing::HasSubstr;

using Reply = HttpReply;

// Reads the string field `name` of v and ignores whether json::Get succeeded. Callers judge the
// returned text itself, for example by comparing it with an expected status or checking that it is
// not empty.
std::string Str(const json::Value& v, const char* name) {
  std::string s;
  (void)json::Get(v, name, s);
  return s;
}

// The device UUID used by every lookup and registration unless another is passed. The reauthorize
// request in DeviceStatusDrivesLookups builds its path from it.
constexpr const char* kDevice = "abcdefghijklmnopqrstuvwxyz";

// Builds the device registration body. The uuid is concatenated into the JSON text as it is, so it
// must not contain a quote or a backslash.
std::string DeviceJson(const std::string& uuid = kDevice) {
  return R"({"uuid":")" + uuid +
         R"json(","clientName":"Quillon CLI","clientVersion":"041001","name":"test","model":"amd64","osName":"Linux","osVersion":"6.1.0","userAgent":"Quillon CLI/041001 (linux)"})json";
}

// A signed-in (or signing-in) session as a client holds it.
struct ClientSession {
  // The session ID from the last lookup. It is sent in the session header and is also an input to
  // the symmetric key and to every request MAC.
  std::string id;
  // The raw SRP session key, set only after SetB. It is used both to derive the symmetric key and
  // to compute request MACs.
  Bytes key;
  std::string base;  // "http://127.0.0.1:PORT"
  // Call adds 1000 before each send, so the first in-session request carries ID 2000 and the next
  // 3000. The replay test instead passes fixed IDs to MacHeaders.
  int64_t next_request_id = 1000;
  // The decrypted verify reply. It stays default-constructed when decryption failed, as it does
  // for wrong secrets.
  json::Value verify_answer;

  // Derives the symmetric key again from id and key on every call, with no cache, so changing id
  // or key takes effect at once.
  crypto::SymmetricKey Key() const { return crypto::NewSessionSymmetricKey(id, key); }
  // Returns the encrypted message in its JSON form, which is what the service takes as a request
  // body.
  std::string Encrypt(const std::string& plain) const { return Key().Encrypt(plain)->ToJSON(); }
  // Three steps: parse the body as a JWK message, decrypt it, then parse the plaintext as JSON. A
  // failure at any step gives nullopt, and that is how SignIn tells a real verify answer from a
  // refusal.
  std::optional<json::Value> Decrypt(const std::string& body) const {
    auto msg = crypto::jwk::InitJwkMessage(body);
    if (!msg) return std::nullopt;
    auto plain = Key().Decrypt(*msg);
    if (!plain) return std::nullopt;
    auto v = json::Parse(ToString(*plain));
    if (!v) return std::nullopt;
    return *v;
  }
  // The session and MAC headers of a request with the given request ID.
  std::vector<std::string> MacHeaders(const std::string& method, const std::string& path, int64_t rid) const {
    // The same decimal text goes into the MAC input and into the header, so the header reads
    // "v1|<rid>|<mac>". For rid 2000 the header is "v1|2000|" followed by the MAC.
    std::string r = std::to_string(rid);
    // The MAC covers the method, the full URL (base, path and any query), the session ID and the
    // request ID. This is why adding "?x=1" or sending PUT under a GET MAC is refused later.
    auto mac = transport::computeRequestMAC(key, MethodOf(method), base + path, id, r);
    return {"X-Corvanta-Session-ID: " + id, "X-Corvanta-MAC: v1|" + r + "|" + mac.value()};
  }
  // Maps a method name to the transport enum. "GET", and any name not listed here, maps to kGet.
  static transport::Method MethodOf(const std::string& m) {
    if (m == "POST") return transport::Method::kPost;
    if (m == "PUT") return transport::Method::kPut;
    if (m == "DELETE") return transport::Method::kDelete;
    if (m == "PATCH") return transport::Method::kPatch;
    return transport::Method::kGet;
  }
  // Sends an in-session request with the next request ID.
  Reply Call(Http& http, const std::string& method, const std::string& path, const std::string& plain_body = "") {
    // The ID is bumped before use, so IDs from one ClientSession rise strictly and a request made
    // through Call is never a replay of an earlier one.
    next_request_id += 1000;
    // An empty plain body is sent as an empty body with no encryption. Any other body is encrypted
    // under the session key.
    std::string body = plain_body.empty() ? "" : Encrypt(plain_body);
    return http.Send(method, base + path, body, MacHeaders(method, path, next_request_id));
  }
};

// Builds the lookup URL from the e-mail, the format and UUID of the account key parsed from
// secret_key, and the device UUID. The e-mail is inserted without URL encoding.
std::string LookupPath(const std::string& email, const std::string& secret_key, const std::string& device = kDevice) {
  auto key = crypto::FindAccountKey(secret_key).value();
  return "/api/v2/auth/" + email + "/" + key->Format() + "/" + key->UUID() + "/" + device;
}

// Takes SHA-256 of the account key UUID and of the session ID, concatenates the two 32-byte
// digests into 64 bytes, hashes those again, and encodes the result as unpadded base64url.
std::string ClientVerifyHash(const std::string& account_key_uuid, const std::string& session_id) {
  Bytes a = crypto::sha::Sha256(account_key_uuid);
  Bytes b = crypto::sha::Sha256(session_id);
  a.insert(a.end(), b.begin(), b.end());
  return base64::RawURLEncode(crypto::sha::Sha256(a));
}

// Has the same shape as the client hash, but over the session ID and the client hash text. This
// ties the server's proof to this session's own client hash.
std::string ServerVerifyHash(const std::string& session_id, const std::string& client_hash) {
  Bytes a = crypto::sha::Sha256(session_id);
  Bytes b = crypto::sha::Sha256(client_hash);
  a.insert(a.end(), b.begin(), b.end());
  return base64::RawURLEncode(crypto::sha::Sha256(a));
}

// Lookup (registering the device when asked), SRP and verify, as the client
// does them. `password` may differ from the account's to provoke a failure.
// Returns the session with the verify answer, when it decrypted.
ClientSession SignIn(Http& http, const std::string& base, const std::string& email, const std::string& password,
                     const std::string& secret_key, bool* verified = nullptr) {
  ClientSession s;
  s.base = base;
  // For a device not yet registered, the first lookup answers device-not-registered together with
  // a session ID that is used only to register the device.
  Reply lookup = http.Send("GET", base + LookupPath(email, secret_key));
  EXPECT_EQ(lookup.status, 200) << lookup.body;
  json::Value answer = lookup.Json();
  if (Str(answer, "status") == "device-not-registered") {
    Reply reg = http.Send("POST", base + "/api/v1/device", DeviceJson(),
                          {"X-Corvanta-Session-ID: " + Str(answer, "sessionID")});
    EXPECT_EQ(reg.status, 200) << reg.body;
    // The second lookup replaces the whole answer, so the session ID, userAuth and accountKeyUuid
    // used below all come from it.
    answer = http.Send("GET", base + LookupPath(email, secret_key)).Json();
  }
  // A lookup for an unknown e-mail also answers ok (see UnknownEmailLooksLikeAKnownOne). So
  // wrong-secret sign-ins get through this point and fail only at verify.
  EXPECT_EQ(Str(answer, "status"), "ok") << json::Write(answer);
  s.id = Str(answer, "sessionID");
  auto auth = crypto::UserAuth::FromJSON(*json::Find(answer, "userAuth")).value();
  auto key = crypto::FindAccountKey(secret_key).value();
  // A wrong password or secret key still produces a well-formed A. The auth step therefore
  // succeeds, and client and server end up with different session keys.
  auto srp = crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID(email, password, key, auth, s.id).value();
  json::Record srp_request;
  srp_request["sessionID"] = s.id;
  srp_request["userA"] = srp.HexA();
  Reply srp_reply =
      http.Send("POST", base + "/api/v1/auth", json::Write(srp_request), {"X-Corvanta-Session-ID: " + s.id});
  EXPECT_EQ(srp_reply.status, 200) << srp_reply.body;
  // The server's B is needed before SessionRawKey can give a key. If SetB fails, the following
  // value() call does not get one.
  EXPECT_TRUE(srp.SetB(Str(srp_reply.Json(), "userB")).has_value());
  s.key = srp.SessionRawKey().value();

  // The hash uses the accountKeyUuid that the service reported in the lookup answer, not one
  // computed from the local key.
  std::string client_hash = ClientVerifyHash(Str(answer, "accountKeyUuid"), s.id);
  json::Record verify;
  verify["sessionID"] = s.id;
  verify["clientVerifyHash"] = client_hash;
  verify["client"] = "Quillon CLI/041001";
  verify["device"] = json::ParseRecord(DeviceJson()).value();
  // The verify body is encrypted with the session key. The service can read it only if both sides
  // derived the same key from SRP.
  Reply v = http.Send("POST", base + "/api/v2/auth/verify", s.Encrypt(json::Write(verify)),
                      {"X-Corvanta-Session-ID: " + s.id});
  EXPECT_EQ(v.status, 200) << v.body;
  // This is nullopt both when the keys differ and when the body is a plain error reply. The
  // verified flag reports exactly this.
  auto decrypted = s.Decrypt(v.body);
  if (verified != nullptr) *verified = decrypted.has_value();
  if (decrypted) {
    s.verify_answer = *decrypted;
    // The server must prove it holds the same session by hashing the session ID together with the
    // client hash this request sent.
    EXPECT_EQ(Str(*decrypted, "serverVerifyHash"), ServerVerifyHash(s.id, client_hash));
  }
  return s;
}

class ServiceTest : public ServiceFixture {
 protected:
  // The fixture listens on two loopback addresses, each on a port chosen when it binds. Url(1) and
  // Address(1) in the redirect test refer to the second one.
  std::vector<std::string> ListenAddresses() const override { return {"127.0.0.1:0", "127.0.0.2:0"}; }
  // Signs in with the fixture's own account and requires the verify answer to decrypt. A failure
  // is recorded but the session is still returned.
  ClientSession SignInOwner(Http& http) {
    bool ok = false;
    auto s = SignIn(http, service().Url(), account().email, account().password, account().secretKey, &ok);
    EXPECT_TRUE(ok) << "verify answer did not decrypt";
    return s;
  }
};

TEST_F(ServiceTest, RefusedRequestsGetAnErrorBodyAndStatus) {
  struct Case {
    std::string method, path, body;
    std::vector<std::string> headers;
    long status;
    int code;
  };
  // Expected outcomes: an unknown path or an undecodable escape gives 404 with code 117, and a
  // wrong method gives 405 with code 100. A missing or unknown session, or a bad MAC, gives 401
  // with code 102, and an invalid device in the lookup path gives 400 with code 100.
  const std::vector<Case> cases = {
      {"GET", "/nothing/here", "", {}, 404, 117},
      {"GET", "/api/v1/auth", "", {}, 405, 100},
      {"DELETE", "/api/v2/auth/verify", "", {}, 405, 100},
      {"POST", "/api/v1/auth", "{}", {}, 401, 102},
      {"POST", "/api/v1/auth", "{}", {"X-Corvanta-Session-ID: NOSUCHSESSION"}, 401, 102},
      {"GET", "/api/v1/account/keysets", "", {}, 401, 102},
      {"PUT", "/api/v1/session/signout", "", {"X-Corvanta-Session-ID: X", "X-Corvanta-MAC: v1|1|x"}, 401, 102},
      {"GET", "/api/v2/auth/a@b.c/A3/ABCDEF/bad%20device", "", {}, 400, 100},
      {"GET", "/api/v2/auth/a@b.c/A3/ABCDEF/%zz", "", {}, 404, 117},
  };
  Http http;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Reply r = http.Send(c.method, service().Url() + c.path, c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.ErrorCode(), c.code) << r.body;
    // Every refusal must carry a non-empty errorMessage as well as its code.
    EXPECT_FALSE(Str(r.Json(), "errorMessage").empty()) << r.body;
  }
}

TEST_F(ServiceTest, MalformedBodiesAre400AndLeaveTheSessionUsable) {
  Http http;
  std::string lookup = LookupPath(account().email, account().secretKey);
  // Register the device so the SRP step is allowed.
  std::string sid = Str(http.Send("GET", service().Url() + lookup).Json(), "sessionID");
  // Registration must come first, otherwise the auth step would be refused with 401 for an
  // unregistered device (see DeviceStatusDrivesLookups) rather than with the 400 tested here.
  ASSERT_EQ(
      http.Send("POST", service().Url() + "/api/v1/device", DeviceJson(), {"X-Corvanta-Session-ID: " + sid}).status,
      200);
  // A new lookup after registration gives the session on which the auth step is allowed.
  sid = Str(http.Send("GET", service().Url() + lookup).Json(), "sessionID");
  // The bodies cover unparseable text, an empty body, a JSON array, a sessionID of the wrong type,
  // a userA that is not hex, and a userA of zero, which SRP forbids.
  const std::vector<std::string> bodies = {"{bad",
                                           "",
                                           "[]",
                                           R"({"sessionID":5,"userA":"02"})",
                                           R"({"sessionID":")" + sid + R"(","userA":"xyz"})",
                                           R"({"sessionID":")" + sid + R"(","userA":"0"})"};
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    Reply r = http.Send("POST", service().Url() + "/api/v1/auth", body, {"X-Corvanta-Session-ID: " + sid});
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.ErrorCode(), 100) << r.body;
  }
  // After all six refusals, a well-formed request on the same session still succeeds. Bad bodies
  // neither consume nor end the session.
  json::Record ok;
  ok["sessionID"] = sid;
  ok["userA"] = "02";
  Reply r = http.Send("POST", service().Url() + "/api/v1/auth", json::Write(ok), {"X-Corvanta-Session-ID: " + sid});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(Str(r.Json(), "userB").empty());
}

TEST_F(ServiceTest, CreateAccountPrintsTheSignInDetails) {
  auto r = service().Admin({"create-account", "--email", "Second@Example.com", "--first-name", "S", "--last-name", "T",
                            "--url", service().Url(), "--iterations", "300"},
                           "pw\n");
  ASSERT_EQ(r.status, 0) << r.err;
  auto v = json::ParseRecord(r.out).value();
  std::vector<std::string> names;
  for (const auto& [name, _] : v.items()) names.push_back(name);
  // ElementsAre checks the field names in this exact order, not just that they are present.
  EXPECT_THAT(names, ::testing::ElementsAre("url", "email", "secretKey", "userUuid", "accountUuid"));
  EXPECT_EQ(v["url"], service().Url());
  EXPECT_EQ(v["email"], "Second@Example.com");
  // The alphabet is the digits 2 to 9 and the capital letters without I, O and U. A full key is
  // "A3-" followed by groups of 6, 6, 5, 5, 5 and 5 characters.
  std::string alphabet = "[23456789ABCDEFGHJKLMNPQRSTVWXYZ]";
  EXPECT_THAT(v["secretKey"].get<std::string>(),
              ::testing::MatchesRegex("A3-" + alphabet + "{6}-" + alphabet + "{6}(-" + alphabet + "{5}){4}"));
  EXPECT_THAT(v["userUuid"].get<std::string>(), ::testing::MatchesRegex("[A-Z2-7]{26}"));
  EXPECT_THAT(v["accountUuid"].get<std::string>(), ::testing::MatchesRegex("[A-Z2-7]{26}"));
  EXPECT_NE(v["userUuid"], account().userUuid);
  EXPECT_THAT(r.out, ::testing::EndsWith("}\n"));
  EXPECT_THAT(r.out + r.err, ::testing::Not(HasSubstr("pw")));

  // The same e-mail in other letter case is taken; an empty password is refused.
  auto again = service().Admin(
      {"create-account", "--email", "SECOND@example.com", "--url", service().Url(), "--iterations", "300"}, "pw\n");
  // E-mails are compared without regard to letter case. The error quotes the e-mail as it was
  // given.
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.err, HasSubstr("SECOND@example.com"));
  auto empty = service().Admin(
      {"create-account", "--email", "third@example.com", "--url", service().Url(), "--iterations", "300"}, "\n");
  EXPECT_EQ(empty.status, 1);
  auto missing = service().Admin({"create-account", "--email", "third@example.com", "--iterations", "300"}, "pw\n");
  EXPECT_EQ(missing.status, 1) << "neither --url nor --host";
}

TEST_F(ServiceTest, SignInGivesASessionWhoseKeysetsDecrypt) {
  Http http;
  ClientSession s = SignInOwner(http);
  EXPECT_EQ(Str(s.verify_answer, "userUuid"), account().userUuid);
  EXPECT_EQ(Str(s.verify_answer, "accountUuid"), account().accountUuid);
  // With no second factor configured, the verify answer has no mfa field at all.
  EXPECT_EQ(json::Find(s.verify_answer, "mfa"), nullptr);

  Reply r = s.Call(http, "GET", "/api/v1/account/keysets");
  ASSERT_EQ(r.status, 200) << r.body;
  auto keysets = s.Decrypt(r.body);
  ASSERT_TRUE(keysets.has_value());
  const json::Value* list = json::Find(*keysets, "keysets");
  ASSERT_NE(list, nullptr);
  // There are four keysets. The first is encrypted by "mp" with a PBES2g-HS256 key, and each of
  // the others is encrypted by the first one's uuid.
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ(Str((*list)[0], "encryptedBy"), "mp");
  const json::Value* sym = json::Find((*list)[0], "encSymKey");
  ASSERT_NE(sym, nullptr);
  EXPECT_EQ(Str(*sym, "alg"), "PBES2g-HS256");
  std::string master = Str((*list)[0], "uuid");
  for (size_t i = 1; i < list->size(); ++i) EXPECT_EQ(Str((*list)[i], "encryptedBy"), master);
}

TEST_F(ServiceTest, ReplayedOrAlteredRequestsAre401AndChangeNothing) {
  Http http;
  ClientSession s = SignInOwner(http);
  const std::string path = "/api/v1/account/keysets";
  // Fixed IDs are built with MacHeaders rather than Call, so the test controls the exact order and
  // values the service sees.
  auto headers = s.MacHeaders("GET", path, 5000);
  EXPECT_EQ(http.Send("GET", s.base + path, "", headers).status, 200);
  // The same request again.
  Reply replay = http.Send("GET", s.base + path, "", headers);
  EXPECT_EQ(replay.status, 401);
  EXPECT_EQ(replay.ErrorCode(), 102);
  // A lower request ID not seen yet is accepted once: runs sharing a session
  // number their requests independently.
  auto lower = s.MacHeaders("GET", path, 4000);
  // ID 4000 is below the 5000 already accepted but has not been seen, so it passes once and its
  // repeat on the next line is refused.
  EXPECT_EQ(http.Send("GET", s.base + path, "", lower).status, 200);
  EXPECT_EQ(http.Send("GET", s.base + path, "", lower).status, 401);
  // The MAC of one request on another (query added, method changed).
  auto later = s.MacHeaders("GET", path, 6000);
  EXPECT_EQ(http.Send("GET", s.base + path + "?x=1", "", later).status, 401);
  // The MAC was computed for GET but the request is sent as PUT, so the signed method does not
  // match.
  EXPECT_EQ(
      http.Send("PUT", s.base + "/api/v1/session/signout", "", s.MacHeaders("GET", "/api/v1/session/signout", 6000))
          .status,
      401);
  // None of the refused requests used up ID 6000.
  EXPECT_EQ(http.Send("GET", s.base + path, "", later).status, 200);
  // Once a request 60 s newer has arrived, an unseen ID older than that is refused.
  EXPECT_EQ(http.Send("GET", s.base + path, "", s.MacHeaders("GET", path, 6'000'006'001)).status, 200);
  // After ID 6'000'006'001, the unseen ID 5500 lies 6,000,000,501 below the newest one and is
  // refused.
  EXPECT_EQ(http.Send("GET", s.base + path, "", s.MacHeaders("GET", path, 5500)).status, 401);
  // ID 7000 is still accepted after that large ID, as the service is observed to behave here.
  EXPECT_EQ(http.Send("GET", s.base + path, "", s.MacHeaders("GET", path, 7000)).status, 200);
  // Another session's key does not sign for this one.
  ClientSession other = SignInOwner(http);
  auto forged = other.MacHeaders("GET", path, 9000);
  // Only the session header is swapped to s's ID. The MAC still comes from the other session's key
  // and ID, so it cannot match.
  forged[0] = "X-Corvanta-Session-ID: " + s.id;
  EXPECT_EQ(http.Send("GET", s.base + path, "", forged).status, 401);
}

TEST_F(ServiceTest, WrongSecretsNeverGiveASession) {
  // Creates a fresh random A3 key, used only to supply the wrong tail of the secret.
  auto other_key = crypto::NewAccountKey(crypto::AccountKeyFormat::A3).value();
  // The first ten characters ("A3-", the first group of six, and a dash) come from the real key
  // and the rest from the random one, so the format is unchanged but the secret differs.
  std::string wrong_key = account().secretKey.substr(0, 10) + other_key->String().substr(10);
  struct Case {
    std::string name, email, password, secret;
  } cases[] = {
      {"wrong password", account().email, "not the password", account().secretKey},
      {"wrong secret key", account().email, account().password, wrong_key},
      {"unknown e-mail", "nobody@example.com", account().password, account().secretKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Http http;
    // Starts as true so the test can see that SignIn really set it to false.
    bool verified = true;
    ClientSession s = SignIn(http, service().Url(), c.email, c.password, c.secret, &verified);
    EXPECT_FALSE(verified);
    // The session key from a failed SRP never signs a request the service accepts.
    EXPECT_EQ(s.Call(http, "GET", "/api/v1/account/keysets").status, 401);
    // The dead session cannot be verified again.
    EXPECT_EQ(http.Send("POST", s.base + "/api/v2/auth/verify", "{}", {"X-Corvanta-Session-ID: " + s.id}).status, 401);
  }
}

TEST_F(ServiceTest, UnknownEmailLooksLikeAKnownOne) {
  Http http;
  auto known =
      json::ParseRecord(http.Send("GET", service().Url() + LookupPath(account().email, account().secretKey)).body);
  auto unknown =
      json::ParseRecord(http.Send("GET", service().Url() + LookupPath("x@example.com", account().secretKey)).body);
  ASSERT_TRUE(known && unknown);
  // Compares the field names in order, so an unknown e-mail cannot be told apart by the shape of
  // the answer.
  std::vector<std::string> a, b;
  for (const auto& [n, _] : known->items()) a.push_back(n);
  for (const auto& [n, _] : unknown->items()) b.push_back(n);
  EXPECT_EQ(a, b);
  // The stand-in salt is stable, so repeated lookups do not give it away.
  auto again =
      json::ParseRecord(http.Send("GET", service().Url() + LookupPath("x@example.com", account().secretKey)).body);
  // Two lookups of the same unknown e-mail must return identical userAuth.
  EXPECT_EQ((*unknown)["userAuth"], (*again)["userAuth"]);
}

TEST_F(ServiceTest, SessionsExpireAfterThirtyIdleMinutes) {
  Http http;
  ClientSession s = SignInOwner(http);
  // After ageing by 29 minutes the session still answers. After a further 31 minutes it is
  // refused, and the body mentions expiry.
  service().AdminOk({"age-sessions", "--minutes", "29"});
  EXPECT_EQ(s.Call(http, "GET", "/api/v1/account/keysets").status, 200);
  service().AdminOk({"age-sessions", "--minutes", "31"});
  Reply r = s.Call(http, "GET", "/api/v1/account/keysets");
  EXPECT_EQ(r.status, 401);
  EXPECT_THAT(r.body, HasSubstr("expired"));
}

TEST_F(ServiceTest, SignoutEndsTheSession) {
  Http http;
  ClientSession s = SignInOwner(http);
  Reply r = s.Call(http, "PUT", "/api/v1/session/signout");
  ASSERT_EQ(r.status, 200) << r.body;
  // The signout reply is itself encrypted under the session key.
  EXPECT_TRUE(s.Decrypt(r.body).has_value());
  EXPECT_EQ(s.Call(http, "GET", "/api/v1/account/keysets").status, 401);
}

TEST_F(ServiceTest, AWholeSignInUsesOneConnection) {
  auto before = service().Stats();
  {
    Http http;
    ClientSession s = SignInOwner(http);
    EXPECT_EQ(s.Call(http, "GET", "/api/v1/account/keysets").status, 200);
  }
  auto after = service().Stats();
  // The Http object keeps one connection for all six requests and closes it when it is destroyed
  // at the end of the block, so the counter grows by exactly one.
  EXPECT_EQ(after.connections - before.connections, 1);
  EXPECT_EQ(after.requests - before.requests, 6);  // lookup, device, lookup, auth, verify, keysets
}

TEST_F(ServiceTest, TotpCodesFollowRfc6238) {
  // RFC 6238 appendix B, SHA-1, 8 digits; the secret is "12345678901234567890".
  service().AdminOk(
      {"add-totp", "--email", account().email, "--digits", "8", "--secret", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"});
  // The test vectors pair Unix times in seconds with eight-digit codes, covering times from 59 up
  // to 20000000000.
  const std::pair<const char*, const char*> vectors[] = {{"59", "94287082"},         {"1111111109", "07081804"},
                                                         {"1111111111", "14050471"}, {"1234567890", "89005924"},
                                                         {"2000000000", "69279037"}, {"20000000000", "65353130"}};
  for (const auto& [time, code] : vectors) {
    // totp-code prints the code followed by a newline.
    EXPECT_EQ(service().AdminOk({"totp-code", "--email", account().email, "--time", time}), std::string(code) + "\n")
        << "T=" << time;
  }
}

TEST_F(ServiceTest, OneTimePasswordCompletesTheSignIn) {
  // Without --digits the factor uses six digits, which the verify answer must report.
  service().AdminOk({"add-totp", "--email", account().email});
  Http http;
  ClientSession s = SignInOwner(http);
  const json::Value* mfa = json::Find(s.verify_answer, "mfa");
  ASSERT_NE(mfa, nullptr);
  int64_t digits = 0;
  ASSERT_TRUE(json::Get(*json::Find(*mfa, "totp"), "digits", digits).has_value());
  EXPECT_EQ(digits, 6);
  EXPECT_EQ(json::Find(*mfa, "duo"), nullptr);
  // Not signed in yet.
  EXPECT_EQ(s.Call(http, "GET", "/api/v1/account/keysets").status, 401);

  // Sends a TOTP code for the given session, encrypted under that session's key. This is how a
  // client completes a sign-in that asked for a second factor.
  auto send_code = [&](ClientSession& session, const std::string& code) {
    json::Record req;
    json::Record totp;
    totp["code"] = code;
    req["totp"] = totp;
    req["sessionID"] = session.id;
    req["client"] = "Quillon CLI/041001";
    return http.Send("POST", session.base + "/api/v1/auth/mfa", session.Encrypt(json::Write(req)),
                     {"X-Corvanta-Session-ID: " + session.id});
  };
  std::string code = service().AdminOk({"totp-code", "--email", account().email});
  // Drops the trailing newline that totp-code prints.
  code.pop_back();
  // Picks a wrong code that can never equal the right one, even when the right code is 000000.
  std::string wrong = code == "000000" ? "111111" : "000000";
  Reply refused = send_code(s, wrong);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.ErrorCode(), 102);
  Reply accepted = send_code(s, code);
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  auto answer = s.Decrypt(accepted.body);
  ASSERT_TRUE(answer.has_value());
  // A successful second factor returns a non-empty dsecret, and only after that are in-session
  // calls allowed.
  EXPECT_FALSE(Str(*answer, "dsecret").empty());
  EXPECT_EQ(s.Call(http, "GET", "/api/v1/account/keysets").status, 200);

  // A code is good for one sign-in only.
  ClientSession again = SignInOwner(http);
  EXPECT_EQ(send_code(again, code).status, 401);
}

TEST_F(ServiceTest, DuoPushIsAllowedAfterTheConfiguredChecks) {
  // With two checks configured, the check endpoint answers waiting twice and then allow, as the
  // loop below expects.
  service().AdminOk(
      {"add-duo", "--email", account().email, "--checks", "2", "--devices",
       R"([{"device":"D1","type":"phone","name":"Phone","number":"XXX-0001","capabilities":["push","sms"]}])"});
  Http http;
  ClientSession s = SignInOwner(http);
  const json::Value* duo = json::Find(*json::Find(s.verify_answer, "mfa"), "duo");
  ASSERT_NE(duo, nullptr);
  const json::Value* response = json::Find(*json::Find(*duo, "preauth"), "response");
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(Str(*response, "result"), "auth");
  EXPECT_EQ(Str((*json::Find(*response, "devices"))[0], "device"), "D1");

  // A method the device does not list gives 400, and so does a device ID that is not configured.
  EXPECT_EQ(s.Call(http, "POST", "/api/v1/auth/duo", R"({"deviceID":"D1","method":"call"})").status, 400);
  EXPECT_EQ(s.Call(http, "POST", "/api/v1/auth/duo", R"({"deviceID":"D9","method":"push"})").status, 400);
  Reply push = s.Call(http, "POST", "/api/v1/auth/duo", R"({"deviceID":"D1","method":"push"})");
  ASSERT_EQ(push.status, 200) << push.body;
  std::string txid = Str(s.Decrypt(push.body).value(), "txid");
  std::string check = R"({"sessionID":")" + s.id + R"(","txid":")" + txid + R"("})";
  // Each check is a new in-session request with a fresh ID, so repeating the same body is not
  // treated as a replay.
  for (const char* expected : {"waiting", "waiting", "allow"}) {
    Reply r = s.Call(http, "POST", "/api/v1/auth/duo/check", check);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Str(s.Decrypt(r.body).value(), "result"), expected);
  }
  EXPECT_EQ(s.Call(http, "GET", "/api/v1/account/keysets").status, 200);
}

TEST_F(ServiceTest, DuoOutcomes) {
  struct Case {
    std::vector<std::string> options;
    std::string result;  // pre-authorisation result
    long final_check;    // status of the check after the push (0: no push possible)
  } cases[] = {
      {{"--push", "deny"}, "auth", 403},
      {{"--result", "deny", "--status-message", "Access denied by policy"}, "deny", 0},
      {{"--result", "enroll", "--status-message", "Enroll first", "--enroll-url", "https://enroll.example/x"},
       "enroll",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    std::vector<std::string> args{"add-duo", "--email", account().email};
    args.insert(args.end(), c.options.begin(), c.options.end());
    service().AdminOk(args);
    Http http;
    ClientSession s = SignInOwner(http);
    const json::Value* response =
        json::Find(*json::Find(*json::Find(*json::Find(s.verify_answer, "mfa"), "duo"), "preauth"), "response");
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(Str(*response, "result"), c.result);
    // The push goes to DPHONE1. When the configured outcome allows no push, the service answers
    // 403.
    Reply push = s.Call(http, "POST", "/api/v1/auth/duo", R"({"deviceID":"DPHONE1","method":"push"})");
    if (c.final_check == 0) {
      EXPECT_EQ(push.status, 403);
      if (c.result == "enroll") {
        EXPECT_EQ(Str(*response, "enrollPortalURL"), "https://enroll.example/x");
      }
      continue;
    }
    std::string txid = Str(s.Decrypt(push.body).value(), "txid");
    Reply r =
        s.Call(http, "POST", "/api/v1/auth/duo/check", R"({"sessionID":")" + s.id + R"(","txid":")" + txid + R"("})");
    EXPECT_EQ(r.status, c.final_check);
    // A denied push leaves the session unable to make in-session calls.
    EXPECT_EQ(s.Call(http, "GET", "/api/v1/account/keysets").status, 401);
  }
}

TEST_F(ServiceTest, RedirectsAnswerLookupsAtTheOldPlace) {
  Http http;
  // Moves the account to a new e-mail and to the second listen address.
  service().AdminOk({"set-redirect", "--email", account().email, "--new-email", "moved@example.com", "--new-host",
                     service().Address(1)});
  auto at = [&](size_t address, const std::string& email) {
    return json::ParseRecord(http.Send("GET", service().Url(address) + LookupPath(email, account().secretKey)).body)
        .value();
  };
  // Asking the new host about the old e-mail gives only newEmail, with no session.
  auto old_email = at(1, account().email);
  EXPECT_EQ(json::Write(old_email), R"({"status":"ok","newEmail":"moved@example.com"})");
  // Asking the old host about the new e-mail gives only newHost.
  auto old_host = at(0, "moved@example.com");
  EXPECT_EQ(json::Write(old_host), R"({"status":"ok","newHost":")" + service().Address(1) + R"("})");
  // At the new host with the new e-mail, the lookup proceeds normally and opens a session.
  auto home = at(1, "moved@example.com");
  EXPECT_EQ(home["status"], "device-not-registered");
  EXPECT_TRUE(home.contains("sessionID"));

  // A new domain: lookups on hosts with another first label are sent there.
  service().AdminOk({"set-redirect", "--email", "moved@example.com", "--new-host", "", "--new-domain", "127"});
  EXPECT_EQ(at(0, "moved@example.com")["status"], "device-not-registered");
  // "team" differs from the host's first label "127", so the lookup is redirected to that domain.
  service().AdminOk({"set-redirect", "--email", "moved@example.com", "--new-domain", "team"});
  EXPECT_EQ(json::Write(at(0, "moved@example.com")), R"({"status":"ok","newDomain":"team"})");
}

TEST_F(ServiceTest, DeviceStatusDrivesLookups) {
  Http http;
  SignInOwner(http);  // registers the device
  std::string lookup = service().Url() + LookupPath(account().email, account().secretKey);
  // Each call makes a fresh lookup, so every status() and session() opens a new session.
  auto status = [&] { return Str(http.Send("GET", lookup).Json(), "status"); };
  auto session = [&] { return Str(http.Send("GET", lookup).Json(), "sessionID"); };
  EXPECT_EQ(status(), "ok");

  service().AdminOk({"set-device-status", "--email", account().email, "--status", "device-deleted"});
  EXPECT_EQ(status(), "device-deleted");
  std::string sid = session();
  // Reauthorizing this device with a session from the lookup returns its status to ok.
  EXPECT_EQ(http.Send("PUT", service().Url() + "/api/v1/device/" + kDevice + "/reauthorize", "",
                      {"X-Corvanta-Session-ID: " + sid})
                .status,
            200);
  EXPECT_EQ(status(), "ok");

  // With --sticky, the registration below does not clear the status, so lookups keep reporting
  // device-not-registered.
  service().AdminOk({"set-device-status", "--email", account().email, "--status", "device-not-registered", "--sticky"});
  sid = session();
  EXPECT_EQ(
      http.Send("POST", service().Url() + "/api/v1/device", DeviceJson(), {"X-Corvanta-Session-ID: " + sid}).status,
      200);
  EXPECT_EQ(status(), "device-not-registered");
  // SRP is refused while the device does not count as registered.
  json::Record srp;
  // The chained assignment takes one fresh session and uses it both in the body and in the header.
  srp["sessionID"] = sid = session();
  srp["userA"] = "02";
  EXPECT_EQ(
      http.Send("POST", service().Url() + "/api/v1/auth", json::Write(srp), {"X-Corvanta-Session-ID: " + sid}).status,
      401);

  // Registered devices come in deleted: register, then reauthorize.
  service().AdminOk({"set-device-status", "--email", account().email, "--status", "device-not-registered"});
  // After --new-devices, a device registered from now on comes in deleted.
  service().AdminOk({"set-device-status", "--email", account().email, "--status", "device-deleted", "--new-devices"});
  EXPECT_EQ(status(), "device-not-registered");
  EXPECT_EQ(http.Send("POST", service().Url() + "/api/v1/device", DeviceJson(), {"X-Corvanta-Session-ID: " + session()})
                .status,
            200);
  // The registration was accepted, yet the status moves to device-deleted, so a reauthorize is
  // needed.
  EXPECT_EQ(status(), "device-deleted");
  // A device registered in one session cannot be reauthorized for another device.
  EXPECT_EQ(http.Send("PUT", service().Url() + "/api/v1/device/otherdevice/reauthorize", "",
                      {"X-Corvanta-Session-ID: " + session()})
                .status,
            400);
}

TEST_F(ServiceTest, UpdateCheckAndFaults) {
  Http http;
  auto check = [&](const std::string& beta) {
    return http.Send("GET", service().Url() + "/check/1/0/CLI/en/041001/" + beta);
  };
  // The default update answer comes before any set-update.
  EXPECT_EQ(check("N").body, R"({"available":"0","version":"0.4.1","relnotes":"","sources":null})");
  service().AdminOk({"set-update", "--json", R"({"available":"1","version":"0.5.0"})", "--beta", "Y"});
  service().AdminOk({"set-update", "--json", R"({"available":"0","version":"0.4.1"})"});
  // Beta and non-beta answers are stored separately, and the second set-update did not overwrite
  // the beta one.
  EXPECT_EQ(check("Y").body, R"({"available":"1","version":"0.5.0"})");
  // An empty beta flag gets the non-beta answer.
  EXPECT_EQ(check("").body, R"({"available":"0","version":"0.4.1"})");
  EXPECT_EQ(service().Admin({"set-update", "--json", "{not json"}).status, 1);

  // A fault matched by a wildcard path, limited by --count to one use. It answers 445 with an
  // empty body instead of handling the request.
  service().AdminOk({"set-fault", "--method", "GET", "--path", "/api/v1/account/*", "--status", "445", "--count", "1"});
  Reply faulted = http.Send("GET", service().Url() + "/api/v1/account/keysets");
  EXPECT_EQ(faulted.status, 445);
  EXPECT_EQ(faulted.body, "");
  EXPECT_EQ(http.Send("GET", service().Url() + "/api/v1/account/keysets").status, 401) << "the fault was used up";
  // A fault without --count stays in place until clear-faults removes it.
  service().AdminOk({"set-fault", "--path", "/check/*", "--status", "500", "--body", R"({"errorCode":103})"});
  EXPECT_EQ(check("N").status, 500);
  service().AdminOk({"clear-faults"});
  EXPECT_EQ(check("N").status, 200);
}

TEST(ServiceCommandLine, HelpListsEveryCommandAndBadUsageFails) {
  auto help = RunProgram(ZU_SERVICE_BINARY, {"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command :
       {"serve", "create-account", "add-totp", "totp-code", "add-duo", "set-redirect", "set-device-status",
        "set-update", "set-fault", "clear-faults", "age-sessions", "stats"}) {
    // Each command must appear in the top-level help preceded by two spaces and followed by one.
    EXPECT_THAT(help.out, HasSubstr("  " + std::string(command) + " ")) << command;
    auto sub = RunProgram(ZU_SERVICE_BINARY, {command, "--help"});
    EXPECT_EQ(sub.status, 0) << command;
    EXPECT_THAT(sub.out, HasSubstr("usage: zu-service " + std::string(command))) << command;
  }
  // Usage errors (status 2) are found before any file is touched.
  std::string dir = std::filesystem::temp_directory_path() / ("zu-service-cli-" + std::to_string(getpid()));
  // Starts from an empty directory named after this process, so leftovers from earlier runs do not
  // affect the result.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string db = dir + "/service.db";
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{}, 2},
      {{"frobnicate"}, 2},
      {{"stats"}, 2},
      {{"stats", "--db"}, 2},
      {{"stats", "--db", db, "--bogus"}, 2},
      {{"serve", "--db", db}, 2},
      {{"serve", "--db", db, "--listen", "nonsense"}, 2},
      {{"serve", "--db", db, "--listen", "127.0.0.1:99999"}, 2},
      {{"add-totp", "--db", db, "--email", "a@b", "--digits", "7"}, 1},
      {{"add-totp", "--db", "/dev/null/x.db", "--email", "a@b"}, 1},
  };
  for (const auto& c : cases) {
    auto r = RunProgram(ZU_SERVICE_BINARY, c.args);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args) << r.err;
    // Every failing case writes its message to standard error only, leaving standard output empty.
    EXPECT_FALSE(r.err.empty());
    EXPECT_TRUE(r.out.empty());
  }
  // None of the cases above, including those exiting with 1, created the database file.
  EXPECT_FALSE(std::filesystem::exists(db));
  // A database of a newer schema is refused, and left as it was.
  auto created = RunProgram(ZU_SERVICE_BINARY, {"stats", "--db", db});
  EXPECT_EQ(created.status, 0) << created.err;
  {
    // user_version is the big-endian number at offset 60 of the file's header.
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(60);
    // These bytes write a schema version that the binary must report as newer than its own.
    const char version[4] = {0, 0, 3, static_cast<char>(0xe7)};
    f.write(version, 4);
  }
  auto newer = RunProgram(ZU_SERVICE_BINARY, {"stats", "--db", db});
  EXPECT_EQ(newer.status, 1);
  EXPECT_THAT(newer.err, HasSubstr("newer"));
  std::filesystem::remove_all(dir);
}

TEST(ServiceLifecycle, StopsOnSigtermAndKeepsItsData) {
  std::string dir = std::filesystem::temp_directory_path() / ("zu-service-life-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  // The database sits in a subdirectory that does not exist yet, so the service has to create it.
  std::string db = dir + "/sub/service.db";
  Service::Account account;
  {
    Service first({"127.0.0.1:0"}, db);
    account = first.CreateAccount();
    // Stop sends the termination signal, and a clean exit returns 0.
    EXPECT_EQ(first.Stop(), 0);
  }
  struct stat st {};
  ASSERT_EQ(stat(db.c_str(), &st), 0);
  // The database file is readable only by its owner (0600), and its directory is 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir + "/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  {
    // The account was created against the first service's address; the
    // second one answers for it all the same.
    Service second({"127.0.0.1:0"}, db);
    Http http;
    bool ok = false;
    // The account was made by the first process, so this sign-in shows it came back from the file
    // on disk.
    SignIn(http, second.Url(), account.email, account.password, account.secretKey, &ok);
    EXPECT_TRUE(ok);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zu::test
