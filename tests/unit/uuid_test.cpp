/*
 * Tests UUID construction and its two text forms. NewFromBytes fits any input to 16 bytes, Long
 * gives hyphenated upper-case hex, Short gives 26 lower-case base32 characters, and New makes
 * random UUIDs.
 */
#include "uuid/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zu::uuid {
namespace {

TEST(UUID, FormsOfKnownBytes) {
  struct Case {
    Bytes bytes;
    const char* long_form;
    const char* short_form;
  } cases[] = {
      {Bytes(16, 0), "00000000-0000-0000-0000-000000000000", "aaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {Bytes(16, 0xff), "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", "77777777777777777777777774"},
      {Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff},
       "00112233-4455-6677-8899-AABBCCDDEEFF", "aaisem2ekvthpcezvk54zxpo74"},
  };
  for (const auto& c : cases) {
    UUID u = NewFromBytes(c.bytes);
    EXPECT_EQ(u.Long(), c.long_form);
    EXPECT_EQ(u.Short(), c.short_form);
    EXPECT_EQ(u.Bytes(), c.bytes);
  }
}

TEST(UUID, NewFromBytesPadsAndTruncates) {
  // Short input is zero-padded on the right and input beyond 16 bytes is cut off. Empty input
  // equals a default-constructed UUID.
  EXPECT_EQ(NewFromBytes(Bytes{1, 2}).Bytes(), (Bytes{1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  Bytes seventeen(17, 9);
  seventeen[16] = 1;
  EXPECT_EQ(NewFromBytes(seventeen).Bytes(), Bytes(16, 9));
  EXPECT_EQ(NewFromBytes({}), UUID());
}

TEST(UUID, NewIsRandomAndWellFormed) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto u = New();
    ASSERT_TRUE(u.has_value());
    std::string s = u->Short();
    // 26 base32 characters carry 130 bits, the fewest that cover 128.
    ASSERT_EQ(s.size(), 26u);
    EXPECT_EQ(s.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567"), std::string::npos) << s;
    EXPECT_EQ(u->Long().size(), 36u);
    seen.insert(s);
  }
  // 64 distinct short forms show that New does not repeat within the run.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace zu::uuid
