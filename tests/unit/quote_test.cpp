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

}  // namespace
}  // namespace zu
