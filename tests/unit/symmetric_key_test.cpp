/*
 * Tests the AES-GCM primitives and the symmetric key built on them. AesGcmSeal and AesGcmOpen are
 * checked against a JSON vector file and against bad key and nonce sizes. SymmetricKey is then
 * checked for its JSON form, message encryption and decryption, the order of its checks, and its
 * raw encryption for documents. Most tests share FixedKey, whose bytes and default key ID are
 * fixed so that error texts naming the ID stay predictable. Messages carry IV and data as unpadded
 * base64url text, which several size checks below depend on.
 */
#include "crypto/symmetric_key.hpp"

#include <gtest/gtest.h>

#include "base64/base64.hpp"
#include "crypto/aes_gcm.hpp"
#include "wycheproof.hpp"

namespace zu::crypto {
namespace {

using jwk::JwkMessage;
using zu::testing::Hex;
using zu::testing::ToHex;

// Builds a 32-byte key holding 0, 1, ..., 31; DecryptChecksInOrder expects the default ID
// "testkid" inside its error text.
SymmetricKey FixedKey(std::string kid = "testkid") {
  Bytes raw(32);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i);
  return NewSymmetricKey(std::move(kid), raw);
}

// Runs each vector whose group matches the system's sizes through opening, resealing and opening
// into a caller buffer, and, when there is no additional data, through the key's raw decryption.
TEST(AesGcm, Wycheproof) {
  auto doc = zu::testing::LoadWycheproof("aes_gcm_test.json");
  ASSERT_TRUE(doc.is_object());
  int run = 0;
  for (const auto& group : doc["testGroups"]) {
    // The system's parameters: 12-byte nonce, 16-byte tag, 256-bit key.
    if (group["ivSize"] != 96 || group["tagSize"] != 128 || group["keySize"] != 256) continue;
    for (const auto& t : group["tests"]) {
      const bool valid = t["result"] == "valid";
      Bytes key = Hex(t["key"]), iv = Hex(t["iv"]), aad = Hex(t["aad"]), msg = Hex(t["msg"]);
      Bytes sealed = Hex(t["ct"]);
      Bytes tag = Hex(t["tag"]);
      // AesGcmOpen takes the ciphertext with the 16-byte tag appended, so the vector's two hex
      // fields are joined into one buffer.
      sealed.insert(sealed.end(), tag.begin(), tag.end());
      auto opened = AesGcmOpen(key, iv, sealed, aad);
      EXPECT_EQ(opened.has_value(), valid) << "tcId " << t["tcId"];
      if (valid) {
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, msg) << "tcId " << t["tcId"];
        // With the same key and nonce, sealing is deterministic, so resealing must give back
        // exactly the joined ciphertext and tag.
        auto sealed_again = AesGcmSeal(key, iv, msg, aad);
        ASSERT_TRUE(sealed_again.has_value());
        EXPECT_EQ(*sealed_again, sealed) << "tcId " << t["tcId"];
      } else {
        EXPECT_EQ(opened.error().Message(), AuthenticationError().Message()) << "tcId " << t["tcId"];
      }
      // Out of place: the destination holds the plaintext, or only zeros after a failure.
      Bytes out(msg.size(), 0xee);
      // The buffer starts filled with 0xee so the check below can tell bytes that were written
      // from bytes that were left untouched.
      EXPECT_EQ(AesGcmOpenTo(key, iv, sealed, out.data(), aad).has_value(), valid) << "tcId " << t["tcId"];
      EXPECT_EQ(out, valid ? msg : Bytes(msg.size(), 0)) << "tcId " << t["tcId"];
      // Without additional data the symmetric key's own path must agree.
      if (aad.empty()) {
        auto via_key = NewSymmetricKey("k", key).DecryptRaw(sealed, iv);
        EXPECT_EQ(via_key.has_value(), valid) << "tcId " << t["tcId"];
        if (valid && via_key) {
          EXPECT_EQ(*via_key, msg);
        }
      }
      ++run;
    }
  }
  // Guards against the size filter skipping nearly every vector and the test passing while
  // checking nothing.
  EXPECT_GT(run, 40);
}

// Keys of 16, 24 and 32 bytes are accepted, and a sealed 5-byte plaintext is 5 + 16 = 21 bytes
// because the tag is appended. Any other key length fails with its size in the message. A 16-byte
// nonce and a 15-byte sealed input are refused.
TEST(AesGcm, KeySizesAndBadNonce) {
  for (size_t n : {16, 24, 32}) {
    Bytes key(n, 7), iv(12, 1);
    auto sealed = AesGcmSeal(key, iv, ToBytes("hello"));
    ASSERT_TRUE(sealed.has_value()) << n;
    EXPECT_EQ(sealed->size(), 5u + 16u);
    EXPECT_EQ(*AesGcmOpen(key, iv, *sealed), ToBytes("hello"));
  }
  for (size_t n : {0, 1, 15, 31, 33, 64}) {
    auto r = AesGcmSeal(Bytes(n, 7), Bytes(12, 1), ToBytes("x"));
    ASSERT_FALSE(r.has_value()) << n;
    EXPECT_EQ(r.error().Message(), "crypto/aes: invalid key size " + std::to_string(n));
  }
  EXPECT_FALSE(AesGcmSeal(Bytes(32, 7), Bytes(16, 1), ToBytes("x")).has_value());
  EXPECT_FALSE(AesGcmOpen(Bytes(32, 7), Bytes(12, 1), Bytes(15, 0)).has_value());  // shorter than a tag
}

// Key IDs are 26 characters and K is 43, because 32 random bytes in unpadded base64url take
// ceil(32 × 4 / 3) = 43 characters. Bytes writes the members in the order alg, kid, k, key_ops,
// ext, kty.
TEST(SymmetricKey, BytesListsMembersInOrder) {
  auto key = NewRandomSymmetricKey();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->KID().size(), 26u);
  EXPECT_EQ(key->K().size(), 43u);
  EXPECT_EQ(ToString(key->Bytes()), R"({"alg":"A256GCM","kid":")" + key->KID() + R"(","k":")" + key->K() +
                                        R"(","key_ops":["encrypt","decrypt"],"ext":true,"kty":"oct"})");
  EXPECT_EQ(key->RawKey().size(), 32u);
  EXPECT_NE(NewRandomSymmetricKey()->K(), key->K());
  auto with_kid = NewRandomSymmetricKeyWithKID("mp");
  ASSERT_TRUE(with_kid.has_value());
  EXPECT_EQ(with_kid->KID(), "mp");
}

// A round trip through ToJSON and back must compare equal and write the same text again.
TEST(SymmetricKey, ReadsJsonAndRoundTrips) {
  SymmetricKey key = FixedKey();
  auto back = SymmetricKey::FromJSON(key.ToJSON());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, key);
  EXPECT_EQ(back->ToJSON(), key.ToJSON());
  // Names match ignoring case; unknown members are ignored; an absent list stays absent.
  auto loose = SymmetricKey::FromJSON(R"({"KID":"a","Alg":"A256GCM","k":"AAAA","extra":1})");
  ASSERT_TRUE(loose.has_value());
  EXPECT_EQ(loose->KID(), "a");
  // Members missing from the input come back as null key_ops, false ext and an empty kty.
  EXPECT_EQ(loose->ToJSON(), R"({"alg":"A256GCM","kid":"a","k":"AAAA","key_ops":null,"ext":false,"kty":""})");
  // A wrongly typed member, a non-object and truncated text are all refused.
  EXPECT_FALSE(SymmetricKey::FromJSON(R"({"k":5})").has_value());
  EXPECT_FALSE(SymmetricKey::FromJSON("[1]").has_value());
  EXPECT_FALSE(SymmetricKey::FromJSON("{").has_value());
}

// The IV is 16 characters because a 12-byte nonce is 12 × 4 / 3 = 16 unpadded base64url
// characters. An empty plaintext seals to the 16-byte tag alone, which takes ceil(16 × 4 / 3) = 22
// characters.
TEST(SymmetricKey, EncryptDecryptRoundTrip) {
  SymmetricKey key = FixedKey();
  for (std::string plain : {std::string(), std::string("x"), std::string(1000, 'q')}) {
    auto m = key.Encrypt(ToBytes(plain));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->kid, "testkid");
    EXPECT_EQ(m->enc, "A256GCM");
    EXPECT_EQ(m->cty, "k7+jwk+json");
    EXPECT_EQ(m->iv.size(), 16u);
    EXPECT_EQ(m->data, base64::RawURLEncode(*base64::RawURLDecode(m->data)));  // unpadded
    if (plain.empty()) {
      EXPECT_EQ(m->data.size(), 22u);  // the tag alone
    }
    auto back = key.Decrypt(*m);
    ASSERT_TRUE(back.has_value()) << back.error().Message();
    EXPECT_EQ(ToString(*back), plain);
  }
  // Each call uses a new nonce, so the same plaintext gives a different IV and different data.
  auto a = key.Encrypt(std::string_view("same")), b = key.Encrypt(std::string_view("same"));
  EXPECT_NE(a->iv, b->iv);
  EXPECT_NE(a->data, b->data);
  // The message written straight to JSON is the message's own JSON.
  for (size_t n : {0, 1, 2, 3, 1000}) {
    std::string plain(n, 'z');
    auto text = key.EncryptToJSON(plain);
    ASSERT_TRUE(text.has_value());
    auto m = jwk::InitJwkMessage(*text);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->ToJSON(), *text);
    auto back = key.Decrypt(*m);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(ToString(*back), plain);
  }
}

// Each case edits a copy of one good message; an empty expected text means the message must still
// decrypt. Decrypt accepts padded base64 and ignores cty. The "wrong kid" case breaks both kid and
// enc yet gets the kid error, so kid is checked first. Decrypt needs a 12-byte IV. Empty data
// decodes without error and then fails authentication rather than a length check.
TEST(SymmetricKey, DecryptChecksInOrder) {
  SymmetricKey key = FixedKey();
  JwkMessage good = *key.Encrypt(std::string_view("secret"));
  auto padded = [](const std::string& s) { return base64::URLEncode(*base64::RawURLDecode(s)); };
  struct Case {
    const char* name;
    std::function<void(JwkMessage&)> change;
    std::string want;  // empty: decrypts to "secret"
  } cases[] = {
      {"unchanged", [](JwkMessage&) {}, ""},
      {"padded iv and data", [&](JwkMessage& m) { m.iv = padded(m.iv), m.data = padded(m.data); }, ""},
      {"cty is not examined", [](JwkMessage& m) { m.cty = "other"; }, ""},
      {"wrong kid (checked before enc)", [](JwkMessage& m) { m.kid = "otherkid", m.enc = "bad"; },
       "Attempting to decrypt message with KID otherkid using KID testkid. Client used wrong Key."},
      {"wrong enc", [](JwkMessage& m) { m.enc = "RSA-OAEP"; },
       "Wrong algorithm specified in message. Expected A256GCM, got RSA-OAEP"},
      {"data not base64", [](JwkMessage& m) { m.data = "!!!!"; }, "illegal base64 data at input byte 0"},
      {"iv not base64", [](JwkMessage& m) { m.iv = std::string(1, '*'); }, "illegal base64 data at input byte 0"},
      {"16-byte iv", [](JwkMessage& m) { m.iv = base64::RawURLEncode(Bytes(16, 1)); }, "Invalid iv in the message: 16"},
      {"empty iv", [](JwkMessage& m) { m.iv.clear(); }, "Invalid iv in the message: 0"},
      {"empty data", [](JwkMessage& m) { m.data.clear(); }, "cipher: message authentication failed"},
  };
  for (const auto& c : cases) {
    JwkMessage m = good;
    c.change(m);
    auto r = key.Decrypt(m);
    if (c.want.empty()) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().Message();
      EXPECT_EQ(ToString(*r), "secret") << c.name;
    } else {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error().Message(), c.want) << c.name;
    }
  }
}

// Flips the low bit of each IV byte and each data byte in turn. Because both the nonce and the tag
// feed the GCM check, every single-bit change must end in the authentication error.
TEST(SymmetricKey, AnyChangedByteFailsAuthentication) {
  SymmetricKey key = FixedKey();
  JwkMessage good = *key.Encrypt(std::string_view("secret message"));
  for (bool in_iv : {false, true}) {
    Bytes raw = *base64::RawURLDecode(in_iv ? good.iv : good.data);
    for (size_t i = 0; i < raw.size(); ++i) {
      Bytes changed = raw;
      changed[i] ^= 0x01;
      JwkMessage m = good;
      (in_iv ? m.iv : m.data) = base64::RawURLEncode(changed);
      auto r = key.Decrypt(m);
      ASSERT_FALSE(r.has_value()) << (in_iv ? "iv" : "data") << " byte " << i;
      EXPECT_EQ(r.error().Message(), "cipher: message authentication failed");
    }
  }
}

// FromJSON accepts key text that does not decode to 32 bytes: "AAAA" gives 3 bytes, and both the
// padded form and text that is not base64 give 0. The bad size shows up only when Encrypt or
// Decrypt runs, with the size in the message.
TEST(SymmetricKey, BadKeyMaterial) {
  struct Case {
    const char* k;
    size_t size;
  } cases[] = {{"AAAA", 3}, {"AAAAAAAAAAAAAAAAAAAAAA==", 0} /* padded k is not strict */, {"not base64!", 0}};
  for (const auto& c : cases) {
    auto key = SymmetricKey::FromJSON(std::string(R"({"alg":"A256GCM","kid":"x","k":")") + c.k + "\"}");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->RawKey().size(), c.size) << c.k;
    std::string want = "crypto/aes: invalid key size " + std::to_string(c.size);
    auto enc = key->Encrypt(std::string_view("x"));
    ASSERT_FALSE(enc.has_value());
    EXPECT_EQ(enc.error().Message(), want);
    JwkMessage m = *FixedKey("x").Encrypt(std::string_view("x"));
    auto dec = key->Decrypt(m);
    ASSERT_FALSE(dec.has_value());
    EXPECT_EQ(dec.error().Message(), want);
    // kid and enc are still checked first.
    m.kid = "y";
    // Once the key ID no longer matches, the error changes, which shows the ID check comes before
    // the key size check.
    EXPECT_NE(key->Decrypt(m).error().Message(), want);
  }
}

// EncryptRaw returns the nonce as 12 raw bytes rather than text, and the ciphertext with the
// 16-byte tag appended, here 100000 + 16 bytes.
TEST(SymmetricKey, RawEncryptionForDocuments) {
  SymmetricKey key = FixedKey();
  Bytes plain(100000, 0x5a);
  auto sealed = key.EncryptRaw(plain);
  ASSERT_TRUE(sealed.has_value());
  EXPECT_EQ(sealed->iv.size(), 12u);
  EXPECT_EQ(sealed->sealed.size(), plain.size() + 16);
  auto back = key.DecryptRaw(sealed->sealed, sealed->iv);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, plain);
  // No key ID or algorithm check, but the IV length is checked.
  SymmetricKey other_id = NewSymmetricKey("different", key.RawKey());
  EXPECT_TRUE(other_id.DecryptRaw(sealed->sealed, sealed->iv).has_value());
  auto bad_iv = key.DecryptRaw(sealed->sealed, Bytes(8, 0));
  ASSERT_FALSE(bad_iv.has_value());
  EXPECT_EQ(bad_iv.error().Message(), "Invalid iv in the message: 8");
}

// Members are written in the order kid, enc, cty, iv, data. An empty iv is left out of both the
// JSON text and the generic map, which then holds 4 entries. Parsing matches names ignoring case,
// ignores unknown members and leaves missing ones empty.
TEST(JwkMessage, JsonForms) {
  JwkMessage m{"kid1", "A256GCM", "k7+jwk+json", "iv16chars-_abcde", "ZGF0YQ"};
  EXPECT_EQ(m.ToJSON(),
            R"({"kid":"kid1","enc":"A256GCM","cty":"k7+jwk+json","iv":"iv16chars-_abcde","data":"ZGF0YQ"})");
  JwkMessage rsa{"kid2", "RSA-OAEP", "k7+jwk+json", "", "AAAA=="};
  EXPECT_EQ(rsa.ToJSON(), R"({"kid":"kid2","enc":"RSA-OAEP","cty":"k7+jwk+json","data":"AAAA=="})");
  auto generic = rsa.ToMapStringInterface();
  ASSERT_TRUE(generic.has_value());
  EXPECT_FALSE(generic->contains("iv"));
  EXPECT_EQ((*generic)["kid"], "kid2");
  EXPECT_EQ(generic->size(), 4u);

  auto parsed = jwk::InitJwkMessage(m.Bytes());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, m);
  auto loose = jwk::InitJwkMessage(R"({"KID":"a","Data":"b","unknown":[1]})");
  ASSERT_TRUE(loose.has_value());
  EXPECT_EQ(loose->kid, "a");
  EXPECT_EQ(loose->data, "b");
  EXPECT_TRUE(loose->iv.empty());
  // Empty text, truncated text, a wrongly typed member, an array and a bare string are all
  // rejected.
  for (const char* bad : {"", "{", R"({"kid":1})", "[]", "\"text\""}) {
    EXPECT_FALSE(jwk::InitJwkMessage(std::string_view(bad)).has_value()) << bad;
  }
}

}  // namespace
}  // namespace zu::crypto
