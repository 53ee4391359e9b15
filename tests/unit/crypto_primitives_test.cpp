/*
 * Tests for the low-level cryptographic helpers: SHA-1 and SHA-256 digests in one call and
 * incrementally, random bytes, constant-time comparison, HMAC, HKDF-SHA256 and PBKDF2-SHA256. The
 * keyed functions are run against Wycheproof vector files loaded by LoadWycheproof, where invalid
 * cases must fail or must not match. A few fixed known answers and edge inputs complete the
 * checks.
 */
#include <gtest/gtest.h>

#include "crypto/primitives.hpp"
#include "crypto/sha/sha.hpp"
#include "wycheproof.hpp"

namespace zu::crypto {
namespace {

using zu::testing::Hex;
using zu::testing::LoadWycheproof;
using zu::testing::ToHex;

TEST(Sha, KnownDigests) {
  EXPECT_EQ(ToHex(sha::Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(ToHex(sha::Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(ToHex(Sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(ToHex(Sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha, IncrementalMatchesOneCall) {
  Bytes data(100000);
  // Deterministic data, i * 7 truncated to a byte, so both ways of hashing see the same input.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  sha::Sha256Hasher h;
  // 4093 is not a multiple of the 64-byte SHA-256 block (4093 = 63 * 64 + 61), so chunk ends fall
  // inside blocks. 100000 bytes give 24 full chunks and a last chunk of 1768 bytes.
  for (size_t off = 0; off < data.size(); off += 4093) {
    size_t n = std::min<size_t>(4093, data.size() - off);
    h.Update(std::span<const uint8_t>(data.data() + off, n));
  }
  EXPECT_EQ(h.Finish(), sha::Sha256(data));
  h.Update("abc");  // starts afresh after Finish
  EXPECT_EQ(ToHex(h.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(RandomBytes, LengthsAndDistinctness) {
  // Zero length must succeed and give an empty result.
  for (size_t n : {0, 1, 12, 32, 1000}) {
    auto r = RandomBytes(n);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), n);
  }
  // Two 32-byte draws are equal only with chance 2^-256, so they are expected to differ.
  EXPECT_NE(*RandomBytes(32), *RandomBytes(32));
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
  EXPECT_TRUE(ConstantTimeEqual(Bytes{}, Bytes{}));
  EXPECT_TRUE(ConstantTimeEqual(Bytes{1, 2}, Bytes{1, 2}));
  EXPECT_FALSE(ConstantTimeEqual(Bytes{1, 2}, Bytes{1, 3}));
  // An equal prefix with a different length is unequal, even when the extra byte is zero.
  EXPECT_FALSE(ConstantTimeEqual(Bytes{1, 2}, Bytes{1, 2, 0}));
}

TEST(HmacSha256, Wycheproof) {
  auto doc = LoadWycheproof("hmac_sha256_test.json");
  ASSERT_TRUE(doc.is_object());
  int run = 0;
  for (const auto& group : doc["testGroups"]) {
    // Truncated tags are not used by the system; compare prefixes as the vectors intend.
    size_t tag_bytes = group["tagSize"].get<size_t>() / 8;
    for (const auto& t : group["tests"]) {
      auto mac = HmacSha256(Hex(t["key"]), Hex(t["msg"]));
      ASSERT_TRUE(mac.has_value()) << t["tcId"];
      ASSERT_EQ(mac->size(), 32u);
      Bytes got(mac->begin(), mac->begin() + static_cast<std::ptrdiff_t>(tag_bytes));
      bool match = ConstantTimeEqual(got, Hex(t["tag"]));
      // Vectors marked invalid are expected not to match.
      EXPECT_EQ(match, t["result"] == "valid") << "tcId " << t["tcId"];
      ++run;
    }
  }
  // Guards against an empty or missing vector file letting the test pass with nothing run.
  EXPECT_GT(run, 0);
}

TEST(Hmac, OtherDigestsAndEmptyKey) {
  // RFC 4231 test case 2 (SHA-256) and RFC 2202 test case 2 (SHA-1).
  Bytes key = ToBytes("Jefe"), msg = ToBytes("what do ya want for nothing?");
  EXPECT_EQ(ToHex(*HmacSha256(key, msg)), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Hmac selects its digest by name.
  EXPECT_EQ(ToHex(*Hmac("SHA1", key, msg)), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  EXPECT_EQ(ToHex(*HmacSha256(Bytes{}, Bytes{})), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  // An unknown digest name gives no value.
  EXPECT_FALSE(Hmac("NO-SUCH-DIGEST", key, msg).has_value());
}

TEST(HkdfSha256, Wycheproof) {
  auto doc = LoadWycheproof("hkdf_sha256_test.json");
  ASSERT_TRUE(doc.is_object());
  int run = 0;
  for (const auto& group : doc["testGroups"]) {
    for (const auto& t : group["tests"]) {
      // size is the requested output length in bytes. Vectors marked invalid must make the call
      // return an error.
      auto okm = HkdfSha256(Hex(t["ikm"]), Hex(t["salt"]), Hex(t["info"]), t["size"].get<size_t>());
      if (t["result"] == "valid") {
        ASSERT_TRUE(okm.has_value()) << "tcId " << t["tcId"] << ": " << okm.error().Message();
        EXPECT_EQ(ToHex(*okm), t["okm"].get<std::string>()) << "tcId " << t["tcId"];
      } else {
        EXPECT_FALSE(okm.has_value()) << "tcId " << t["tcId"];
      }
      ++run;
    }
  }
  EXPECT_GT(run, 0);
}

TEST(HkdfSha256, EmptyInputs) {
  // Empty keying material, salt and info still derive (RFC 5869 permits all three).
  auto okm = HkdfSha256(Bytes{}, Bytes{}, Bytes{}, 32);
  ASSERT_TRUE(okm.has_value()) << okm.error().Message();
  // The same as an explicit salt of 32 zero bytes.
  EXPECT_EQ(*okm, *HkdfSha256(Bytes{}, Bytes(32, 0), Bytes{}, 32));
  // SHA-256 HKDF can produce at most 255 * 32 = 8160 bytes, so 8161 is refused.
  EXPECT_FALSE(HkdfSha256(Bytes{1}, Bytes{}, Bytes{}, 8161).has_value());
}

TEST(Pbkdf2Sha256, Wycheproof) {
  auto doc = LoadWycheproof("pbkdf2_hmacsha256_test.json");
  ASSERT_TRUE(doc.is_object());
  int run = 0;
  for (const auto& group : doc["testGroups"]) {
    for (const auto& t : group["tests"]) {
      auto dk = Pbkdf2Sha256(Hex(t["password"]), Hex(t["salt"]), t["iterationCount"].get<uint32_t>(),
                             t["dkLen"].get<size_t>());
      if (t["result"] == "valid") {
        ASSERT_TRUE(dk.has_value()) << "tcId " << t["tcId"] << ": " << dk.error().Message();
        EXPECT_EQ(ToHex(*dk), t["dk"].get<std::string>()) << "tcId " << t["tcId"];
      } else {
        EXPECT_FALSE(dk.has_value()) << "tcId " << t["tcId"];
      }
      ++run;
    }
  }
  // Guards against an empty vector file, as in the other Wycheproof tests.
  EXPECT_GT(run, 0);
}

TEST(Pbkdf2Sha256, SmallParametersAndZeroIterations) {
  // Short salts and low counts are the server's choice; only zero iterations is meaningless.
  auto dk = Pbkdf2Sha256(Bytes{}, Bytes{}, 1, 32);
  ASSERT_TRUE(dk.has_value()) << dk.error().Message();
  EXPECT_EQ(dk->size(), 32u);
  EXPECT_FALSE(Pbkdf2Sha256(ToBytes("pw"), ToBytes("salt"), 0, 32).has_value());
}

}  // namespace
}  // namespace zu::crypto
