// The system's own derivations checked against tests/vectors/derivations.json,
// written by an independent implementation (tools/vectors/make_vectors.py).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base64/base64.hpp"
#include "big/big.hpp"
#include "crypto/account_key.hpp"
#include "crypto/muk.hpp"
#include "crypto/srp.hpp"
#include "json/json.hpp"
#include "srp/group.hpp"
#include "srp/srp.hpp"

namespace zu {
namespace {

// Loads and parses the vector file once per process; ZU_TEST_VECTORS is the directory given at
// build time. A parse failure is recorded as a test failure and an empty object is returned, so
// every table then looks empty.
const json::Value& Vectors() {
  static const json::Value doc = [] {
    std::ifstream in(std::string(ZU_TEST_VECTORS) + "/derivations.json");
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = json::Parse(text.str());
    if (!parsed) ADD_FAILURE() << "derivations.json: " << parsed.error().Text();
    return parsed ? *parsed : json::Value::object();
  }();
  return doc;
}

// Returns the named table, or a shared empty array when it is missing or not an array. The loops
// then run zero times, and FileHasEveryTable reports the gap.
const json::Value& Cases(const char* name) {
  static const json::Value empty = json::Value::array();
  const json::Value* v = json::Find(Vectors(), name);
  return v != nullptr && v->is_array() ? *v : empty;
}

// Lower-case hex, two digits per byte with the high nibble first; for example, bytes 0a ff give
// "0aff".
std::string Hex(const Bytes& b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

// Precondition: the case's userAuth must parse, since the result is dereferenced directly.
crypto::UserAuth AuthOf(const json::Value& c) { return *crypto::UserAuth::FromJSON(c.at("userAuth")); }

// Parses the typed account key. On failure, the failure is recorded and nullptr is returned.
crypto::AccountKeyPtr KeyOf(const json::Value& c) {
  auto key = crypto::FindAccountKey(c.at("accountKey").get<std::string>());
  EXPECT_TRUE(key);
  return key ? *key : nullptr;
}

TEST(Derivations, FileHasEveryTable) {
  // Every table the later tests read must be present and non-empty, or those tests would pass with
  // no cases.
  for (const char* name : {"accountKeys", "passwords", "muk", "srpGroups", "srpX", "srpSessions"}) {
    EXPECT_FALSE(Cases(name).empty()) << name;
  }
}

TEST(Derivations, AccountKeys) {
  for (const auto& c : Cases("accountKeys")) {
    // Prints the case's JSON with any failure so the failing vector can be identified.
    SCOPED_TRACE(c.dump());
    auto key = crypto::FindAccountKey(c.at("typed").get<std::string>());
    ASSERT_TRUE(key) << key.error().Text();
    // Each parsed key is checked in every form the vectors list, plus its HKDF output as hex.
    EXPECT_EQ((*key)->Format(), c.at("format").get<std::string>());
    EXPECT_EQ((*key)->UUID(), c.at("uuid").get<std::string>());
    EXPECT_EQ((*key)->Key(), c.at("key").get<std::string>());
    EXPECT_EQ((*key)->String(), c.at("string").get<std::string>());
    auto hkdf = (*key)->HKDF();
    ASSERT_TRUE(hkdf);
    EXPECT_EQ(Hex(*hkdf), c.at("hkdf").get<std::string>());
  }
}

TEST(Derivations, PasswordPreparation) {
  for (const auto& c : Cases("passwords")) {
    SCOPED_TRACE(c.dump());
    const std::string pw = c.at("password");
    // Normalization and prehashing are compared separately, so a mismatch shows which step
    // differs.
    EXPECT_EQ(*crypto::normalizePassword(pw), c.at("normalized").get<std::string>());
    EXPECT_EQ(*crypto::prehashPassword(pw), c.at("prehash").get<std::string>());
  }
}

TEST(Derivations, MasterUnlockKey) {
  for (const auto& c : Cases("muk")) {
    SCOPED_TRACE(c.dump());
    // The salt is unpadded base64url and is decoded strictly before use.
    auto salt = base64::StrictRawURLDecode(c.at("salt").get<std::string>());
    ASSERT_TRUE(salt);
    auto muk =
        crypto::ComputeMUK(c.at("alg").get<std::string>(), c.at("email").get<std::string>(),
                           c.at("password").get<std::string>(), *KeyOf(c), *salt, c.at("iterations").get<uint32_t>());
    ASSERT_TRUE(muk) << muk.error().Text();
    EXPECT_EQ(Hex(*muk), c.at("muk").get<std::string>());
  }
}

TEST(Derivations, GroupsMatchTheIndependentValues) {
  for (const auto& c : Cases("srpGroups")) {
    SCOPED_TRACE(c.at("bits").dump());
    // Built-in groups looked up by number must match the independent size, modulus, generator and
    // label.
    const srp::Group* group = srp::GroupByNumber(c.at("group").get<int>());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->bits, c.at("bits").get<int>());
    EXPECT_EQ(group->N.ToHex(), c.at("N").get<std::string>());
    // The generator is compared as a BigInt built from a 64-bit number.
    EXPECT_EQ(group->g, big::BigInt(c.at("g").get<uint64_t>()));
    EXPECT_EQ(group->label, c.at("label").get<std::string>());
  }
}

TEST(Derivations, SrpXAndVerifier) {
  for (const auto& c : Cases("srpX")) {
    SCOPED_TRACE(c.dump());
    const std::string email = c.at("email"), password = c.at("password");
    // The session ID takes no part in x or the group here, so any string serves.
    auto s =
        crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID(email, password, KeyOf(c), AuthOf(c), "any-session");
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->ComputedX().hexX, c.at("x").get<std::string>());
    EXPECT_EQ(s->Exchange().group().bits, c.at("groupBits").get<int>());
    // The verifier is computed on its own, without a session, from the same inputs.
    auto v = crypto::VerifierForEmailPasswordAccountKeyUserAuth(email, password, *KeyOf(c), AuthOf(c));
    ASSERT_TRUE(v) << v.error().Text();
    EXPECT_EQ(v->ToHex(), c.at("verifier").get<std::string>());
  }
}

// Hands out a fixed secret, left-padded to the size asked for.
srp::RandomSource FixedSecret(const std::string& hex) {
  // The requested size n only sets the padding. Hex "102" asked for 4 bytes gives 00 00 01 02, as
  // ToBytesPadded does.
  return [hex](size_t n) -> Result<Bytes> { return big::BigIntFromString(hex).ToBytesPadded(n); };
}

TEST(Derivations, SrpExchange) {
  for (const auto& c : Cases("srpSessions")) {
    SCOPED_TRACE(c.at("userAuth").dump() + " " + c.at("sessionID").dump());
    const std::string session_id = c.at("sessionID");
    // The fixed a makes A and the session key reproducible, so they can be compared with the
    // vectors.
    auto s = crypto::NewSRPWithEmailPasswordAccountKeyUserAuthSessionID(c.at("email").get<std::string>(),
                                                                        c.at("password").get<std::string>(), KeyOf(c),
                                                                        AuthOf(c), session_id, FixedSecret(c.at("a")));
    ASSERT_TRUE(s) << s.error().Text();
    EXPECT_EQ(s->ComputedX().hexX, c.at("x").get<std::string>());
    EXPECT_EQ(s->Exchange().k().ToHex(), c.at("k").get<std::string>());
    EXPECT_EQ(s->HexA(), c.at("A").get<std::string>());
    // B from the vectors is passed as hex text, the form the client is given.
    ASSERT_TRUE(s->SetB(c.at("B").get<std::string>()));
    auto key = s->SessionRawKey();
    ASSERT_TRUE(key) << key.error().Text();
    // u is compared once the key has been derived from A and B.
    EXPECT_EQ(s->Exchange().u().ToHex(), c.at("u").get<std::string>());
    EXPECT_EQ(Hex(*key), c.at("key").get<std::string>());

    // The server's side with the same b.
    auto server = srp::Server::New(s->Exchange().group(), big::BigIntFromString(c.at("v").get<std::string>()),
                                   srp::MultiplierFromSessionID(session_id), FixedSecret(c.at("b")));
    ASSERT_TRUE(server) << server.error().Text();
    EXPECT_EQ(server->B().ToHex(), c.at("B").get<std::string>());
    ASSERT_TRUE(server->SetA(big::BigIntFromString(c.at("A").get<std::string>())));
    auto server_key = server->SessionKey();
    ASSERT_TRUE(server_key);
    EXPECT_EQ(Hex(*server_key), c.at("key").get<std::string>());
  }
}

// Checks only the data: the exchange test above covers odd-length A and B only if some case has
// them.
TEST(Derivations, OddLengthHexIsHashedWithoutPadding) {
  bool seen = false;
  for (const auto& c : Cases("srpSessions")) {
    // Odd-length hex means the leading zero nibble is absent, since ToHex writes no leading zero
    // digit.
    seen |= c.at("A").get<std::string>().size() % 2 == 1 && c.at("B").get<std::string>().size() % 2 == 1;
  }
  EXPECT_TRUE(seen) << "the vectors should hold an exchange whose A and B have odd-length hexadecimal forms";
}

}  // namespace
}  // namespace zu
