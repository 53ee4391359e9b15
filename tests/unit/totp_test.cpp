// One-time passwords: the RFC 6238 codes, Base32 decoding, and the reading
// of a field's value into a secret and options.
#include "command/totp.hpp"

#include <gtest/gtest.h>

#include "crypto/totp.hpp"

namespace zu::command {
namespace {

using crypto::TotpAlgorithm;
using crypto::TotpCode;
using crypto::TotpOptions;

// The seeds of RFC 6238 appendix B, in Base32.
constexpr const char* kSeed20 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
constexpr const char* kSeed32 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA====";
constexpr const char* kSeed64 =
    "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNA=";

std::string Code(std::string_view secret, TotpAlgorithm a, int digits, int64_t t, int64_t period = 30) {
  auto code = TotpCode(secret, TotpOptions{period, digits, a}, t);
  EXPECT_TRUE(code) << code.error().Text();
  return code ? *code : "";
}

TEST(Totp, Rfc6238AppendixB) {
  struct Case {
    int64_t time;
    const char* sha1;
    const char* sha256;
    const char* sha512;
  };
  const Case cases[] = {
      {59, "94287082", "46119246", "90693936"},         {1111111109, "07081804", "68084774", "25091201"},
      {1111111111, "14050471", "67062674", "99943326"}, {1234567890, "89005924", "91819424", "93441116"},
      {2000000000, "69279037", "90698825", "38618901"}, {20000000000, "65353130", "77737706", "47863826"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(Code(kSeed20, TotpAlgorithm::kSHA1, 8, c.time), c.sha1);
    EXPECT_EQ(Code(kSeed32, TotpAlgorithm::kSHA256, 8, c.time), c.sha256);
    EXPECT_EQ(Code(kSeed64, TotpAlgorithm::kSHA512, 8, c.time), c.sha512);
    // Six digits: the last six of the eight, leading zeros kept (081804, 084774).
    EXPECT_EQ(Code(kSeed20, TotpAlgorithm::kSHA1, 6, c.time), std::string(c.sha1).substr(2));
    EXPECT_EQ(Code(kSeed32, TotpAlgorithm::kSHA256, 6, c.time), std::string(c.sha256).substr(2));
    EXPECT_EQ(Code(kSeed64, TotpAlgorithm::kSHA512, 6, c.time), std::string(c.sha512).substr(2));
  }
  EXPECT_EQ(Code(kSeed20, TotpAlgorithm::kSHA1, 8, 59, 0), "94287082") << "period 0 means 30";
}

TEST(Totp, PeriodsAndMd5) {
  // HMAC-MD5 of the 20-byte seed: step 1 truncates at offset 0; step 0 at
  // offset 15, which leaves one byte of the 16-byte MAC: no code, an error.
  EXPECT_EQ(Code(kSeed20, TotpAlgorithm::kMD5, 8, 30), "78532013");
  auto md5 = TotpCode(kSeed20, TotpOptions{30, 6, TotpAlgorithm::kMD5}, 10);
  ASSERT_FALSE(md5);
  EXPECT_EQ(md5.error().Text(),
            "No one-time password for this time step: the truncation offset 15 leaves fewer than 4 bytes of the "
            "16-byte MAC; the next step begins in 20 seconds");

  auto negative = TotpCode(kSeed20, TotpOptions{-30, 6, TotpAlgorithm::kSHA1}, 1234567890);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().Text(), "Invalid TOTP period -30: the period must be a positive number of seconds");
  EXPECT_EQ(Code(kSeed20, TotpAlgorithm::kSHA1, 6, 1234567890, 1234567891), Code(kSeed20, TotpAlgorithm::kSHA1, 6, 0))
      << "a period longer than the time: step 0";
}

TEST(Totp, Base32Decoding) {
  struct Case {
    const char* text;
    const char* bytes;  // nullptr: fails
  };
  const Case cases[] = {
      {"", ""},
      {"ME======", "a"},
      {"MFRA====", "ab"},
      {"MFRGG===", "abc"},
      {"MFRGGZA=", "abcd"},
      {"MFRGGZDF", "abcde"},
      {"MFRGGZDFMY======", "abcdef"},
      {"M=======", nullptr},  // 1, 3 or 6 characters hold no whole byte
      {"MFR=====", nullptr},
      {"MFRGGZ==", nullptr},
      {"MFRGGZD", nullptr},           // not padded
      {"ME======MFRGGZDF", nullptr},  // padding before the end
      {"MFRG=GZA", nullptr},
      {"mfrggzdf", nullptr},  // lower case is cleaned beforehand, not here
      {"MFRGGZD1", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = crypto::DecodeBase32(c.text);
    if (c.bytes == nullptr) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().Text(), "Decoding of secret as base32 failed.");
    } else {
      ASSERT_TRUE(decoded);
      EXPECT_EQ(ToString(*decoded), c.bytes);
    }
  }
}

TEST(GetTotpOpts, ReadsBareSecretsAndAddresses) {
  const std::string bare(kSeed20);
  struct Case {
    const char* name;
    std::string value;
    std::string secret;  // empty: fails with `error`
    TotpOptions options;
    std::string error;
  };
  const TotpOptions defaults;
  const std::vector<Case> cases = {
      {"bare", bare, bare, defaults, ""},
      {"lower case in groups of four", "gezd gnbv gy3t qojq gezd gnbv gy3t qojq", bare, defaults, ""},
      {"hyphens, padding, digits outside the alphabet", "GEZD-GNBV-GY3T-QOJQ-GEZD-GNBV-GY3T-QOJQ=0189", bare, defaults,
       ""},
      {"letters beyond ASCII that upper-case into it", "\xC4\xB1\xC5\xBF", "IS======", defaults, ""},
      {"padded to eight", "abc", "ABC=====", defaults, ""},
      {"an address with every option",
       "otpauth://totp/Example:alice?secret=" + bare + "&digits=8&algorithm=SHA512&period=60",
       bare,
       {60, 8, TotpAlgorithm::kSHA512},
       ""},
      {"the scheme in capitals",
       "OTPAUTH://totp/x?secret=" + bare + "&algorithm=SHA256",
       bare,
       {0, 6, TotpAlgorithm::kSHA256},
       ""},
      {"options in other letter case or value",
       "otpauth://totp/x?secret=" + bare + "&digits=7&algorithm=sha512",
       bare,
       {0, 6, TotpAlgorithm::kSHA1},
       ""},
      {"MD5 and the first of repeated names",
       "otpauth://totp/x?algorithm=MD5&secret=" + bare + "&secret=AAAA&digits=8&digits=6",
       bare,
       {0, 8, TotpAlgorithm::kMD5},
       ""},
      {"percent escapes",
       "otpauth://totp/x?secret=GEZD%20GNBV%47Y3TQOJQGEZDGNBVGY3TQOJQ",
       bare,
       {0, 6, TotpAlgorithm::kSHA1},
       ""},
      {"a signed period", "otpauth://totp/x?secret=" + bare + "&period=%2B45", bare, {45, 6, TotpAlgorithm::kSHA1}, ""},
      {"a negative period",
       "otpauth://totp/x?secret=" + bare + "&period=-30",
       bare,
       {-30, 6, TotpAlgorithm::kSHA1},
       ""},
      {"a period that is no number",
       "otpauth://totp/x?secret=" + bare + "&period=60s",
       bare,
       {0, 6, TotpAlgorithm::kSHA1},
       ""},
      {"a period out of range",
       "otpauth://totp/x?secret=" + bare + "&period=99999999999999999999",
       bare,
       {0, 6, TotpAlgorithm::kSHA1},
       ""},
      {"no secret", "otpauth://totp/x?digits=8", "", {}, "TOTP secret is invalid or missing"},
      {"no Base32 character", "0189 !!", "", {}, "TOTP secret is invalid or missing"},
      {"not an address", "otpauth://", "", {}, "parse \"otpauth://\": missing host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = getTotpOpts(c.value);
    if (c.secret.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Secret, c.secret);
    EXPECT_EQ(got->Options.Period, c.options.Period) << "absent from an address: 0";
    EXPECT_EQ(got->Options.Digits, c.options.Digits);
    EXPECT_EQ(got->Options.Algorithm, c.options.Algorithm);
  }

  // The same secret in either form gives the same code.
  auto lower = getTotpOpts("gezd gnbv gy3t qojq gezd gnbv gy3t qojq");
  auto address = getTotpOpts("otpauth://totp/x?secret=" + bare);
  ASSERT_TRUE(lower && address);
  EXPECT_EQ(*TotpCode(lower->Secret, lower->Options, 1111111109), "081804");
  EXPECT_EQ(*TotpCode(address->Secret, address->Options, 1111111109), "081804");
  // Secrets of 1, 3 or 6 significant characters do not decode.
  for (const char* secret : {"G", "GEZ", "GEZDGN", "GEZDGNBVG"}) {
    SCOPED_TRACE(secret);
    auto opts = getTotpOpts(secret);
    ASSERT_TRUE(opts);
    auto code = TotpCode(opts->Secret, opts->Options, 59);
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().Text(), "Decoding of secret as base32 failed.");
  }
}

TEST(GetTotpOpts, FilterAndPad) {
  EXPECT_EQ(base32Filter("ab-cd 23 01 89 =="), "ABCD23");
  EXPECT_EQ(base32Filter(""), "");
  EXPECT_EQ(padBase32String(""), "");
  EXPECT_EQ(padBase32String("A"), "A=======");
  EXPECT_EQ(padBase32String("ABCDEFGH"), "ABCDEFGH");
  EXPECT_EQ(padBase32String("ABCDEFGHI"), "ABCDEFGHI=======");
}

}  // namespace
}  // namespace zu::command
