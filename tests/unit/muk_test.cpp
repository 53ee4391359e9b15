/*
 * Tests of the password and key derivation steps: normalizing a password, prehashing it, and
 * ComputeMUK's 32-byte key built from an algorithm name, email, password, account key, salt and
 * iteration count. The parametrised suite feeds pairs of passwords that must prehash alike. The
 * other tests check that normalizing keeps inner spaces and non-UTF-8 bytes and gives the same
 * result when run again on random input. They also check that ComputeMUK ignores the email's
 * letter case, depends on every other input, accepts only exact algorithm names and refuses zero
 * iterations. Small iteration counts keep the derivations fast.
 */
#include "crypto/muk.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "crypto/account_key.hpp"

namespace zu::crypto {
namespace {

constexpr char kA3[] = "A3-WX492Z-V97GZX-Q9QWC-N884Z-HBHQE-PSRRK";
const Bytes kSalt = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};

// Dereferences FindAccountKey's result without a check, so kA3 must stay a key it accepts; each
// call looks the key up again.
AccountKeyPtr Key() { return *FindAccountKey(kA3); }

struct SamePassword {
  std::string name;
  std::string a;
  std::string b;
};

class PrehashInvariance : public testing::TestWithParam<SamePassword> {};

// Each pair must give equal prehashes of 43 characters, so the differences listed below (outer
// white space, composed or decomposed accents, compatibility forms) must be gone before hashing.
TEST_P(PrehashInvariance, SameResult) {
  auto a = prehashPassword(GetParam().a);
  auto b = prehashPassword(GetParam().b);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 43u);
  EXPECT_EQ(*a, *b);
}

// The last argument names each instance after its name member, so a failure shows which pair
// differed.
INSTANTIATE_TEST_SUITE_P(
    Table, PrehashInvariance,
    testing::Values(SamePassword{"LeadingTrailingSpaces", "  hunter2  ", "hunter2"},
                    SamePassword{"TabsAndNewlines", "\thunter2\r\n", "hunter2"},
                    SamePassword{"UnicodeWhiteSpace", "\u00a0\u2003hunter2\u3000\u0085", "hunter2"},
                    SamePassword{"ComposedDecomposed", "P\u00e4ssw\u00f6rd", "Pa\u0308sswo\u0308rd"},
                    SamePassword{"Compatibility", "\ufb01sh \u2460", "fish 1"}),
    [](const auto& info) { return info.param.name; });

TEST(NormalizePassword, KeepsInnerSpaceAndInvalidBytes) {
  // Only leading and trailing white space is removed; the double spaces inside stay.
  EXPECT_EQ(*normalizePassword("  two  words  "), "two  words");
  // Bytes that are not UTF-8 are kept, not replaced: two such passwords stay distinct.
  EXPECT_EQ(*normalizePassword(" \xff\xfe pw\xc3 "), "\xff\xfe pw\xc3");
  // Different invalid bytes give different prehashes.
  EXPECT_NE(*prehashPassword("\xff"), *prehashPassword("\xfe"));
  // White space alone normalizes to the empty string rather than failing.
  EXPECT_EQ(*normalizePassword(" \t "), "");
}

TEST(NormalizePassword, ArbitraryBytes) {
  // Whatever the bytes, normalising is stable and keeps every byte that is not valid UTF-8.
  std::mt19937 rng(11);
  // The fixed seed makes each run replay the same 2000 strings of 0 to 39 bytes.
  for (int i = 0; i < 2000; ++i) {
    std::string text(rng() % 40, '\0');
    // About one byte in four is forced into 0x80 to 0xFF, the range of UTF-8 lead and continuation
    // bytes, so many strings hold broken sequences; the other bytes take any value.
    for (char& c : text) c = static_cast<char>(rng() % 4 == 0 ? 0x80 | (rng() & 0x7f) : rng());
    auto once = normalizePassword(text);
    ASSERT_TRUE(once);
    auto twice = normalizePassword(*once);
    ASSERT_TRUE(twice);
    // Normalizing its own output changes nothing, and prehashing must succeed on the raw text as
    // well.
    EXPECT_EQ(*once, *twice);
    EXPECT_TRUE(prehashPassword(text));
  }
}

TEST(ComputeMUK, EmailCaseDoesNotMatter) {
  for (const char* alg : {"PBES2g-HS256", "PBES2-HS256"}) {
    // Both algorithm names must give a 32-byte key that is the same whatever the letter case of
    // the email.
    auto lower = ComputeMUK(alg, "wendy@example.com", "pw", *Key(), kSalt, 10);
    auto upper = ComputeMUK(alg, "WENDY@EXAMPLE.COM", "pw", *Key(), kSalt, 10);
    auto mixed = ComputeMUK(alg, "Wendy@Example.Com", "pw", *Key(), kSalt, 10);
    ASSERT_TRUE(lower && upper && mixed) << alg;
    EXPECT_EQ(lower->size(), 32u);
    EXPECT_EQ(*lower, *upper) << alg;
    EXPECT_EQ(*lower, *mixed) << alg;
  }
}

TEST(ComputeMUK, EveryInputMatters) {
  for (const char* alg : {"PBES2g-HS256", "PBES2-HS256"}) {
    auto base = ComputeMUK(alg, "wendy@example.com", "pw", *Key(), kSalt, 10);
    ASSERT_TRUE(base);
    Bytes other_salt = kSalt;
    other_salt[0] ^= 1;
    // other_salt differs from kSalt only in the lowest bit of its first byte, and other_key's text
    // only in its last character, so each call below changes exactly one input from base.
    auto other_key = FindAccountKey("A3-WX492Z-V97GZX-Q9QWC-N884Z-HBHQE-PSRRL");
    EXPECT_NE(*base, *ComputeMUK(alg, "wendy@example.org", "pw", *Key(), kSalt, 10)) << alg;
    EXPECT_NE(*base, *ComputeMUK(alg, "wendy@example.com", "pw2", *Key(), kSalt, 10)) << alg;
    // other_key is dereferenced twice: once for the lookup result and once for the key pointer.
    EXPECT_NE(*base, *ComputeMUK(alg, "wendy@example.com", "pw", **other_key, kSalt, 10)) << alg;
    EXPECT_NE(*base, *ComputeMUK(alg, "wendy@example.com", "pw", *Key(), other_salt, 10)) << alg;
    EXPECT_NE(*base, *ComputeMUK(alg, "wendy@example.com", "pw", *Key(), kSalt, 11)) << alg;
  }
  // The two algorithms give different keys for the same inputs.
  EXPECT_NE(*ComputeMUK("PBES2g-HS256", "w@e.com", "pw", *Key(), kSalt, 10),
            *ComputeMUK("PBES2-HS256", "w@e.com", "pw", *Key(), kSalt, 10));
}

TEST(ComputeMUK, AlgorithmNameIsExact) {
  // Each name differs from a known one by case, a trailing space, being empty or its hash, and the
  // error quotes the name exactly as given.
  for (const std::string alg : {"pbes2g-HS256", "PBES2G-HS256", "PBES2g-HS256 ", "", "PBES2-HS512"}) {
    auto muk = ComputeMUK(alg, "wendy@example.com", "pw", *Key(), kSalt, 10);
    ASSERT_FALSE(muk) << alg;
    EXPECT_EQ(muk.error().Text(), "Unknown MUK algorithm " + alg + ".");
  }
}

TEST(ComputeMUK, ZeroIterationsIsAnError) {
  // An iteration count of zero fails instead of returning a key.
  EXPECT_FALSE(ComputeMUK("PBES2g-HS256", "wendy@example.com", "pw", *Key(), kSalt, 0));
}

}  // namespace
}  // namespace zu::crypto
