// The activity log's paging direction and the event ID as typed.
#include "server/action/events.hpp"

#include <gtest/gtest.h>

namespace zu::server::action {
namespace {

// Only the exact text "newer" reads as Newer; any other text, including other letter cases,
// padding and the empty string, falls back to Older.
TEST(Direction, NamesAndExactReading) {
  EXPECT_EQ(String(Direction::Older), "older");
  EXPECT_EQ(String(Direction::Newer), "newer");
  EXPECT_EQ(InitDirection("newer"), Direction::Newer);
  for (const char* text : {"older", "Newer", "NEWER", "", " newer", "newer ", "new"}) {
    EXPECT_EQ(InitDirection(text), Direction::Older) << text;
  }
}

// Worked case: "4294967297" is 2^32 + 1 and keeps 1, while "-1" keeps all 32 bits set. Text beyond
// the signed 64-bit range gives 0, as does anything that is not an optional single sign followed
// by decimal digits.
TEST(EventIDFromText, SignedDecimalReducedToItsLow32Bits) {
  struct Case {
    const char* text;
    uint32_t want;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-1", 4294967295u},
      {"4294967295", 4294967295u},
      {"4294967296", 0},
      {"4294967297", 1},
      {"-4294967296", 0},
      {"9223372036854775807", 4294967295u},
      {"9223372036854775808", 0},  // out of range
      {"-9223372036854775808", 0},
      {"-9223372036854775809", 0},
      {"007", 7},
      {"abc", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"+-1", 0},
      {"--1", 0},
      {" 1", 0},
      {"1 ", 0},
      {"1e3", 0},
      {"0x10", 0},
      {"1_000", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(EventIDFromText(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace zu::server::action
