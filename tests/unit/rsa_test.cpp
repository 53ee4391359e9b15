/*
 * Tests of RSA-OAEP keys held as JSON Web Key values: key generation, encryption and decryption,
 * the JSON message forms of private and public keys, key fingerprints, and the Wycheproof OAEP
 * vectors. Two generated keys, one for each hash, are built once and shared. Tests that need a
 * changed key copy one and edit the copy's fields, so the shared pair stays as generated. Most
 * failures are checked by their exact message text, so any change to those messages shows up here.
 */
#include "crypto/jwk/rsa.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base64/base64.hpp"
#include "crypto/sha/sha.hpp"
#include "wycheproof.hpp"

namespace zu::crypto::jwk {
namespace {

using zu::testing::Hex;

// Key generation is slow; the tests share two pairs.
const RsaOaep& Sha1Key() {
  // Built on the first call and kept for the rest of the process; a function-local static is
  // initialised once even when threads race. The result is dereferenced without a check, so
  // generation must succeed.
  static const RsaOaep key = *NewRsaOaep(RsaOaepAlg::kRsaOaep);
  return key;
}
const RsaOaep& Sha256Key() {
  static const RsaOaep key = *NewRsaOaep(RsaOaepAlg::kRsaOaep256);
  return key;
}

TEST(RsaOaepAlg, NamesAndHashes) {
  struct Case {
    RsaOaepAlg alg;
    const char* name;
    const char* hash;
  } cases[] = {{RsaOaepAlg::kNone, "", ""},
               {RsaOaepAlg::kRsaOaep, "RSA-OAEP", "SHA1"},
               {RsaOaepAlg::kRsaOaep256, "RSA-OAEP-256", "SHA256"}};
  // Each algorithm's name maps back to the algorithm, and kNone pairs with an empty name and an
  // empty hash.
  for (const auto& c : cases) {
    EXPECT_EQ(String(c.alg), c.name);
    EXPECT_EQ(Hash(c.alg), c.hash);
    EXPECT_EQ(RsaOaepAlgFromString(c.name), c.alg);
  }
  // Lookup is exact: a lowercase spelling or another algorithm name gives kNone.
  for (const char* other : {"rsa-oaep", "RSA-OAEP-384", "RSA1_5", "A256GCM"}) {
    EXPECT_EQ(RsaOaepAlgFromString(other), RsaOaepAlg::kNone) << other;
  }
}

TEST(NewRsaOaep, GeneratesMinimalValues) {
  const RsaOaep& k = Sha1Key();
  EXPECT_EQ(k.Alg, RsaOaepAlg::kRsaOaep);
  EXPECT_EQ(k.KID.size(), 26u);
  // E is 65537 as three big-endian bytes, and an N of 256 bytes is a 2048-bit modulus. No value
  // carries a leading zero byte.
  EXPECT_EQ(k.E, (Bytes{0x01, 0x00, 0x01}));
  EXPECT_EQ(k.N.size(), 256u);
  EXPECT_NE(k.N[0], 0);
  for (const Bytes* v : {&k.D, &k.Dp, &k.Dq, &k.P, &k.Q, &k.Qi}) {
    ASSERT_FALSE(v->empty());
    EXPECT_NE((*v)[0], 0) << "leading zero byte";
  }
  // Each prime holds half the modulus length, 128 of 256 bytes.
  EXPECT_EQ(k.P.size(), 128u);
  EXPECT_EQ(k.Q.size(), 128u);
  EXPECT_NE(Sha256Key().N, k.N);
  EXPECT_NE(Sha256Key().KID, k.KID);
}

TEST(RsaOaep, EncryptDecryptRoundTrip) {
  for (const RsaOaep* key : {&Sha1Key(), &Sha256Key()}) {
    Bytes plain = ToBytes("a vault key of thirty-two bytes!");
    auto a = key->Encrypt(plain);
    auto b = key->Public().Encrypt(plain);
    ASSERT_TRUE(a.has_value()) << a.error().Message();
    ASSERT_TRUE(b.has_value());
    // OAEP padding is random, so encrypting the same plaintext twice, once with the key and once
    // with its public part, gives different ciphertexts.
    EXPECT_NE(a->data, b->data);
    EXPECT_EQ(a->kid, key->KID);
    EXPECT_EQ(a->enc, String(key->Alg));
    EXPECT_EQ(a->cty, "k7+jwk+json");
    EXPECT_TRUE(a->iv.empty());
    // A 256-byte ciphertext in padded base64 takes ceil(256/3)·4 = 344 characters. Since 256 =
    // 85·3 + 1, the last group holds one byte, hence the two "=" signs.
    EXPECT_EQ(a->data.size(), 344u);
    EXPECT_EQ(a->data.substr(342), "==");
    EXPECT_EQ(a->ToJSON().find("\"iv\""), std::string::npos);
    EXPECT_EQ(*key->Decrypt(*a), plain);
    EXPECT_EQ(*key->Decrypt(*b), plain);
    JwkMessage unpadded = *a;
    // Cutting the two "=" signs leaves the 342-character unpadded form, which Decrypt also
    // accepts.
    unpadded.data.resize(342);
    EXPECT_EQ(*key->Decrypt(unpadded), plain);
  }
}

TEST(RsaOaep, PlaintextLimits) {
  struct Case {
    const RsaOaep* key;
    size_t len;
    bool ok;
  } cases[] = {{&Sha1Key(), 0, true},
               {&Sha1Key(), 214, true},
               {&Sha1Key(), 215, false},
               {&Sha256Key(), 190, true},
               {&Sha256Key(), 191, false}};
  // The limit is the modulus length less twice the hash length less 2. That is 256 − 2·20 − 2 =
  // 214 bytes for SHA-1 and 256 − 2·32 − 2 = 190 for SHA-256; one byte more fails with a message.
  for (const auto& c : cases) {
    Bytes plain(c.len, 0xab);
    auto m = c.key->Encrypt(plain);
    ASSERT_EQ(m.has_value(), c.ok) << String(c.key->Alg) << " " << c.len;
    if (c.ok) {
      EXPECT_EQ(*c.key->Decrypt(*m), plain);
    } else {
      EXPECT_FALSE(m.error().Message().empty());
    }
  }
}

TEST(RsaOaep, DecryptFailures) {
  const RsaOaep& key = Sha1Key();
  JwkMessage good = *key.Encrypt(ToBytes("secret"));

  JwkMessage wrong_kid = good;
  wrong_kid.kid = "otherkid";
  wrong_kid.data = "not base64!";  // the key ID is checked before decoding
  EXPECT_EQ(key.Decrypt(wrong_kid).error().Message(),
            "Attempting to decrypt message with KID otherkid using KID " + key.KID + ". Client used wrong Key.");

  JwkMessage bad_b64 = good;
  bad_b64.data = "%%%%";
  // "%" is not a base64 character, so decoding fails at byte 0.
  EXPECT_EQ(key.Decrypt(bad_b64).error().Message(), "illegal base64 data at input byte 0");

  // The hash always comes from the key, whatever the message's enc says.
  RsaOaep as_sha256 = key;
  as_sha256.Alg = RsaOaepAlg::kRsaOaep256;
  // as_sha256 holds the same key values under the SHA-256 label, so its ciphertext differs from
  // good only in the hash used for padding.
  JwkMessage sha256_msg = *as_sha256.Encrypt(ToBytes("secret"));
  EXPECT_EQ(sha256_msg.enc, "RSA-OAEP-256");
  EXPECT_EQ(key.Decrypt(sha256_msg).error().Message(), "crypto/rsa: decryption error");
  JwkMessage relabelled = good;
  relabelled.enc = "RSA-OAEP-256";
  EXPECT_EQ(ToString(*key.Decrypt(relabelled)), "secret");

  // Flipping bit 6 of the first, a middle and the last ciphertext byte gives the same generic
  // decryption error each time. The changed bytes are encoded again with padding, which Decrypt
  // accepts.
  Bytes raw = *base64::RawURLDecode(good.data);
  for (size_t i : {size_t{0}, size_t{100}, raw.size() - 1}) {
    Bytes changed = raw;
    changed[i] ^= 0x40;
    JwkMessage m = good;
    m.data = base64::URLEncode(changed);
    auto r = key.Decrypt(m);
    ASSERT_FALSE(r.has_value()) << i;
    EXPECT_EQ(r.error().Message(), "crypto/rsa: decryption error");
  }
  JwkMessage other_key = good;
  // Giving the message the other key's ID passes the ID check, so decryption itself fails on the
  // wrong key.
  other_key.kid = Sha256Key().KID;
  EXPECT_EQ(Sha256Key().Decrypt(other_key).error().Message(), "crypto/rsa: decryption error");

  JwkMessage empty = good;
  empty.data.clear();
  EXPECT_FALSE(key.Decrypt(empty).has_value());

  EXPECT_EQ(key.Public().Decrypt(good).error().Message(), "Cannot decrypt with a public key");

  // Without an algorithm the key can neither decrypt nor encrypt, and without D it cannot decrypt.
  RsaOaep no_alg = key;
  no_alg.Alg = RsaOaepAlg::kNone;
  EXPECT_FALSE(no_alg.Decrypt(good).has_value());
  EXPECT_FALSE(no_alg.Encrypt(ToBytes("x")).has_value());

  RsaOaep no_private = key;
  no_private.D.clear();
  EXPECT_FALSE(no_private.Decrypt(good).has_value());
}

TEST(RsaOaep, CopiesThatChangeValuesUseTheirOwnKey) {
  RsaOaep copy = Sha1Key();
  JwkMessage for_first = *Sha1Key().Encrypt(ToBytes("first"));
  EXPECT_EQ(ToString(*copy.Decrypt(for_first)), "first");
  // The copy now holds the other key's values under the first key's ID.
  const RsaOaep& other = Sha256Key();
  // Only the numbers are swapped; Alg and KID stay those of the first key.
  copy.N = other.N, copy.D = other.D, copy.P = other.P, copy.Q = other.Q;
  copy.Dp = other.Dp, copy.Dq = other.Dq, copy.Qi = other.Qi;
  // other_as_sha1 encrypts with the second key's modulus but with the first key's ID and hash, so
  // the changed copy passes both checks and can decrypt it.
  RsaOaep other_as_sha1 = other;
  other_as_sha1.Alg = RsaOaepAlg::kRsaOaep;
  other_as_sha1.KID = copy.KID;
  JwkMessage for_other = *other_as_sha1.Encrypt(ToBytes("other"));
  EXPECT_EQ(ToString(*copy.Decrypt(for_other)), "other");
  // The copy no longer opens the first message while the shared key still does, so the edit did
  // not reach the original.
  EXPECT_FALSE(copy.Decrypt(for_first).has_value());
  EXPECT_EQ(ToString(*Sha1Key().Decrypt(for_first)), "first");
  // The key moved into keeps the values it took over.
  RsaOaep moved = std::move(copy);
  EXPECT_EQ(ToString(*moved.Decrypt(for_other)), "other");
}

TEST(RsaOaep, DecryptsFromSeveralThreads) {
  // The threads share one const copy and each writes only its own results slot, so they need no
  // lock; all threads are joined before any result is read.
  const RsaOaep key = Sha256Key();
  std::vector<JwkMessage> messages;
  for (int i = 0; i < 4; ++i) messages.push_back(*key.Encrypt(ToBytes("m" + std::to_string(i))));
  std::vector<std::string> results(messages.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < messages.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 5; ++round) {
        auto r = key.Decrypt(messages[i]);
        results[i] = r ? ToString(*r) : r.error().Message();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(results[i], std::string("m").append(std::to_string(i)));
}

TEST(PubKey, EncryptRejectsBadPublicValues) {
  PubKey pub = Sha1Key().Public();
  struct Case {
    const char* name;
    Bytes e, n;
  } cases[] = {
      {"exponent 1", Bytes{1}, pub.N},
      {"exponent 0", Bytes{}, pub.N},
      {"exponent 2^31", Bytes{0x80, 0, 0, 0}, pub.N},
      {"huge exponent", Bytes(300, 0xff), pub.N},
      {"no modulus", pub.E, Bytes{}},
      {"zero modulus", pub.E, Bytes(256, 0)},
  };
  // Exponents of 1, none, 2^31 or 300 bytes, and an empty or all-zero modulus, must each make
  // Encrypt fail.
  for (const auto& c : cases) {
    PubKey k = pub;
    k.E = c.e;
    k.N = c.n;
    EXPECT_FALSE(k.Encrypt(ToBytes("x")).has_value()) << c.name;
  }
  // Two leading zero bytes leave E's value unchanged, so the message still decrypts with the
  // untouched key.
  PubKey leading_zeros = pub;
  leading_zeros.E.insert(leading_zeros.E.begin(), {0, 0});
  auto m = leading_zeros.Encrypt(ToBytes("x"));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(ToString(*Sha1Key().Decrypt(*m)), "x");
}

TEST(RsaOaepMessage, JsonRoundTrip) {
  const RsaOaep& key = Sha1Key();
  RsaOaepMessage msg = RsaOaepMessageFromKey(key);
  std::string text = ToString(msg.Bytes());
  // rfind at 0 pins the start of the text. The loop then finds each later member at or after the
  // previous one, which fixes their order.
  EXPECT_EQ(text.rfind(R"({"alg":"RSA-OAEP","ext":true,"e":"AQAB","n":")", 0), 0u) << text;
  size_t pos = 0;
  for (const char* member : {"\"key_ops\":[\"encrypt\",\"decrypt\"]", "\"kty\":\"RSA\"",
                             "\"kid\":", "\"d\":", "\"dp\":", "\"dq\":", "\"p\":", "\"q\":", "\"qi\":"}) {
    size_t at = text.find(member, pos);
    ASSERT_NE(at, std::string::npos) << member;
    pos = at;
  }
  // Reading the text back gives an equal message, and its Key gives an equal key.
  auto parsed = RsaOaepMessage::FromJSON(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, msg);
  auto back = parsed->Key();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, key);

  // A key read back from JSON decrypts what the original encrypted.
  JwkMessage m = *key.Encrypt(ToBytes("wrapped"));
  EXPECT_EQ(ToString(*back->Decrypt(m)), "wrapped");

  // ToJSON never shows private values.
  std::string shown = msg.ToJSON();
  // Nothing from d shows and qi is absent; the text equals that of the public message built from
  // the same key.
  EXPECT_EQ(shown.find(msg.d), std::string::npos);
  EXPECT_EQ(shown.find("\"qi\""), std::string::npos);
  EXPECT_EQ(shown, PubKeyMsgFromPubKey(key).ToJSON());
}

TEST(RsaOaepMessage, KeyReportsFirstBadMember) {
  RsaOaepMessage msg = RsaOaepMessageFromKey(Sha1Key());
  // Both p and dq are made unreadable.
  msg.p = "*";
  msg.dq = "!!";
  auto k = msg.Key();
  ASSERT_FALSE(k.has_value());
  // dq is decoded before p.
  EXPECT_EQ(k.error().Message(), "illegal base64 data at input byte 0");
  // With dq restored, the bad p alone still makes Key fail.
  msg.dq = RsaOaepMessageFromKey(Sha1Key()).dq;
  EXPECT_FALSE(msg.Key().has_value());
  // Padded values decode too.
  RsaOaepMessage padded = RsaOaepMessageFromKey(Sha1Key());
  // URLEncode adds "=" padding, unlike the members as written, and Key still decodes them to the
  // same N.
  padded.n = base64::URLEncode(Sha1Key().N);
  padded.d = base64::URLEncode(Sha1Key().D);
  ASSERT_TRUE(padded.Key().has_value());
  EXPECT_EQ(padded.Key()->N, Sha1Key().N);
}

TEST(PubKeyMsg, KeyAndToJson) {
  PubKeyMsg msg = PubKeyMsgFromPubKey(Sha256Key());
  std::string json = msg.ToJSON();
  std::string legible = msg.Fingerprint().Legible;
  // The public JSON wraps the key in pubKey and adds its legible fingerprint; e "AQAB" is the
  // base64 of 01 00 01.
  EXPECT_EQ(json, R"({"pubKey":{"alg":"RSA-OAEP-256","ext":true,"e":"AQAB","n":")" + msg.n +
                      R"(","key_ops":["encrypt","decrypt"],"kty":"RSA","kid":")" + msg.kid + R"("},"fingerprint":")" +
                      legible + R"("})");
  auto pub = msg.Key();
  ASSERT_TRUE(pub.has_value());
  EXPECT_EQ(*pub, Sha256Key().Public());

  // "@" is not a base64 character, so FromJSON succeeds but Key fails.
  auto read = PubKeyMsg::FromJSON(R"({"kid":"k","alg":"RSA-OAEP","e":"AQAB","n":"@"})");
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->Key().has_value());
  // An unreadable key has an empty fingerprint, which ToJSON leaves out.
  EXPECT_TRUE(read->Fingerprint().Legible.empty());
  // Members absent from the input come out with their defaults: ext false, key_ops null and kty
  // empty.
  EXPECT_EQ(read->ToJSON(),
            R"({"pubKey":{"alg":"RSA-OAEP","ext":false,"e":"AQAB","n":"@","key_ops":null,"kty":"","kid":"k"}})");
  auto bad_e = PubKeyMsg::FromJSON(R"({"e":"A","n":"@"})");
  // e is decoded first: its error (byte 1 of "A===") rather than n's (byte 0).
  EXPECT_EQ(bad_e->Key().error().Message(), "illegal base64 data at input byte 1");
  // A number where e expects a string fails the whole read.
  EXPECT_FALSE(PubKeyMsg::FromJSON(R"({"e":3})").has_value());
}

TEST(Fingerprint, FixtureVectors) {
  std::ifstream in(std::string(ZU_TEST_VECTORS) + "/derivations.json");
  ASSERT_TRUE(in);
  std::stringstream ss;
  ss << in.rdbuf();
  // Each fingerprints entry gives e and n in hex, together with the expected data and legible
  // text.
  auto doc = nlohmann::json::parse(ss.str());
  ASSERT_FALSE(doc["fingerprints"].empty());
  for (const auto& c : doc["fingerprints"]) {
    Fingerprint f = NewRSAFingerprint(Hex(c["e"]), Hex(c["n"]));
    EXPECT_EQ(zu::testing::ToHex(f.Data), c["data"].get<std::string>());
    EXPECT_EQ(f.Legible, c["legible"].get<std::string>());
    EXPECT_EQ(f.Kind, "RSA");
    EXPECT_EQ(f.Uses, std::vector<std::string>{"encrypt"});
  }
}

TEST(Fingerprint, HashesLengthPrefixAndUses) {
  // Exponent 65537 held as 3 bytes: the prefix is the digit 3 and a zero byte.
  Bytes n(256, 0x11);
  Bytes e{1, 0, 1};
  // For an e of 3 bytes the hashed input starts with the character "3" and a zero byte, followed
  // by e and then n.
  Bytes input = ToBytes("3");
  input.push_back(0);
  input.insert(input.end(), e.begin(), e.end());
  input.insert(input.end(), n.begin(), n.end());
  Fingerprint f = NewRSAFingerprint(e, n);
  Bytes digest = sha::Sha256(input);
  // The fingerprint keeps the first 24 of SHA-256's 32 bytes. As hex in groups of three bytes that
  // is 48 digits in 8 groups joined by 7 spaces, 55 characters.
  ASSERT_EQ(f.Data.size(), 24u);
  EXPECT_EQ(f.Data, Bytes(digest.begin(), digest.begin() + 24));
  EXPECT_EQ(f.Legible.size(), 55u);
  EXPECT_EQ(std::count(f.Legible.begin(), f.Legible.end(), ' '), 7);
  // Six bytes give two groups of six hex digits.
  EXPECT_EQ(makeLegible(Bytes{0x00, 0xab, 0x0c, 0xff, 0xee, 0xdd}), "00ab0c ffeedd");

  PubKeyMsg with_ops = PubKeyMsgFromPubKey(Sha1Key());
  with_ops.key_ops = std::vector<std::string>{"decrypt", "wrapKey"};
  // Uses copies key_ops when it is set; when key_ops is absent it defaults to encrypt, and an
  // empty list stays empty.
  EXPECT_EQ(with_ops.Fingerprint().Uses, (std::vector<std::string>{"decrypt", "wrapKey"}));
  auto without_ops = PubKeyMsg::FromJSON(R"({"e":"AQAB","n":"ERER"})");
  EXPECT_EQ(without_ops->Fingerprint().Uses, std::vector<std::string>{"encrypt"});
  auto empty_ops = PubKeyMsg::FromJSON(R"({"e":"AQAB","n":"ERER","key_ops":[]})");
  EXPECT_TRUE(empty_ops->Fingerprint().Uses.empty());
  // A key read from JSON keeps leading zero bytes, and they change the fingerprint.
  auto zero_e = PubKeyMsg::FromJSON(R"({"e":"AAEAAQ","n":"ERER"})");
  // "AAEAAQ" decodes to 00 01 00 01, four bytes, so both the length prefix and the hashed exponent
  // differ from those of "AQAB".
  EXPECT_NE(zero_e->Fingerprint().Legible, without_ops->Fingerprint().Legible);
  // The key's own fingerprint agrees with the one from its public message.
  EXPECT_EQ(Sha1Key().Fingerprint().Legible, PubKeyMsgFromPubKey(Sha1Key()).Fingerprint().Legible);
}

// Runs every unlabelled test of one Wycheproof OAEP file against each group's private key.
void RunOaepVectors(const char* file, const char* alg) {
  auto doc = zu::testing::LoadWycheproof(file);
  ASSERT_TRUE(doc.is_object());
  int run = 0;
  for (const auto& group : doc["testGroups"]) {
    // The key is read through its JWK members, as the system reads keys.
    auto msg = RsaOaepMessage::FromJSON(group["privateKeyJwk"].dump());
    ASSERT_TRUE(msg.has_value());
    ASSERT_EQ(msg->alg, alg);
    auto key = msg->Key();
    ASSERT_TRUE(key.has_value()) << key.error().Message();
    for (const auto& t : group["tests"]) {
      if (!t["label"].get<std::string>().empty()) continue;  // labels are not used by the system
      // The message takes the key's own ID so that the ID check passes, and the hex ciphertext is
      // base64-encoded with padding.
      JwkMessage m{key->KID, alg, "k7+jwk+json", "", base64::URLEncode(Hex(t["ct"]))};
      auto plain = key->Decrypt(m);
      // Only "valid" results must decrypt; any other result must fail with the generic decryption
      // error.
      bool valid = t["result"] == "valid";
      EXPECT_EQ(plain.has_value(), valid) << file << " tcId " << t["tcId"] << " " << t["comment"];
      if (valid && plain) {
        EXPECT_EQ(*plain, Hex(t["msg"])) << "tcId " << t["tcId"];
      }
      if (!plain) {
        EXPECT_EQ(plain.error().Message(), "crypto/rsa: decryption error") << "tcId " << t["tcId"];
      }
      ++run;
    }
  }
  // At least 21 tests must run, so a file holding only labelled tests cannot pass without notice.
  EXPECT_GT(run, 20);
}

// Each group's key must carry the alg name given here, RSA-OAEP for the SHA-1 file and
// RSA-OAEP-256 for the SHA-256 one.
TEST(RsaOaepWycheproof, Sha1) { RunOaepVectors("rsa_oaep_2048_sha1_mgf1sha1_test.json", "RSA-OAEP"); }
TEST(RsaOaepWycheproof, Sha256) { RunOaepVectors("rsa_oaep_2048_sha256_mgf1sha256_test.json", "RSA-OAEP-256"); }

}  // namespace
}  // namespace zu::crypto::jwk
