// Sign-in pieces without a service: verify hashes, the credentials, the
// exchange's records, and what the signin command prints.
#include "command/signin.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "server/model/auth.hpp"
#include "server/session/signin_credentials.hpp"
#include "server/verify.hpp"

namespace zu {
namespace {

// Checks ClientVerifyHash and ServerVerifyHash against precomputed cases read from
// derivations.json in the ZU_TEST_VECTORS directory. The server hash is given the client hash just
// computed, so a wrong client hash also fails the server check. At least two cases are required,
// so an empty or truncated vector file cannot pass.
TEST(VerifyHashTest, MatchesTheReferenceDerivations) {
  std::ifstream in(std::string(ZU_TEST_VECTORS) + "/derivations.json");
  ASSERT_TRUE(in.good());
  // Reads the whole file into one string; the extra parentheses around the first iterator stop the
  // declaration from parsing as a function declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = json::Parse(text);
  ASSERT_TRUE(doc.has_value());
  const auto& cases = (*doc)["verifyHashes"];
  ASSERT_GE(cases.size(), 2u);
  for (const auto& c : cases) {
    std::string client =
        server::ClientVerifyHash(c["accountKeyUuid"].get<std::string>(), c["sessionID"].get<std::string>());
    EXPECT_EQ(client, c["clientVerifyHash"]);
    // Every client hash in the vectors must be exactly 43 characters long, whatever the inputs.
    EXPECT_EQ(client.size(), 43u);
    EXPECT_EQ(server::ServerVerifyHash(c["sessionID"].get<std::string>(), client), c["serverVerifyHash"]);
  }
}

// The only keyset has encryptedBy "someone", so ComputeMasterUnlockKey finds no master keyset and
// must fail with this exact message instead of deriving anything.
TEST(SigninCredentialsTest, MasterUnlockKeyNeedsAMasterKeySet) {
  auto key = crypto::FindAccountKey("A3-ABCDEF-GHJKLM-NPQRS-TVWXY-Z2345-6789A");
  ASSERT_TRUE(key.has_value());
  server::session::SigninPasswordCredentials creds("https://t.example.com", "a@example.com", "pw", "", *key);
  auto log = log::NewLogger(nullptr, log::LogFlags{});
  auto session = server::model::NewZuSession("https://t.example.com", "SID", Bytes(32, 1));
  server::model::EncryptedKeySets none;
  none.keysets.resize(1);
  none.keysets[0].encryptedBy = "someone";
  auto muk = creds.ComputeMasterUnlockKey(log, session, none);
  ASSERT_FALSE(muk.has_value());
  EXPECT_EQ(muk.error().Message(), "Cannot find master keyset.");
  // Credentials built with an empty user UUID report "" and accept a default UserAuth. The test
  // expects the account key UUID "ABCDEF", which is the second dash-separated group of the key
  // text.
  EXPECT_TRUE(creds.IsCompatibleWithUserAuth(crypto::UserAuth{}));
  EXPECT_EQ(creds.GetUserUUID(), "");
  EXPECT_EQ(creds.GetAccountKey()->UUID(), "ABCDEF");
}

// The MUK derived early from remembered parameters is used only when the
// master keyset still has exactly those parameters; otherwise the keyset's own
// parameters decide, as without a head start.
TEST(SigninCredentialsTest, EarlyMUKDerivationOnlyForTheSameParameters) {
  auto key = crypto::FindAccountKey("A3-ABCDEF-GHJKLM-NPQRS-TVWXY-Z2345-6789A");
  ASSERT_TRUE(key.has_value());
  auto log = log::NewLogger(nullptr, log::LogFlags{});
  auto session = server::model::NewZuSession("https://t.example.com", "SID", Bytes(32, 1));
  server::model::EncryptedKeySets keysets;
  keysets.keysets.resize(1);
  auto& master = keysets.keysets[0];
  master.encryptedBy = "mp";
  master.encSymKey.alg = "PBES2g-HS256";
  master.encSymKey.p2c = 100;
  master.encSymKey.p2s = "c2FsdA";
  // Reference MUK derived directly from the keyset with the same email, password and account key.
  // Every case below must end with exactly this value, whatever early parameters it started with.
  auto want = master.ComputeMUK("a@example.com", "pw", **key);
  ASSERT_TRUE(want.has_value());
  // Matches the keyset's alg, p2c and p2s member for member, so only this case can reuse the early
  // result.
  const config::MUKParams same{"PBES2g-HS256", 100, "c2FsdA"};

  struct Case {
    const char* name;
    std::optional<config::MUKParams> early;
  };
  // Six cases: no early start, the matching parameters, one each differing in salt, count or
  // algorithm, and one whose algorithm name cannot be derived at all. An unusable early start must
  // not make the final computation fail.
  for (const Case& c : {Case{"none", std::nullopt}, Case{"same", same},
                        Case{"other salt", config::MUKParams{"PBES2g-HS256", 100, "b3RoZXI"}},
                        Case{"other count", config::MUKParams{"PBES2g-HS256", 101, "c2FsdA"}},
                        Case{"other algorithm", config::MUKParams{"PBES2-HS256", 100, "c2FsdA"}},
                        Case{"unusable", config::MUKParams{"nonsense", 100, "c2FsdA"}}}) {
    // Fresh credentials per case, so one case's early derivation cannot carry over to the next.
    server::session::SigninPasswordCredentials creds("https://t.example.com", "a@example.com", "pw", "u", *key);
    if (c.early) creds.StartMUKDerivation(*c.early);
    // StartMUKDerivation does not record parameters; MasterKeySetMUKParams stays empty until a
    // master keyset has been processed.
    EXPECT_FALSE(creds.MasterKeySetMUKParams().has_value()) << c.name;
    auto muk = creds.ComputeMasterUnlockKey(log, session, keysets);
    ASSERT_TRUE(muk.has_value()) << c.name << ": " << muk.error().Text();
    EXPECT_EQ(*muk, *want) << c.name;
    // After computing, the credentials report the keyset's own parameters, never the early ones
    // they were started with.
    EXPECT_EQ(creds.MasterKeySetMUKParams(), same) << c.name;
  }
  // Credentials dropped while the early derivation still runs wait for it.
  server::session::SigninPasswordCredentials dropped("https://t.example.com", "a@example.com", "pw", "u", *key);
  // The 20000 count makes the derivation likely still running when this object is destroyed at the
  // end of the test.
  dropped.StartMUKDerivation(config::MUKParams{"PBES2g-HS256", 20000, "c2FsdA"});
}

// A present mfa object, even an empty one, gives an mfa record, while a null or absent one gives
// none. totp and duo appear whenever their member is present, whatever their enabled flag. digits
// is read when given and is 0 otherwise.
TEST(AuthRecordsTest, PresenceOfSecondFactorMembersDecides) {
  struct Case {
    const char* verify;
    bool mfa, totp, duo, preauth;
    int digits;
  };
  const Case cases[] = {
      {R"({"userUuid":"U"})", false, false, false, false, 0},
      {R"({"mfa":null})", false, false, false, false, 0},
      {R"({"mfa":{}})", true, false, false, false, 0},
      {R"({"mfa":{"totp":{"enabled":false}}})", true, true, false, false, 0},
      {R"({"mfa":{"totp":{"enabled":true,"digits":8}}})", true, true, false, false, 8},
      {R"({"mfa":{"duo":{"enabled":true}}})", true, false, true, false, 0},
      {R"({"mfa":{"duo":{"preauth":{"stat":"OK","code":40002,"response":{"result":"auth","devices":[)"
       R"({"device":"D1","type":"phone","name":"Phone","number":"XXX-1234","capabilities":["push","sms"]}]}}}}})",
       true, false, true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verify);
    auto v = server::model::VerifyAuthResponse::FromValue(json::Value::parse(c.verify));
    ASSERT_TRUE(v.has_value()) << v.error().Text();
    ASSERT_EQ(v->mfa.has_value(), c.mfa);
    // Without an mfa record there is nothing nested to check.
    if (!c.mfa) continue;
    EXPECT_EQ(v->mfa->totp.has_value(), c.totp);
    EXPECT_EQ(v->mfa->duo.has_value(), c.duo);
    if (c.totp) {
      EXPECT_EQ(v->mfa->totp->digits, c.digits);
    }
    if (c.duo) {
      EXPECT_EQ(v->mfa->duo->preauth.has_value(), c.preauth);
    }
    // Only the preauth case carries a device list; the one phone device and its two capabilities
    // must come through intact.
    if (c.preauth) {
      const auto& devices = v->mfa->duo->preauth->response.devices;
      ASSERT_EQ(devices.size(), 1u);
      EXPECT_EQ(devices[0].device, "D1");
      EXPECT_EQ(devices[0].capabilities, (std::vector<std::string>{"push", "sms"}));
    }
  }
  // Each of these must fail to parse: mfa given as an array, a digits value of 300, digits given
  // as a string, a numeric serverVerifyHash, and a top-level array.
  for (const char* bad : {R"({"mfa":[]})", R"({"mfa":{"totp":{"digits":300}}})", R"({"mfa":{"totp":{"digits":"6"}}})",
                          R"({"serverVerifyHash":1})", "[]"}) {
    EXPECT_FALSE(server::model::VerifyAuthResponse::FromValue(json::Value::parse(bad)).has_value()) << bad;
  }
}

TEST(AuthRecordsTest, LookupAnswer) {
  // Status matches only the exact lowercase strings; "OK" in upper case and the empty string both
  // give kUnknown.
  const std::pair<const char*, server::model::LookupStatus> statuses[] = {
      {"ok", server::model::LookupStatus::kOK},
      {"device-not-registered", server::model::LookupStatus::kDeviceNotRegistered},
      {"device-deleted", server::model::LookupStatus::kDeviceDeleted},
      {"OK", server::model::LookupStatus::kUnknown},
      {"", server::model::LookupStatus::kUnknown},
  };
  for (const auto& [text, status] : statuses) {
    server::model::GetAuthResponse r;
    r.status = text;
    EXPECT_EQ(r.Status(), status) << text;
  }
  // A complete answer with userAuth; iterations is read into the unsigned Iterations member.
  auto r = server::model::GetAuthResponse::FromValue(json::Value::parse(
      R"({"status":"ok","sessionID":"S","accountKeyFormat":"A3","accountKeyUuid":"K","newEmail":"",)"
      R"("userAuth":{"method":"SRPg-4096","alg":"PBES2g-HS256","iterations":100000,"salt":"c2FsdA"}})"));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  ASSERT_TRUE(r->userAuth.has_value());
  EXPECT_EQ(r->userAuth->Iterations, 100000u);
  // Empty members are left out when written.
  EXPECT_EQ(json::Write(r->ToRecord()),
            R"({"status":"ok","sessionID":"S","accountKeyFormat":"A3","accountKeyUuid":"K",)"
            R"("userAuth":{"method":"SRPg-4096","alg":"PBES2g-HS256","iterations":100000,"salt":"c2FsdA"}})");
  // An answer that carries only newHost still parses, has no userAuth, and writes back just its
  // two members.
  auto redirect = server::model::GetAuthResponse::FromValue(json::Value::parse(R"({"status":"ok","newHost":"h"})"));
  ASSERT_TRUE(redirect.has_value());
  EXPECT_FALSE(redirect->userAuth.has_value());
  EXPECT_EQ(json::Write(redirect->ToRecord()), R"({"status":"ok","newHost":"h"})");
}

// Each request's ToRecord writes its members in declaration order. The empty first argument of
// VerifyMFARequest does not appear in its output.
TEST(AuthRecordsTest, RequestsInMemberOrder) {
  json::Record device = json::Record::object();
  device["uuid"] = "d";
  EXPECT_EQ(json::Write(server::model::VerifyRequest{"S", "H", "C", device}.ToRecord()),
            R"({"sessionID":"S","clientVerifyHash":"H","client":"C","device":{"uuid":"d"}})");
  EXPECT_EQ(json::Write(server::model::VerifyMFARequest{"", "S", "C", device}.ToRecord()),
            R"({"sessionID":"S","client":"C","device":{"uuid":"d"}})");
  EXPECT_EQ(json::Write(server::model::DuoNativeRequest{"D1", "push"}.ToRecord()),
            R"({"deviceID":"D1","method":"push"})");
  EXPECT_EQ(json::Write(server::model::VerifyDuoNativeRequest{"S", "T", "C", device}.ToRecord()),
            R"({"sessionID":"S","txid":"T","client":"C","device":{"uuid":"d"}})");
}

// sanitizedEnvVarName keeps ASCII letters, digits and underscores and turns everything else into
// "_". A well-formed UTF-8 character of any length becomes a single underscore, each invalid byte
// becomes its own underscore, and shell metacharacters such as "$" and parentheses are replaced as
// well.
TEST(SigninCommandTest, SanitizedEnvVarName) {
  const std::pair<std::string, std::string> cases[] = {
      {"myteam", "myteam"},
      {"my-team", "my_team"},
      {"Team_2", "Team_2"},
      {"a.b c", "a_b_c"},
      {"caf\xC3\xA9", "caf_"},      // one character, one "_"
      {"\xF0\x9F\x98\x80x", "_x"},  // four bytes, one character
      {"a\xFF\xFE"
       "b",
       "a__b"},  // each invalid byte on its own
      {"$(rm)", "__rm_"},
      {"", ""},
  };
  // An empty name stays empty rather than gaining a placeholder.
  for (const auto& [in, want] : cases) EXPECT_EQ(command::sanitizedEnvVarName(in), want) << in;
}

// The statement exports ZU_SESSION_ followed by the account name, with the token in double quotes.
// It is followed by shell comment lines, so eval of the whole output only sets the variable.
TEST(SigninCommandTest, ExportStatement) {
  const std::string token(43, 'T');
  EXPECT_EQ(command::SessionExportStatement("myteam", token),
            "export ZU_SESSION_myteam=\"" + token +
                "\"\n"
                "# This command is meant to be used with your shell's eval function.\n"
                "# Run 'eval $(zu signin myteam)' to sign in to your Quillon account.\n"
                "# If you wish to use the session token itself, pass the --output=raw flag value.\n");
}

}  // namespace
}  // namespace zu
