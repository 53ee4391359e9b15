/*
 * Tests JSON reading and writing of UserAuth and of SRPComputedX, which nests a UserAuth under
 * userAuth next to hexX. Writing uses the fixed order method, alg, iterations, salt. Reading
 * matches names in any case and ignores unknown members. It fails on a non-object, or on a member
 * of the wrong type or out of range.
 */
#include "crypto/user_auth.hpp"

#include <gtest/gtest.h>

#include "crypto/srp.hpp"
#include "json/json.hpp"

namespace zu::crypto {
namespace {

TEST(UserAuth, WritesMembersInOrderAndReadsThemBack) {
  UserAuth auth{"SRPg-4096", "PBES2g-HS256", 100000, "EBEyQ1RldoeYqbrL3O3-Dw"};
  const std::string text = json::Write(auth.ToJSON());
  EXPECT_EQ(text, R"({"method":"SRPg-4096","alg":"PBES2g-HS256","iterations":100000,"salt":"EBEyQ1RldoeYqbrL3O3-Dw"})");
  auto back = UserAuth::FromJSON(*json::Parse(text));
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, auth);

  SRPComputedX computed{auth, "abc123"};
  EXPECT_EQ(json::Write(computed.ToJSON()), R"({"userAuth":)" + text + R"(,"hexX":"abc123"})");
  auto computed_back = SRPComputedX::FromJSON(*json::Parse(json::Write(computed.ToJSON())));
  ASSERT_TRUE(computed_back);
  EXPECT_EQ(computed_back->userAuth, auth);
  EXPECT_EQ(computed_back->hexX, "abc123");
}

TEST(UserAuth, ReadingRules) {
  // Names match without regard to case; missing members stay empty.
  auto a = UserAuth::FromJSON(*json::Parse(R"({"Method":"SRP-2048","ITERATIONS":4294967295,"extra":1})"));
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->Method, "SRP-2048");
  EXPECT_EQ(a->Iterations, 4294967295u);
  EXPECT_EQ(a->AlgString, "");
  EXPECT_EQ(a->Salt, "");
}

TEST(UserAuth, BadInputIsAnError) {
  // iterations must be an integer within uint32: -1, 4294967296 and a quoted number each fail,
  // while 4294967295 above is accepted.
  for (const char* text : {R"({"iterations":-1})", R"({"iterations":4294967296})", R"({"iterations":"100"})",
                           R"({"salt":5})", R"([])", R"("SRP-4096")"}) {
    EXPECT_FALSE(UserAuth::FromJSON(*json::Parse(text))) << text;
  }
}

}  // namespace
}  // namespace zu::crypto
