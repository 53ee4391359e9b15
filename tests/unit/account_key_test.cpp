/*
 * Checks that FindAccountKey reads an account key typed in many spellings, and that NewAccountKey
 * makes fresh keys from kAccountKeyAlphabet. Parsed keys expose Format, UUID, Key and String, and
 * String must parse back to the same parts. Two parameterized tables drive the accepted spellings
 * and the rejected inputs, and each bad input must produce one of exactly two fixed error texts.
 * Further tests trace how dropped letters shift the key, check that errors never echo the input,
 * parse random bytes, check alphabet coverage and unknown formats, and confirm that HKDF depends
 * on both the ID part and the secret part.
 */
#include "crypto/account_key.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

namespace zu::crypto {
namespace {

// Reference printed keys. PartsAndPrintedLengths below splits A2 into a six-character UUID and a
// 25-character key, 39 characters printed, and A3 into six and 26, 40 printed.
constexpr char kA2[] = "A2-PDW7SH-RS5MZ-EBW4D-95MDG-ELXY6-X6A9V";
constexpr char kA3[] = "A3-WX492Z-V97GZX-Q9QWC-N884Z-HBHQE-PSRRK";

// These three helpers derive the alternate spellings of the reference keys used by the tables
// below.
std::string Without(std::string s, char c) {
  std::erase(s, c);
  return s;
}
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string Replace(std::string s, char from, char to) {
  for (char& c : s) c = c == from ? to : c;
  return s;
}

// One accepted input. name labels the generated test, text is what gets parsed, and printed is the
// String() the parse must produce.
struct Spelling {
  std::string name;
  std::string text;
  std::string printed;
};

class AccountKeySpellings : public testing::TestWithParam<Spelling> {};

// The key is parsed, its printed form is compared, and then that printed form is parsed again, so
// String() must round-trip to the same Key, UUID and Format.
TEST_P(AccountKeySpellings, ParseToTheSameKey) {
  auto key = FindAccountKey(GetParam().text);
  ASSERT_TRUE(key) << key.error().Text();
  EXPECT_EQ((*key)->String(), GetParam().printed);
  auto again = FindAccountKey((*key)->String());
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->Key(), (*key)->Key());
  EXPECT_EQ((*again)->UUID(), (*key)->UUID());
  EXPECT_EQ((*again)->Format(), (*key)->Format());
}

// The lambda uses each case's name as the test name, so names must stay unique and be valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Table, AccountKeySpellings,
    testing::Values(Spelling{"A2Printed", kA2, kA2}, Spelling{"A2Lower", Lower(kA2), kA2},
                    Spelling{"A2NoDashes", Without(kA2, '-'), kA2}, Spelling{"A2Spaces", Replace(kA2, '-', ' '), kA2},
                    Spelling{"A2Surrounded", "  (" + std::string(kA2) + ")\n", kA2}, Spelling{"A3Printed", kA3, kA3},
                    Spelling{"A3Lower", Lower(kA3), kA3}, Spelling{"A3NoDashes", Without(kA3, '-'), kA3},
                    Spelling{"A3Spaces", Replace(kA3, '-', ' '), kA3},
                    // Characters beyond the key's length are ignored.
                    Spelling{"A2Trailing", std::string(kA2) + "-ZZZZ", kA2},
                    Spelling{"A3Trailing", std::string(kA3) + "234", kA3},
                    // Characters that are not in the alphabet vanish, non-ASCII included.
                    Spelling{"A3Punctuation", "a3.wx492z/v97gzx\xc3\xa9q9qwc_n884z hbhqe\tpsrrk", kA3}),
    [](const auto& info) { return info.param.name; });

TEST(AccountKey, PartsAndPrintedLengths) {
  auto a2 = FindAccountKey(kA2);
  ASSERT_TRUE(a2);
  EXPECT_EQ((*a2)->Format(), "A2");
  EXPECT_EQ((*a2)->UUID(), "PDW7SH");
  EXPECT_EQ((*a2)->Key(), "RS5MZEBW4D95MDGELXY6X6A9V");
  EXPECT_EQ((*a2)->String().size(), 39u);
  auto a3 = FindAccountKey(kA3);
  ASSERT_TRUE(a3);
  EXPECT_EQ((*a3)->Format(), "A3");
  EXPECT_EQ((*a3)->UUID(), "WX492Z");
  EXPECT_EQ((*a3)->Key(), "V97GZXQ9QWCN884ZHBHQEPSRRK");
  EXPECT_EQ((*a3)->String().size(), 40u);
}

// One rejected input: name labels the test, and error is the exact Text() expected.
struct BadKey {
  std::string name;
  std::string text;
  std::string error;
};

class AccountKeyErrors : public testing::TestWithParam<BadKey> {};

TEST_P(AccountKeyErrors, Rejected) {
  auto key = FindAccountKey(GetParam().text);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Text(), GetParam().error);
}

// These are the only two messages; ArbitraryBytesGiveAKeyOrOneOfTheTwoErrors accepts nothing else.
const std::string kLength = "invalid account key length.";
const std::string kFormat = "invalid account key format.";
// 33 kept characters make an A2 key, 34 an A3 key.
const std::string kA2Kept = Without(kA2, '-');
const std::string kA3Kept = Without(kA3, '-');

// Every character of OnlyDropped is discarded, so nothing is kept and length fails. The ShortByOne
// cases keep one character fewer than 33 and 34 respectively. A4 and NoPrefix instead fail on
// format.
INSTANTIATE_TEST_SUITE_P(
    Table, AccountKeyErrors,
    testing::Values(BadKey{"Empty", "", kLength}, BadKey{"OneChar", "A", kLength},
                    BadKey{"OnlyDropped", "--01IOU--", kLength}, BadKey{"A2Only", "A2", kLength},
                    BadKey{"A2ShortByOne", kA2Kept.substr(0, 32), kLength},
                    BadKey{"A3ShortByOne", kA3Kept.substr(0, 33), kLength},
                    BadKey{"A4", "A4" + kA3Kept.substr(2), kFormat}, BadKey{"NoPrefix", kA3Kept.substr(2), kFormat},
                    // O and I are not read as 0 and 1: they are dropped and the key comes out short.
                    BadKey{"LetterO", "A2-PDW7SH-RS5MZ-EBW4D-95MDG-ELXY6-X6A9O", kLength},
                    BadKey{"LetterI", "A2-PDW7SH-RS5MZ-EBW4D-95MDG-ELXY6-X6A9I", kLength},
                    BadKey{"DigitsZeroOne", "A2-PDW7SH-RS5MZ-EBW4D-95MDG-ELXY6-X6A90", kLength}),
    [](const auto& info) { return info.param.name; });

TEST(AccountKey, DroppedLettersChangeTheKey) {
  // With characters to spare, a typed O is skipped rather than read as a zero.
  auto real = FindAccountKey(kA2);
  ASSERT_TRUE(real);
  // The inserted O is dropped, so the kept characters equal kA2's, and the trailing 2 lies past
  // the key's length and is ignored.
  auto shifted = FindAccountKey("A2-PDW7SH-RS5MZ-OEBW4D-95MDG-ELXY6-X6A9V2");
  ASSERT_TRUE(shifted);
  EXPECT_EQ((*shifted)->Key(), "RS5MZEBW4D95MDGELXY6X6A9V");
  // Here the O is dropped inside the last group, V moves up a place and the trailing 2 is pulled
  // in as the last character, so the key differs.
  auto mistyped = FindAccountKey("A2-PDW7SH-RS5MZ-EBW4D-95MDG-ELXY6-X6AOV2");
  ASSERT_TRUE(mistyped);
  EXPECT_NE((*mistyped)->Key(), (*real)->Key());
}

// Both the too-short and the bad-prefix failure must keep every part of the typed text out of the
// message.
TEST(AccountKey, ErrorsDoNotRepeatTheInput) {
  for (const std::string text : {"A2-SECRET9", "A9-PDW7SH-RS5MZ-EBW4D-95MDG-ELXY6-X6A9V"}) {
    auto key = FindAccountKey(text);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().Text().find("PDW7SH"), std::string::npos);
    EXPECT_EQ(key.error().Text().find("SECRET"), std::string::npos);
  }
}

// The fixed seed makes the 2000 inputs repeatable. Every second input gets an A3 prefix so that
// parsing goes past the prefix check. A success must round-trip through String(), and a failure
// must carry one of the two known texts.
TEST(AccountKey, ArbitraryBytesGiveAKeyOrOneOfTheTwoErrors) {
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    std::string text(rng() % 80, '\0');
    for (char& c : text) c = static_cast<char>(rng());
    if (i % 2 == 0) text = "A3" + text;
    auto key = FindAccountKey(text);
    if (key) {
      EXPECT_EQ(FindAccountKey((*key)->String()).value()->String(), (*key)->String());
    } else {
      EXPECT_TRUE(key.error().Text() == "invalid account key length." ||
                  key.error().Text() == "invalid account key format.");
    }
  }
}

// For each format, 20 generated keys are checked for part lengths, alphabet membership and
// round-trip through FindAccountKey, and the 20 secret parts must all differ.
TEST(AccountKey, NewKeysUseTheAlphabetAndRoundTrip) {
  for (auto format : {AccountKeyFormat::A2, AccountKeyFormat::A3}) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
      auto key = NewAccountKey(format);
      ASSERT_TRUE(key) << key.error().Text();
      const auto& k = **key;
      EXPECT_EQ(k.Format(), format == AccountKeyFormat::A2 ? "A2" : "A3");
      EXPECT_EQ(k.UUID().size(), 6u);
      EXPECT_EQ(k.Key().size(), format == AccountKeyFormat::A2 ? 25u : 26u);
      for (char c : k.UUID() + k.Key()) EXPECT_NE(kAccountKeyAlphabet.find(c), std::string_view::npos) << c;
      auto parsed = FindAccountKey(k.String());
      ASSERT_TRUE(parsed);
      EXPECT_EQ((*parsed)->Key(), k.Key());
      EXPECT_EQ((*parsed)->UUID(), k.UUID());
      seen.insert(k.Key());
    }
    EXPECT_EQ(seen.size(), 20u);
  }
}

TEST(AccountKey, NewKeysCoverTheWholeAlphabet) {
  // 20 keys give 620+ characters; each of the 31 should turn up.
  std::set<char> seen;
  for (int i = 0; i < 20; ++i) {
    auto key = NewAccountKey(AccountKeyFormat::A3);
    ASSERT_TRUE(key);
    for (char c : (*key)->UUID() + (*key)->Key()) seen.insert(c);
  }
  EXPECT_EQ(seen.size(), kAccountKeyAlphabet.size());
}

// Casting 2 and -1 gives values that are neither A2 nor A3, and generation must fail for both.
TEST(AccountKey, UnknownFormatGivesNoKey) {
  EXPECT_FALSE(NewAccountKey(static_cast<AccountKeyFormat>(2)));
  EXPECT_FALSE(NewAccountKey(static_cast<AccountKeyFormat>(-1)));
}

// Changing one character of the ID part or of the secret part must change the 32-byte HKDF output.
TEST(AccountKey, HkdfDependsOnEveryPart) {
  auto a = FindAccountKey(kA3);
  auto other_id = FindAccountKey("A3-WX492Y-V97GZX-Q9QWC-N884Z-HBHQE-PSRRK");
  auto other_secret = FindAccountKey("A3-WX492Z-V97GZX-Q9QWC-N884Z-HBHQE-PSRRL");
  ASSERT_TRUE(a && other_id && other_secret);
  auto h = (*a)->HKDF();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->size(), 32u);
  EXPECT_NE(*h, *(*other_id)->HKDF());
  EXPECT_NE(*h, *(*other_secret)->HKDF());
}

}  // namespace
}  // namespace zu::crypto
