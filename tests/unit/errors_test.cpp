/*
 * Checks how IsZuError turns an HTTP status and response body into an optional service error. In
 * the rows, a 200 answer is an error just when the body's top-level object carries a nonzero
 * numeric errorCode, and every other status tested is one. The message comes from the body, from a
 * standard text chosen by status or body code, or is empty. A 404 yields one shared not-found
 * value, and the deprecated-API case calls the supplied update check for a download address.
 * CodeForStatus and MessageForCode are checked as tables.
 */
#include "server/errors/errors.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zu::server::errors {
namespace {

struct Case {
  long status;
  std::string body;
  bool isError;
  const char* text;  // the error's text, "<code>: <message>"
};

// An update check that must not be called.
Result<update::UpdateResponse> NoCheck(std::string_view) {
  // Records a nonfatal failure so the test goes on; the returned failure only satisfies the
  // signature.
  ADD_FAILURE() << "update check called";
  return Fail("unexpected");
}

TEST(IsZuErrorTest, MapsStatusAndBody) {
  // A body message replaces the standard text only when it is nonempty. An errorCode that is not a
  // number, or a body that is not an object, counts as no body. Status 400 with code 104 gets
  // 104's text, not the bad-request text. The top-level member is found in any letter case and
  // through escapes, while members inside nested objects or arrays, and brackets inside strings,
  // are ignored.
  const Case cases[] = {
      {200, "", false, ""},
      {200, "{}", false, ""},
      {200, "{\"errorCode\":0,\"errorMessage\":\"x\"}", false, ""},
      {200, "not json", false, ""},
      {200, "{\"errorCode\":102}", true, "102: "},
      {200, "{\"errorCode\":7,\"errorMessage\":\"Bad thing\"}", true, "7: Bad thing"},
      {401, "", true, "401: Not authenticated."},
      {401, "{\"errorCode\":102}", true, "401: Not authenticated."},
      {401, "{\"errorCode\":102,\"errorMessage\":\"Session expired\"}", true, "401: Session expired"},
      {403, "", true,
       "403: Operation not permitted. You do not have the necessary permission to add or update the item."},
      {400, "{\"errorCode\":104}", true, "400: Incorrect version value. The item has an incorrect itemVersion value."},
      {400, "garbage", true, "400: Bad request. The item JSON passed is not valid."},
      {409, "", true, "409: Incorrect version value. The item has an incorrect itemVersion value."},
      {500, "", true, "500: Internal server error. Something unexpected happened when attempting to update the item."},
      {502, "", true, "502: "},
      {502, "<html>bad gateway</html>", true, "502: "},
      {204, "", true, "204: "},
      {201, "{\"errorCode\":0}", true, "201: "},
      // A body that is JSON but not an error body counts as no body.
      {401, "[1,2]", true, "401: Not authenticated."},
      {401, "{\"errorCode\":\"102\"}", true, "401: Not authenticated."},
      {403, "{\"errorCode\":101,\"errorMessage\":\"\"}", true,
       "403: Operation not permitted. You do not have the necessary permission to add or update the item."},
      {410, "", true, "410: "},
      // The member name is looked for in any letter case, at the top level of a long body.
      {200, "{\"data\":\"" + std::string(1000, 'x') + "\",\"ERRORCODE\":9}", true, "9: "},
      {200, "{\"ErrorCode\":8,\"data\":\"" + std::string(1000, 'e') + "\"}", true, "8: "},
      {200, "{\"data\":\"errorcod errorCodd rrorcode " + std::string(1000, 'r') + "\"}", false, ""},
      {200, "{\"e\\u0072rorCode\":6}", true, "6: "},
      {200, "{\"d\":\"a\\nb\",\"errorCode\":3}", true, "3: "},
      {200, "{\"data\":{\"errorCode\":5},\"list\":[{\"errorCode\":4}]}", false, ""},
      {200, "{\"x\":{\"y\":\"}{,[\",\"z\":[1,{\"a\":\"]\"}]},\"errorcode\":2}", true, "2: "},
      {200, " \n{\"list\":[\"errorCode\",\"b\"],\"n\":1}", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    auto e = IsZuError(c.status, c.body, NoCheck);
    ASSERT_EQ(e.has_value(), c.isError);
    if (!e) continue;
    EXPECT_TRUE(e->IsZuError());
    // Only a 200 answer takes its code from the body, so the expected code is the number before
    // the colon, e.g. "7: Bad thing" gives 7. Otherwise the code is the status, even when the body
    // has one.
    EXPECT_EQ(e->Code(), c.status == 200 ? std::stoi(std::string(c.text)) : c.status);
    EXPECT_EQ(e->Text(), c.text);
  }
}

// Every 404 body, even one with its own message, gives the same "Not Found" text and a value
// IsNotFound recognizes.
TEST(IsZuErrorTest, NotFoundIsOneSharedValue) {
  for (const char* body : {"", "{\"errorCode\":117,\"errorMessage\":\"Vault gone\"}", "{\"errorCode\":104}"}) {
    auto e = IsZuError(404, body, NoCheck);
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(IsNotFound(*e));
    EXPECT_EQ(e->Text(), "404: Not Found");
  }
  // Same code and text but made elsewhere: not the shared value.
  EXPECT_FALSE(IsNotFound(ZuError(404, "Not Found")));
  EXPECT_FALSE(IsNotFound(Error("Not Found")));
}

TEST(IsZuErrorTest, DeprecatedAPIAsksForTheDownloadAddress) {
  std::string askedBeta;
  // Records the beta argument IsZuError passes and offers two sources; the expected text carries
  // the first source's address.
  auto withSource = [&](std::string_view beta) -> Result<update::UpdateResponse> {
    askedBeta = beta;
    update::UpdateResponse r;
    r.available = "1";
    r.sources = std::vector<update::UpdateSource>{{"site", "https://get.example.com/zu"}, {"b", "https://b"}};
    return r;
  };
  auto noSources = [](std::string_view) -> Result<update::UpdateResponse> { return update::UpdateResponse{}; };
  auto failing = [](std::string_view) -> Result<update::UpdateResponse> { return Fail("no connection"); };

  auto e = IsZuError(445, "", withSource);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Text(), "445: Deprecated API. Download the latest version: https://get.example.com/zu");
  EXPECT_EQ(askedBeta, "N");
  // The body's code decides, even under another status, and replaces the body's message.
  e = IsZuError(400, "{\"errorCode\":125,\"errorMessage\":\"old\"}", withSource);
  EXPECT_EQ(e->Text(), "400: Deprecated API. Download the latest version: https://get.example.com/zu");
  e = IsZuError(445, "", failing);
  EXPECT_EQ(e->Text(), "445: Deprecated API. Update to the latest version.");
  e = IsZuError(445, "", noSources);
  EXPECT_EQ(e->Text(), "445: Deprecated API. Update to the latest version.");
  e = IsZuError(200, "{\"errorCode\":125}", NoCheck);  // a 200 answer takes its message as sent
  EXPECT_EQ(e->Text(), "125: ");
}

// Statuses absent from the table, such as 200, 402, 433 and 502, map to 0. MessageForCode has no
// text for 117, the code paired with 404, nor for 0.
TEST(IsZuErrorTest, Tables) {
  const std::pair<long, int> codes[] = {{400, 100}, {401, 102}, {403, 101}, {404, 117}, {409, 104}, {410, 114},
                                        {413, 118}, {415, 105}, {429, 121}, {432, 106}, {434, 110}, {435, 107},
                                        {436, 109}, {437, 108}, {438, 112}, {439, 113}, {440, 115}, {441, 119},
                                        {442, 120}, {443, 122}, {444, 123}, {445, 125}, {446, 126}, {461, 127},
                                        {500, 103}, {200, 0},   {402, 0},   {433, 0},   {502, 0}};
  for (const auto& [status, code] : codes) EXPECT_EQ(CodeForStatus(status), code) << status;
  EXPECT_EQ(MessageForCode(117), "");
  EXPECT_EQ(MessageForCode(0), "");
}

}  // namespace
}  // namespace zu::server::errors
