// `zu encode` as a user runs it: item JSON piped in, Base64url text out.
#include <gtest/gtest.h>

#include "run.hpp"

namespace {

class EncodeTest : public zu::test::TempHomeTest {};

TEST_F(EncodeTest, EncodesThePipedLines) {
  struct Case {
    const char* input;
    const char* out;
  } cases[] = {
      {"{}", "e30\n"},
      {"{}\n", "e30\n"},
      // Lines are trimmed and joined; reading stops at the first empty line.
      {"   {\na\n\nb\n", "e2E\n"},
      {"{\n  \"title\": \"<a&b>\"\n}\n", "eyJ0aXRsZSI6ICI8YSZiPiJ9\n"},
      {"", "\n"},
  };
  for (const auto& c : cases) {
    auto r = RunZu({"encode"}, {}, std::string(c.input));
    EXPECT_EQ(r.status, 0) << c.input << r.err;
    EXPECT_EQ(r.out, c.out) << c.input;
    EXPECT_EQ(r.err, "") << c.input;
  }
}

TEST_F(EncodeTest, WithoutAPipeItFails) {
  auto r = RunZu({"encode"});  // standard input is /dev/null
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  ASSERT_TRUE(r.err.starts_with("[LOG] ")) << r.err;
  EXPECT_TRUE(r.err.ends_with(" (ERROR) No input found in pipe\n")) << r.err;
}

}  // namespace
