// Requests within and outside a session against a canned HTTP server.
#include "server/action/api.hpp"

#include <gtest/gtest.h>

#include <string>

#include "loopback_http.hpp"
#include "server/errors/errors.hpp"
#include "transport/request.hpp"

namespace zu::server::action {
namespace {

// The JSON is encrypted with the session key and returned as the envelope a server would send,
// ready to queue as a canned answer.
std::string Sealed(const model::ZuSession& s, const std::string& json) {
  auto m = s.EncryptionKey().Encrypt(json);
  EXPECT_TRUE(m.has_value());
  return m->ToJSON();
}

// The queued answers are served in order, one per send. They are an unencrypted empty body, a
// wrong key ID, a 404 mapped to not-found, a 401 carrying errorCode 102, a valid sealed object,
// and sealed text that is not JSON. All six requests must share one connection.
TEST(ApiTest, AnswersWithinASession) {
  zu::testing::LoopbackHttp server;
  model::ZuSession session = model::NewZuSession(server.Base(), "SID", Bytes(32, 3));
  // Both sessions use the same key bytes and differ only in ID, so the second answer is refused on
  // its key ID alone.
  model::ZuSession other = model::NewZuSession(server.Base(), "OTHER", Bytes(32, 3));
  server.Push(200, "");                                          // not an encrypted message
  server.Push(200, Sealed(other, "{}"));                         // another key ID
  server.Push(404, R"({"errorCode":5,"errorMessage":"gone"})");  // always the shared not-found
  server.Push(401, R"({"errorCode":102})");
  server.Push(200, Sealed(session, R"({"a":[1,2]})"));
  server.Push(200, Sealed(session, "not json"));
  auto log = log::NewLogger(nullptr, log::LogFlags{});
  auto send = [&](json::Value* out) {
    auto request = transport::InitRequest(session, transport::Method::kGet, server.Base() + "/api/v1/vaults", {});
    EXPECT_TRUE(request.has_value());
    return encryptedRequest(log, session, *request, out);
  };
  EXPECT_FALSE(send(nullptr).has_value());  // fails even when no result is wanted
  json::Value v;
  auto wrongKey = send(&v);
  ASSERT_FALSE(wrongKey.has_value());
  EXPECT_EQ(wrongKey.error().Message(),
            "Attempting to decrypt message with KID OTHER using KID SID. Client used wrong Key.");
  auto gone = send(&v);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(errors::IsNotFound(gone.error()));
  auto refused = send(&v);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "401: Not authenticated.");
  ASSERT_TRUE(send(&v).has_value());
  EXPECT_EQ(v["a"][1], 2);
  EXPECT_FALSE(send(&v).has_value());
  EXPECT_EQ(server.Connections(), 1);
}

// The request body must be a message whose kid is the session ID. It decrypts to the record with
// members in insertion order, z before a, and with <, & and > escaped.
TEST(ApiTest, EncryptedBodyDecryptsToTheRecord) {
  model::ZuSession session = model::NewZuSession("https://t.example.com", "SID", Bytes(32, 5));
  json::Record r = json::Record::object();
  r["z"] = "<&>";
  r["a"] = 1;
  auto body = encryptRequestBody(session, r);
  ASSERT_TRUE(body.has_value());
  auto message = crypto::jwk::InitJwkMessage(*body);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->kid, "SID");
  auto plain = session.EncryptionKey().Decrypt(*message);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(ToString(*plain), R"({"z":"\u003c\u0026\u003e","a":1})");
}

// An answer's envelope read from its text without copies gives what the
// general reading gives, plaintext or error, whatever its shape.
TEST(ApiTest, DecryptAnswerAgreesWithTheGeneralReading) {
  model::ZuSession session = model::NewZuSession("https://t.example.com", "SID", Bytes(32, 5));
  auto sealed = session.EncryptionKey().Encrypt(std::string_view(R"({"a":1})"));
  ASSERT_TRUE(sealed.has_value());
  const std::string iv = sealed->iv, data = sealed->data;
  auto envelope = [&](const std::string& members) { return "{" + members + "}"; };
  const std::string usual =
      R"("kid":"SID","enc":"A256GCM","cty":"k7+jwk+json","iv":")" + iv + R"(","data":")" + data + "\"";
  // The bodies cover a differently cased key name, a repeated kid, an escaped kid, a foreign kid,
  // a null iv, bad data, a numeric enc, trailing text, non-objects and an empty body. Each must
  // give the same plaintext, or the same error text, from decryptAnswer and from InitJwkMessage
  // plus Decrypt.
  const std::vector<std::string> bodies = {
      envelope(usual),
      std::string(" ").append(envelope(usual + R"(,"extra":[1,{"b":null}])")).append("\n"),
      envelope(R"("KID":"SID","enc":"A256GCM","iv":")" + iv + R"(","data":")" + data + "\""),       // other letter case
      envelope(usual + R"(,"kid":"SID")"),                                                          // repeated
      envelope(R"("kid":"S\u0049D","enc":"A256GCM","iv":")" + iv + R"(","data":")" + data + "\""),  // an escape
      envelope(R"("kid":"OTHER","enc":"A256GCM","iv":")" + iv + R"(","data":")" + data + "\""),
      envelope(R"("kid":"SID","enc":"A256GCM","iv":null,"data":")" + data + "\""),
      envelope(R"("kid":"SID","enc":"A256GCM","iv":")" + iv + R"(","data":"!!")"),
      envelope(R"("kid":"SID","enc":5)"),
      envelope(usual) + "x",
      "null",
      "[]",
      "",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    transport::Response response;
    response.status = 200;
    response.body = body;
    auto ours = decryptAnswer(session, response);
    Result<Bytes> general = [&]() -> Result<Bytes> {
      auto message = crypto::jwk::InitJwkMessage(body);
      if (!message) return std::unexpected(message.error());
      return session.EncryptionKey().Decrypt(*message);
    }();
    ASSERT_EQ(ours.has_value(), general.has_value());
    if (ours) {
      EXPECT_EQ(*ours, *general);
    } else {
      EXPECT_EQ(ours.error().Text(), general.error().Text());
    }
  }
  transport::Response usualAnswer;
  usualAnswer.body = envelope(usual);
  auto plain = decryptAnswer(session, usualAnswer);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(ToString(*plain), R"({"a":1})");
}

// Plain answers are parsed into out, and unparsable JSON fails. With out null the empty body still
// succeeds. A 403 fails with Code() 403.
TEST(ApiTest, AnswersOutsideASession) {
  zu::testing::LoopbackHttp server;
  server.Push(200, R"({"status":"ok"})");
  server.Push(200, "{not json");
  server.Push(200, "");  // no result wanted: the body is not read
  server.Push(403, "");
  auto log = log::NewLogger(nullptr, log::LogFlags{});
  auto send = [&](json::Value* out) {
    auto request = transport::InitRequestWithoutMAC(transport::Method::kGet, server.Base() + "/x", "", {});
    EXPECT_TRUE(request.has_value());
    return unencryptedRequest(log, *request, out);
  };
  json::Value v;
  ASSERT_TRUE(send(&v).has_value());
  EXPECT_EQ(v["status"], "ok");
  EXPECT_FALSE(send(&v).has_value());
  EXPECT_TRUE(send(nullptr).has_value());
  auto forbidden = send(&v);
  ASSERT_FALSE(forbidden.has_value());
  EXPECT_EQ(forbidden.error().Code(), 403);
}

}  // namespace
}  // namespace zu::server::action
