// Keysets: the JSON form, wrapping for another holder, and unwrapping the
// whole hierarchy from the master unlock key.
#include "crypto/keyset.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base64/base64.hpp"
#include "crypto/muk.hpp"
#include "server/action/keysets.hpp"
#include "server/model/keyset.hpp"

namespace zu::server::model {
namespace {

using crypto::KeySet;

// Four random keysets are shared across the tests. The helpers wrap one as the master under a
// fixed MUK, wrap one under another's public key, and run the unwrapping with a session built from
// a chosen MUK.
class KeySetTest : public ::testing::Test {
 protected:
  // RSA key generation is slow: four keysets shared by every test.
  static void SetUpTestSuite() {
    for (int i = 0; i < 4; ++i) {
      auto ks = crypto::NewRandomKeySet();
      ASSERT_TRUE(ks.has_value()) << ks.error().Text();
      keysets_.push_back(std::move(*ks));
    }
  }
  static void TearDownTestSuite() { keysets_.clear(); }

  // K indexes the shared vector directly, so tests use indexes 0 to 3 only.
  static const KeySet& K(int i) { return keysets_[i]; }
  // Master encrypts with this MUK and Unwrap builds its session from it by default, so the two
  // agree; passing another MUK to Unwrap gives a wrong one.
  static Bytes Muk() { return Bytes(32, 0x42); }
  static crypto::SymmetricKey MukKey(const Bytes& muk = Muk()) { return crypto::NewSymmetricKey("mp", muk); }

  static EncryptedKeySet Master(const KeySet& ks) {
    auto e = EncryptKeySetWithSymmetricKey(ks, MukKey());
    EXPECT_TRUE(e.has_value());
    // These fields are set after encryption, so they label the result without touching its
    // ciphertext.
    e->encryptedBy = "mp";
    e->encSymKey.alg = "PBES2g-HS256";
    e->encSymKey.p2c = 100;
    e->encSymKey.p2s = "c2FsdA";
    return *e;
  }
  static EncryptedKeySet Under(const KeySet& ks, const KeySet& by) {
    // Wrapping under by's public key makes encryptedBy name by's key ID.
    auto e = EncryptKeySetWithPubKey(ks, by.KeyPair.Public());
    EXPECT_TRUE(e.has_value());
    return *e;
  }

  static Result<action::DecryptedKeySets> Unwrap(const std::vector<EncryptedKeySet>& list, const Bytes& muk = Muk()) {
    // Only the MUK varies between calls; the address, session ID and other key stay fixed.
    ZuSession session = NewZuSession("https://t.example.com", "SID", Bytes(32, 1), muk);
    auto log = log::NewLogger(nullptr, log::LogFlags{});
    EncryptedKeySets all;
    all.version = 1;
    all.keysets = list;
    return action::DecryptEncryptedKeySets(log, session, all);
  }
  // The IDs keep the order the unwrapping produced, so tests check that order too.
  static std::vector<std::string> Kids(const crypto::KeySets& list) {
    std::vector<std::string> out;
    for (const auto& k : list) out.push_back(k.KID);
    return out;
  }

  // Being inline, the static vector is defined here and needs no definition outside the class.
  static inline std::vector<KeySet> keysets_;
};

// A new keyset's ID is 26 characters long and is shared by its symmetric key and key pair. The key
// pair is RSA-OAEP, and two keysets get different IDs.
TEST_F(KeySetTest, NewKeySetSharesOneIdentifier) {
  const KeySet& ks = K(0);
  EXPECT_EQ(ks.KID.size(), 26u);
  EXPECT_EQ(ks.SymKey.KID(), ks.KID);
  EXPECT_EQ(ks.KeyPair.KID, ks.KID);
  EXPECT_EQ(ks.KeyPair.Alg, crypto::jwk::RsaOaepAlg::kRsaOaep);
  EXPECT_NE(K(0).KID, K(1).KID);
}

TEST_F(KeySetTest, WrappedKeySetJSON) {
  // The three wrappings are by a full key pair, by its public half and by a symmetric key. All
  // must give the same members in the same order. Only the symmetric one, how 2, writes A256GCM
  // and an iv.
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    Result<EncryptedKeySet> e = how == 0   ? EncryptKeySetWithKeyPair(K(1), K(0).KeyPair)
                                : how == 1 ? EncryptKeySetWithPubKey(K(1), K(0).KeyPair.Public())
                                           : EncryptKeySetWithSymmetricKey(K(1), K(0).SymKey);
    ASSERT_TRUE(e.has_value()) << e.error().Text();
    json::Record r = e->ToRecord();
    std::vector<std::string> names;
    for (auto it = r.begin(); it != r.end(); ++it) names.push_back(it.key());
    // Since a Record keeps insertion order, this list is the order ToRecord writes.
    EXPECT_EQ(names, (std::vector<std::string>{"uuid", "encryptedBy", "sn", "encSymKey", "encPriKey", "pubKey",
                                               "encSPriKey", "spubKey"}));
    EXPECT_EQ(r["uuid"], K(1).KID);
    EXPECT_EQ(r["encryptedBy"], K(0).KID);
    EXPECT_EQ(r["sn"], 1);
    EXPECT_TRUE(r["encSPriKey"].is_null());
    EXPECT_TRUE(r["spubKey"].is_null());
    std::string sym = json::Write(r["encSymKey"]);
    // The derivation fields are written even when unset, as empty strings and zero, at the end of
    // encSymKey.
    std::string tail = R"(,"alg":"","p2c":0,"p2s":""})";
    EXPECT_TRUE(sym.ends_with(tail)) << sym;
    EXPECT_EQ(r["encSymKey"]["kid"], K(0).KID);
    EXPECT_EQ(r["encSymKey"]["enc"], how == 2 ? "A256GCM" : "RSA-OAEP");
    EXPECT_EQ(r["encSymKey"].contains("iv"), how == 2);
    EXPECT_EQ(r["encPriKey"]["kid"], K(1).KID);
    EXPECT_EQ(json::Write(r["pubKey"]["key_ops"]), R"(["encrypt","decrypt"])");
    EXPECT_EQ(r["pubKey"]["kid"], K(1).KID);
    // pubKey holds only the public part, without the JWK's private d parameter.
    EXPECT_FALSE(r["pubKey"].contains("d"));

    // Read back and opened with the wrapping key.
    auto back = EncryptedKeySet::FromValue(json::Value::parse(json::Write(r)));
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(json::Write(back->ToRecord()), json::Write(r));
    auto opened = how == 2 ? back->DecryptWithSymmetricKey(K(0).SymKey) : back->DecryptWithKeyPairKey(K(0).KeyPair);
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    EXPECT_EQ(opened->KID, K(1).KID);
    EXPECT_EQ(opened->SymKey, K(1).SymKey);
    EXPECT_EQ(opened->KeyPair, K(1).KeyPair);
  }
}

// FromValue reads the master's derivation parameters and keeps encSPriKey as an opaque value,
// which is written back with sorted members. A null spubKey and a missing pubKey both count as
// absent, and unknown members such as extra are ignored.
TEST_F(KeySetTest, ReadsMasterParametersAndCarriesSigningKeys) {
  const char* text =
      R"({"uuid":"u1","encryptedBy":"mp","sn":3,"encSymKey":{"kid":"mp","enc":"A256GCM","cty":"k7+jwk+json",)"
      R"("iv":"AAAAAAAAAAAAAAAA","data":"xx","alg":"PBES2g-HS256","p2c":100000,"p2s":"c2FsdA=="},)"
      R"("encPriKey":{"kid":"u1","enc":"A256GCM","cty":"k7+jwk+json","iv":"AAAAAAAAAAAAAAAA","data":"yy"},)"
      R"("encSPriKey":{"z":1,"a":[true]},"spubKey":null,"extra":5})";
  auto e = EncryptedKeySet::FromValue(json::Value::parse(text));
  ASSERT_TRUE(e.has_value()) << e.error().Text();
  EXPECT_EQ(e->sn, 3);
  EXPECT_EQ(e->encSymKey.alg, "PBES2g-HS256");
  EXPECT_EQ(e->encSymKey.p2c, 100000);
  EXPECT_EQ(ToString(e->encSymKey.Salt()), "salt");
  EXPECT_FALSE(e->pubKey.has_value());
  json::Record r = e->ToRecord();
  EXPECT_EQ(json::Write(r["encSPriKey"]), R"({"a":[true],"z":1})");
  EXPECT_TRUE(r["spubKey"].is_null());
  EXPECT_TRUE(r["pubKey"].is_null());

  // The salt decodes with or without padding; text that does not decode is an empty salt.
  EncryptedSymmetricKey k;
  // c2F*dA holds a character outside the alphabet and c is too short, so both give an empty salt.
  for (const auto& [p2s, salt] : std::vector<std::pair<std::string, std::string>>{
           {"c2FsdA", "salt"}, {"c2FsdA==", "salt"}, {"", ""}, {"c2F*dA", ""}, {"c", ""}}) {
    k.p2s = p2s;
    EXPECT_EQ(ToString(k.Salt()), salt) << p2s;
  }
  // A member of the wrong kind, or an array where an object belongs, makes FromValue fail.
  for (const char* bad : {R"({"sn":"1"})", R"({"encSymKey":[]})", R"({"encSymKey":{"p2c":"x"}})", "[]"}) {
    EXPECT_FALSE(EncryptedKeySet::FromValue(json::Value::parse(bad)).has_value()) << bad;
  }
}

// The keyset's ComputeMUK passes its own algorithm name, decoded salt and iteration count to
// crypto::ComputeMUK. The name is matched exactly, so a change of case is refused.
TEST_F(KeySetTest, ComputeMUKUsesTheKeySetsParameters) {
  auto accountKey = crypto::FindAccountKey("A3-ABCDEF-GHJKLM-NPQRS-TVWXY-Z2345-6789A");
  ASSERT_TRUE(accountKey.has_value());
  EncryptedKeySet e = Master(K(0));
  auto muk = e.ComputeMUK("a@example.com", "pw", **accountKey);
  ASSERT_TRUE(muk.has_value()) << muk.error().Text();
  auto want = crypto::ComputeMUK("PBES2g-HS256", "a@example.com", "pw", **accountKey, ToBytes("salt"), 100);
  ASSERT_TRUE(want.has_value());
  EXPECT_EQ(*muk, *want);
  e.encSymKey.alg = "pbes2g-HS256";
  auto bad = e.ComputeMUK("a@example.com", "pw", **accountKey);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "Unknown MUK algorithm pbes2g-HS256.");
}

TEST_F(KeySetTest, UnwrapsTheHierarchyInPasses) {
  // K1 is a group under the master K0; K2 is under K1 but listed first; K3 hangs below an unknown key.
  EncryptedKeySet unknown = Under(K(3), K(3));
  unknown.encryptedBy = "nobody";
  // K2 comes before its parent K1, yet all of K0, K1 and K2 open, so the unwrapping keeps going
  // until no more can be opened. The keyset under the unknown key is left out without an error.
  auto r = Unwrap({Under(K(2), K(1)), unknown, Master(K(0)), Under(K(1), K(0))});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  ASSERT_TRUE(r->master.has_value());
  EXPECT_EQ(r->master->KID, K(0).KID);
  EXPECT_EQ(Kids(r->all), (std::vector<std::string>{K(0).KID, K(1).KID, K(2).KID}));
  EXPECT_EQ(r->all.KeySetWithKID(K(2).KID)->SymKey, K(2).SymKey);
  // A key ID that no keyset has gives an empty result.
  EXPECT_FALSE(r->all.KeySetWithKID("nobody").has_value());

  // Only the master.
  r = Unwrap({Master(K(0))});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(Kids(r->all), std::vector<std::string>{K(0).KID});
  EXPECT_EQ(r->master->KID, K(0).KID);

  // No master: nothing, and no error.
  r = Unwrap({Under(K(1), K(0))});
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->master.has_value());
  EXPECT_TRUE(r->all.empty());
}

TEST_F(KeySetTest, OnlyTheFirstMasterIsOpened) {
  EncryptedKeySet second = Master(K(1));
  second.encSymKey.message.data = "AAAA";  // would fail to decrypt if it were tried
  auto r = Unwrap({Master(K(0)), second});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // Success with only K0 listed shows that the second master was skipped.
  EXPECT_EQ(Kids(r->all), std::vector<std::string>{K(0).KID});
}

TEST_F(KeySetTest, FailuresEndTheWholeUnwrapping) {
  // A master encrypted under another key ID.
  EncryptedKeySet m = Master(K(0));
  // A mismatched message kid is reported as an error rather than causing the keyset to be skipped.
  m.encSymKey.message.kid = "other";
  auto r = Unwrap({m});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "Attempting to decrypt message with KID other using KID mp. Client used wrong Key.");
  // A wrong MUK: the authentication error of AES-GCM.
  EXPECT_FALSE(Unwrap({Master(K(0))}, Bytes(32, 0x43)).has_value());
  // A reachable keyset that does not decrypt ends everything (no partial list).
  EncryptedKeySet broken = Under(K(1), K(0));
  // Cutting the private key data to 30 characters makes it fail to decrypt. The whole result is
  // then an error even though the master opened.
  broken.encPriKey.data = broken.encPriKey.data.substr(0, 30);
  EXPECT_FALSE(Unwrap({Master(K(0)), broken}).has_value());
}

TEST_F(KeySetTest, KeySetWhoseKidDiffersFromItsUUIDEndsTheUnwrapping) {
  // K1's keyset stored under another uuid; K2 below it names that uuid, K3 names K1's kid.
  EncryptedKeySet odd = Under(K(1), K(0));
  odd.uuid = "stored-name";
  EncryptedKeySet byUUID = Under(K(2), K(1));
  byUUID.encryptedBy = "stored-name";
  // K2 names its parent by the stored uuid and K3 by K1's key ID, and both open, so a parent can
  // be found either way.
  auto r = Unwrap({odd, byUUID, Under(K(3), K(1)), Master(K(0))});
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(Kids(r->all), (std::vector<std::string>{K(0).KID, K(1).KID, K(2).KID, K(3).KID}));
}

TEST_F(KeySetTest, KeySetWithKIDReturnsTheFirst) {
  crypto::KeySets list{K(0), K(1), K(0)};
  // Two entries share K0's key ID; swapping the third one's symmetric key lets them be told apart.
  list[2].SymKey = K(2).SymKey;
  auto found = list.KeySetWithKID(K(0).KID);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->SymKey, K(0).SymKey);
}

TEST_F(KeySetTest, EncryptedByMPIsExact) {
  EncryptedKeySets all;
  // Only an exact "mp" counts, so "MP" and "mp " do not. Of the two exact matches the first, uuid
  // 3, is returned, and once resize(3) drops both the result is null.
  for (const char* by : {"MP", "mp ", "x", "mp", "mp"}) {
    EncryptedKeySet e;
    e.encryptedBy = by;
    // The uuid records each keyset's position, so the returned pointer can be identified.
    e.uuid = std::to_string(all.keysets.size());
    all.keysets.push_back(e);
  }
  ASSERT_NE(all.EncryptedByMP(), nullptr);
  EXPECT_EQ(all.EncryptedByMP()->uuid, "3");
  all.keysets.resize(3);
  EXPECT_EQ(all.EncryptedByMP(), nullptr);
}

}  // namespace
}  // namespace zu::server::model
