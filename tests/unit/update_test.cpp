/*
 * Tests the update check. ParseUpdateResponse reads the service's answer into a record,
 * FormatUpdateResponse turns that record into the user's message, and ToJson writes it back out.
 * Check and CheckAddress build the request address from ZU_UPDATE_URL and send the request. The
 * Check tests run against a loopback HTTP server that answers with pushed bodies in order and
 * keeps each request head for inspection. Each test that sets ZU_UPDATE_URL unsets it again, so
 * later tests use the default address.
 */
#include "server/update/update.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "json/json.hpp"
#include "loopback_http.hpp"

namespace zu::server::update {
namespace {

TEST(UpdateTest, FormatsTheAnswer) {
  struct Case {
    const char* body;
    const char* text;
  };
  // The running version 0.4.1 is not in any body. A missing or empty sources list drops the
  // download address, and any available other than "1" gives the up-to-date text. Member names
  // match in any letter case.
  const Case cases[] = {
      {R"({"available":"1","version":"0.5.0","sources":[{"name":"web","url":"https://dl.example.com/zu"}]})",
       "Version 0.5.0 is available! (You are running version 0.4.1) Please download our latest version here: "
       "https://dl.example.com/zu"},
      {R"({"available":"1","version":"0.5.0"})",
       "Version 0.5.0 is available! (You are running version 0.4.1) Please download our latest version."},
      {R"({"available":"1","version":"0.5.0","sources":[]})",
       "Version 0.5.0 is available! (You are running version 0.4.1) Please download our latest version."},
      {R"({"available":"0","version":"0.5.0"})",
       "You are running the latest version (0.4.1). Thank you for staying up-to-date!"},
      {R"({})", "You are running the latest version (0.4.1). Thank you for staying up-to-date!"},
      {R"({"Available":"1","VERSION":"9"})",
       "Version 9 is available! (You are running version 0.4.1) Please download our latest version."},
      // The update service's texts reach the terminal with their controls escaped.
      {R"({"available":"1","version":"9\u001b[2J","sources":[{"url":"https://x/\u001b]0;t\u0007\n"}]})",
       R"(Version 9\x1b[2J is available! (You are running version 0.4.1) Please download our latest version here: )"
       R"(https://x/\x1b]0;t\a\n)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = ParseUpdateResponse(c.body);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(FormatUpdateResponse(*r), c.text);
  }
}

TEST(UpdateTest, RawJsonKeepsMemberOrderAndNullSources) {
  auto r = ParseUpdateResponse(
      R"({"sources":[{"url":"u","name":"n","x":1}],"relnotes":"<b>","version":"2","available":"1","extra":3})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(json::Write(ToJson(*r)),
            R"({"available":"1","version":"2","relnotes":"\u003cb\u003e","sources":[{"name":"n","url":"u"}]})");
  auto empty = ParseUpdateResponse("{}");
  ASSERT_TRUE(empty.has_value());
  // A missing sources is written as null rather than an empty array, while missing strings become
  // empty strings.
  EXPECT_EQ(json::Write(ToJson(*empty)), R"({"available":"","version":"","relnotes":"","sources":null})");
}

TEST(UpdateTest, RejectsAnswersThatAreNotTheRecord) {
  // Rejected: text that is empty or not JSON, a top level that is not an object, a non-string
  // available, a sources that is not an array, and a sources entry that is not an object.
  for (const char* body : {"", "not json", "[1]", R"({"available":1})", R"({"sources":{}})", R"({"sources":[3]})"}) {
    EXPECT_FALSE(ParseUpdateResponse(body).has_value()) << body;
  }
}

TEST(UpdateTest, CheckAsksTheConfiguredServiceWithoutOwnHeaders) {
  zu::testing::LoopbackHttp server;
  setenv("ZU_UPDATE_URL", (server.Base() + "/").c_str(), 1);
  // Answers are served in push order, so the first Check reads this 500 body as a normal record.
  server.Push(500, R"({"available":"1","version":"0.9.0"})");  // the status is not examined
  server.Push(200, R"({"available":"0"})");
  auto r = Check("Y");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->version, "0.9.0");
  ASSERT_TRUE(Check("").has_value());
  unsetenv("ZU_UPDATE_URL");

  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].head.starts_with("GET /check/1/0/CLI/en/041001/Y HTTP/1.1\r\n")) << seen[0].head;
  EXPECT_TRUE(seen[1].head.starts_with("GET /check/1/0/CLI/en/041001/ HTTP/1.1\r\n")) << seen[1].head;
  for (const char* h : {"X-Corvanta", "User-Agent"}) EXPECT_EQ(seen[0].head.find(h), std::string::npos) << h;
}

TEST(UpdateTest, BetaValueStaysInTheLastSegment) {
  setenv("ZU_UPDATE_URL", "http://127.0.0.1:1", 1);
  EXPECT_EQ(CheckAddress("Y"), "http://127.0.0.1:1/check/1/0/CLI/en/041001/Y");
  // The value is percent-escaped as a single segment, so ../x?y can neither climb a path level nor
  // start a query.
  EXPECT_EQ(CheckAddress("../x?y"), "http://127.0.0.1:1/check/1/0/CLI/en/041001/..%2Fx%3Fy");
  EXPECT_FALSE(Check("N").has_value());  // nothing listens there
  unsetenv("ZU_UPDATE_URL");
  // With the variable unset, the default base is used, so only the path suffix is checked.
  EXPECT_TRUE(CheckAddress("N").ends_with("/check/1/0/CLI/en/041001/N"));
}

}  // namespace
}  // namespace zu::server::update
