// The overview of a new item and the reading of an item write's answer.
#include "command/item_write.hpp"

#include <gtest/gtest.h>

namespace zu::command {
namespace {

// Each case's output is compared as exact text, so member order (title, ainfo, url, URLs, tags)
// and escaping are checked too. A null json marks the one case that must fail.
TEST(ConstructItemOverview, TitleAddressAndTags) {
  struct Case {
    const char* name;
    const char* category;
    const char* title;
    const char* url;
    const char* tags;
    const char* json;  // nullptr: the --url error
  };
  // An untitled item gets "Untitled " plus the category, with only the first letter of each word
  // raised, so LOGIN stays LOGIN. Tags are split at every comma without trimming, so empty pieces
  // and leading blanks survive. Login and PASSWORD both accept a url, so the category check
  // ignores case.
  const Case cases[] = {
      {"untitled login", "login", "", "", "", R"({"title":"Untitled Login","ainfo":""})"},
      {"the category as typed", "LOGIN", "", "", "", R"({"title":"Untitled LOGIN","ainfo":""})"},
      {"every word", "secure note", "", "", "", R"({"title":"Untitled Secure Note","ainfo":""})"},
      {"words after punctuation", "driver's-license x", "", "", "",
       R"({"title":"Untitled Driver'S-License X","ainfo":""})"},
      {"beyond ASCII", "élan ñu", "", "", "", R"({"title":"Untitled Élan Ñu","ainfo":""})"},
      {"a given title", "login", "Mine & yours", "", "", R"({"title":"Mine \u0026 yours","ainfo":""})"},
      {"address of a login", "Login", "t", "https://a.example/x", "",
       R"({"title":"t","ainfo":"","url":"https://a.example/x","URLs":[{"l":"","u":"https://a.example/x"}]})"},
      {"address of a password", "PASSWORD", "t", "u", "",
       R"({"title":"t","ainfo":"","url":"u","URLs":[{"l":"","u":"u"}]})"},
      {"address of a note", "Secure Note", "t", "u", "", nullptr},
      {"empty tags stay", "login", "t", "", "a,,b", R"({"title":"t","ainfo":"","tags":["a","","b"]})"},
      {"blanks stay", "login", "t", "", " x, y", R"({"title":"t","ainfo":"","tags":[" x"," y"]})"},
      {"a trailing comma", "login", "t", "", "a,", R"({"title":"t","ainfo":"","tags":["a",""]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto overview = constructItemOverview(c.category, c.title, c.url, c.tags);
    if (c.json == nullptr) {
      ASSERT_FALSE(overview);
      // The --url error names the item kinds that allow the flag, and a Secure Note is not one of
      // them.
      EXPECT_EQ(overview.error().Text(), "Optional flag --url only allowed for Login and Password items");
      continue;
    }
    ASSERT_TRUE(overview) << overview.error().Text();
    EXPECT_EQ(ToString(*overview), c.json);
  }
}

// A word starts after a space, apostrophe or hyphen, as the overview cases show. A word that
// starts with a digit is left alone, and later letters keep their case.
TEST(TitleWords, OnlyTheFirstLetterOfEachWordChanges) {
  EXPECT_EQ(TitleWords(""), "");
  EXPECT_EQ(TitleWords("  two  spaces"), "  Two  Spaces");
  EXPECT_EQ(TitleWords("mIxEd cAsE"), "MIxEd CAsE");
  EXPECT_EQ(TitleWords("1st place"), "1st Place");
  // The literal is split so that \xff and b do not merge into one hex escape. The b after the
  // invalid byte stays lower case, so such a byte neither changes nor starts a word.
  EXPECT_EQ(TitleWords("a\xff"
                       "b c"),
            "A\xff"
            "b C")
      << "invalid bytes pass through";
}

// An empty answer yields an empty optional, and an entry in UpdatedItems yields that item's JSON
// line. An entry in FailedItems becomes an error carrying the numeric code.
TEST(CreatedItemOutput, FailedUpdatedOrNeither) {
  server::model::UpdateVaultItemsResponse answer;
  auto none = CreatedItemOutput(answer, "V");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  answer.UpdatedItems["NEWITEM"] = 1;
  auto created = CreatedItemOutput(answer, "V");
  ASSERT_TRUE(created && created->has_value());
  // The times are written as the zero time and the overview as null, and the text ends with a
  // newline.
  EXPECT_EQ(**created, R"({"uuid":"NEWITEM","createdAt":"0001-01-01T00:00:00Z","updatedAt":"0001-01-01T00:00:00Z",)"
                       R"("vaultUuid":"V","overview":null})"
                       "\n");

  // The same ID stays in UpdatedItems, so the failure must take precedence.
  answer.FailedItems["NEWITEM"] = 104;
  auto failed = CreatedItemOutput(answer, "V");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "104: Incorrect version value. The item has an incorrect itemVersion value.");
  EXPECT_EQ(failed.error().Code(), 104);
}

}  // namespace
}  // namespace zu::command
