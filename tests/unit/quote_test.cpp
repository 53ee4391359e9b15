#include "common/quote.hpp"

#include <gtest/gtest.h>

namespace zu {
namespace {

TEST(Quote, EscapesLikeAQuotedLiteral) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"Shop", R"("Shop")"},
      {"say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
      {"tab\there\nline\r\a\b\f\v", R"("tab\there\nline\r\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"é ü 食狮 🔑", "\"é ü 食狮 🔑\""},
      {"\xc2\xa0", R"("\u00a0")"},      // no-break space is not printable
      {"\xe2\x80\x8b", R"("\u200b")"},  // zero-width space (format character)
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"bad\xff\xfe", R"("bad\xff\xfe")"},
      {"<&>", R"("<&>")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

// Outside text shown on a terminal or in a log: controls (C0, DEL, C1) and
// broken bytes escaped, everything else, quotes and backslashes too, as it is.
TEST(EscapeControls, OnlyControlCharactersAreEscaped) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"Not authenticated. \"x\" C:\\dir <&> é 食 🔑", "Not authenticated. \"x\" C:\\dir <&> é 食 🔑"},
      {"\x1b]0;owned\a\x1b[2J", R"(\x1b]0;owned\a\x1b[2J)"},
      {"line\r\nforged\tline\b\f\v", R"(line\r\nforged\tline\b\f\v)"},
      {std::string("nul\0x\x7f", 6), R"(nul\x00x\x7f)"},
      {"\xc2\x9b"
       "2J",
       R"(\u009b2J)"},                                   // C1 control sequence introducer
      {"\xc2\xa0\xe2\x80\x8b", "\xc2\xa0\xe2\x80\x8b"},  // not controls
      {"bad\x9b\xff", R"(bad\x9b\xff)"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControls(c.in), c.want) << Quote(c.in);
}

}  // namespace
}  // namespace zu
