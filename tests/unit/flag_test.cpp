/*
 * Checks flag parsing at two levels. flagValueIfMatchesName decides whether one argument element
 * names a given flag and returns its value. GetFlag and CheckFlag search the whole command line
 * stored by SetProcessArgs, and ArgsNoFlags keeps only the positional elements. The FlagLookup
 * fixture clears the stored command line after each test, so none sees another's.
 */
#include "flag/flag.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zu::flag {
namespace {

struct MatchCase {
  std::string element, name, value;
  bool matched;
};

TEST(FlagMatch, SyntaxOfOneElement) {
  // A match needs one or more leading dashes, then the name compared by simple case folding, then
  // optionally "=" and a value kept verbatim to the end, later "=" signs and spaces included.
  // Without "=" the value is empty. A leading space, a space after the name, a longer or shorter
  // name, or no name at all fails. Invalid UTF-8 bytes match only the same bytes, while ASCII
  // letters around them still fold.
  const MatchCase cases[] = {
      {"--vault=Private", "vault", "Private", true},
      {"-vault=Private", "vault", "Private", true},
      {"---VAULT=x", "vault", "x", true},
      {"--VAULT=x", "vault", "x", true},
      {"-Vault=x", "vault", "x", true},
      {"--vault=", "vault", "", true},
      {"--vault", "vault", "", true},
      {"--vault=a=b", "vault", "a=b", true},
      {"--vault==", "vault", "=", true},
      {"--vault= spaced ", "vault", " spaced ", true},
      {"--include-trash", "include-trash", "", true},
      {"vault=x", "vault", "", false},  // no dash: positional
      {"--vaults=x", "vault", "", false},
      {"--vau=x", "vault", "", false},
      {"--vault x", "vault", "", false},
      {"--=x", "vault", "", false},
      {"-", "vault", "", false},
      {"--", "vault", "", false},
      {"", "vault", "", false},
      {" --vault=x", "vault", "", false},
      {"--\xc5\xbf"
       "ession=t",
       "session", "t", true},  // U+017F LONG S folds to s
      {"--\xe2\x84\xaa"
       "ey=1",
       "key", "1", true},                                               // U+212A KELVIN SIGN folds to k
      {"--\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91\xce\xa3=1",          // ΣΟΦΙΑΣ
       "\xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1\xcf\x82", "1", true},  // σοφιας, final sigma
      {"--\xc3\x89T\xc3\xa9=1", "\xc3\xa9t\xc3\x89", "1", true},        // ÉTé, étÉ
      {"--\xc4\xb0nclude", "include", "", false},                       // U+0130 has no simple folding
      {"--\xef\xbd\x96"
       "ault=x",
       "vault", "", false},               // FULLWIDTH v is no ASCII v
      {"--ss=x", "\xc3\x9f", "", false},  // ß: full folding only
      {"--\xff=1", "\xff", "1", true},
      {"--\xff=1", "\xfe", "", false},  // invalid bytes match only themselves
      {"--AB\xc3=1", "ab\xc3", "1", true},
      {"--\xc3", "\xc3\xa9", "", false},
  };
  for (const auto& c : cases) {
    const auto [value, matched] = flagValueIfMatchesName(c.element, c.name);
    EXPECT_EQ(matched, c.matched) << c.element << " / " << c.name;
    EXPECT_EQ(value, c.value) << c.element << " / " << c.name;
  }
}

class FlagLookup : public ::testing::Test {
 protected:
  void TearDown() override { SetProcessArgs({}); }
};

// CheckFlag pairs the value with whether the flag appears at all, so "--include-trash" and
// "--title=" both give an empty value yet count as present. GetFlag returns only the value, empty
// when the flag is absent.
TEST_F(FlagLookup, ReadsTheWholeCommandLineAndTheFirstOccurrenceWins) {
  SetProcessArgs({"/usr/bin/zu", "get", "item", "Foo", "--vault=A", "--VAULT=B", "--include-trash",
                  "--title=", "--session", "tok", "--", "--after=1"});
  EXPECT_EQ(GetFlag("vault"), "A");
  EXPECT_EQ(CheckFlag("include-trash"), std::make_pair(std::string(), true));
  EXPECT_EQ(CheckFlag("title"), std::make_pair(std::string(), true));
  EXPECT_EQ(CheckFlag("session"), std::make_pair(std::string(), true));  // the value must follow "="
  EXPECT_EQ(CheckFlag("absent"), std::make_pair(std::string(), false));
  EXPECT_EQ(GetFlag("absent"), "");
  EXPECT_EQ(GetFlag("after"), "1");  // "--" does not end the flags
}

TEST_F(FlagLookup, FlagsBeforeTheCommandWordsCountToo) {
  SetProcessArgs({"zu", "--log-level=3", "get", "item", "--log-level=1"});
  EXPECT_EQ(GetFlag("log-level"), "3");
}

TEST_F(FlagLookup, NoArgumentsMeansNoFlags) {
  SetProcessArgs({});
  EXPECT_EQ(CheckFlag("vault"), std::make_pair(std::string(), false));
}

TEST(FlagArgsNoFlags, KeepsPositionalArgumentsInOrder) {
  const std::vector<std::string> args = {"Foo", "--vault=Private", "-", "", "--", "-h", "x y", "3", "--log-level"};
  // Every element starting with a dash is dropped, even a lone "-" or "--". Empty strings and
  // elements with spaces stay, in their order.
  EXPECT_EQ(ArgsNoFlags(args), (std::vector<std::string>{"Foo", "", "x y", "3"}));
  EXPECT_EQ(ArgsNoFlags({}), std::vector<std::string>{});
}

}  // namespace
}  // namespace zu::flag
