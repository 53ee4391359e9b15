// Template records, the item-type map and the empty items made from templates.
#include <gtest/gtest.h>

#include "json/json.hpp"
#include "server/model/template.hpp"

namespace zu::server::model {
namespace {

// A parse failure is reported as a test failure and a default Value is returned, so the test still
// reaches its own checks.
json::Value Parsed(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Uses the same pattern for Templates: errors are reported with their text and an empty Templates
// comes back.
Templates MustRead(std::string_view text) {
  auto t = Templates::FromValue(Parsed(text));
  EXPECT_TRUE(t) << (t ? "" : t.error().Text());
  return t ? *t : Templates();
}

// Login, Password, a note with one section of two fields, a category known
// only by its singular name, and a later template whose name clashes with
// the note's in another letter case.
constexpr std::string_view kTemplates = R"({"version":3,"templates":[
  {"uuid":"001","singularName":"Login","attrs":{"localization":{"en":{"__title__":"Login"}}}},
  {"uuid":"005","singularName":"Password","attrs":{"localization":{"en":{"__title__":"Password"}}}},
  {"uuid":"003","singularName":"Note","attrs":{
     "contents":[{"set":"main","fields":[{"name":"code","type":"T"},{"name":"totp_x","type":"otp"}]}],
     "localization":{"en":{"__title__":"Secure Note","set.main":"Main","code":"Code"}}}},
  {"uuid":"110","singularName":"Server"},
  {"uuid":"900","singularName":"x","attrs":{"localization":{"en":{"__title__":"SECURE NOTE"}}}},
  {"uuid":"901","singularName":"Ünïcode"}]})";

// Name takes the English "__title__" and falls back to singularName. The type map is keyed by the
// lowercased name, so template 900, whose title differs from the note's only in case, replaces it;
// non-ASCII letters are lowercased too. TemplateWithName matches ignoring case, and an unknown or
// empty name finds nothing.
TEST(Templates, NamesAndTheItemTypeMap) {
  Templates t = MustRead(kTemplates);
  EXPECT_EQ(t.Version, 3);
  ASSERT_EQ(t.List.size(), 6u);
  EXPECT_EQ(t.List[2].Name(), "Secure Note");
  EXPECT_EQ(t.List[3].Name(), "Server") << "no English title: the singular name";
  const auto& types = t.itemTypes();
  EXPECT_EQ(types.at("login"), "001");
  EXPECT_EQ(types.at("secure note"), "900") << "the later template wins";
  EXPECT_EQ(types.at("ünïcode"), "901");

  struct Case {
    const char* name;
    const char* uuid;  // nullptr: none
  };
  for (const Case& c : {Case{"LOGIN", "001"}, Case{"login", "001"}, Case{"secure note", "900"}, Case{"ÜNÏCODE", "901"},
                        Case{"Document", nullptr}, Case{"", nullptr}}) {
    SCOPED_TRACE(c.name);
    const Template* found = t.TemplateWithName(c.name);
    if (c.uuid == nullptr) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->UUID, c.uuid);
    }
  }
}

// Login items get username and password fields and password items get a password member. A
// template with no contents, such as Server, gives only notes and sections. Names are looked up
// ignoring case, and an unknown name gives a null item.
TEST(Templates, EmptyItemsOfEachKind) {
  Templates t = MustRead(kTemplates);
  struct Case {
    const char* name;
    const char* json;
  };
  const Case cases[] = {
      {"Login", R"({"notesPlain":"","sections":[],"passwordHistory":[],"fields":[)"
                R"({"value":"","name":"username","type":"T","designation":"username"},)"
                R"({"value":"","name":"password","type":"P","designation":"password"}]})"},
      {"password", R"({"notesPlain":"","sections":[],"passwordHistory":[],"password":""})"},
      {"server", R"({"notesPlain":"","sections":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = t.ZuItemFromTemplateName(c.name);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(json::Write(item->ToRecord()), c.json);
  }
  EXPECT_EQ(t.ZuItemFromTemplateName("Wireless Router"), nullptr);

  // Sections and fields follow the template; labels come from the English
  // localization, empty where it has none.
  Templates notes = MustRead(R"({"templates":[{"uuid":"003","attrs":{
     "contents":[{"set":"main","fields":[{"name":"code","type":"T"},{"name":"totp_x","type":"otp"}]},
                 {"set":"other"}],
     "localization":{"en":{"__title__":"Secure Note","set.main":"Main","code":"Code"}}}}]})");
  // Each set becomes a section titled from "set.<name>", and each field takes its label by its own
  // name. The second set and totp_x have no such entry, so their titles are empty, and the set
  // without fields gets an empty field list.
  auto note = notes.ZuItemFromTemplateName("Secure Note");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(json::Write(note->ToRecord()),
            R"({"notesPlain":"","sections":[{"title":"Main","name":"main","fields":[)"
            R"({"k":"T","n":"code","v":"","t":"Code"},{"k":"otp","n":"totp_x","v":"","t":""}]},)"
            R"({"title":"","name":"other","fields":[]}]})");
}

// ToRecord keeps known members and drops unknown ones. For an empty Field, name, type, inputTraits
// and attributes are still written, while width and menuitems are left out.
TEST(Templates, RecordsOmitEmptyFieldMembers) {
  auto field = Field::FromValue(
      Parsed(R"({"name":"pw","type":"P","width":"half","menuitems":["a","b"],"inputTraits":{"keyboard":"ascii"},)"
             R"("attributes":{"guarded":"yes","generate":"yes"},"unknown":1})"));
  ASSERT_TRUE(field) << field.error().Text();
  EXPECT_EQ(json::Write(field->ToRecord()),
            R"({"name":"pw","type":"P","width":"half","menuitems":["a","b"],"inputTraits":{"keyboard":"ascii"},)"
            R"("attributes":{"guarded":"yes","generate":"yes"}})");
  EXPECT_EQ(json::Write(Field{}.ToRecord()), R"({"name":"","type":"","inputTraits":{},"attributes":{}})");
}

// A member of the wrong type, at any depth, makes FromValue fail rather than being skipped; a JSON
// null is read as an empty list.
TEST(Templates, MalformedAnswersAreErrorsNotCrashes) {
  for (const char* bad :
       {R"([])", R"({"templates":{}})", R"({"templates":[1]})", R"({"templates":[{"attrs":[]}]})",
        R"({"templates":[{"attrs":{"contents":[{"fields":"x"}]}}]})",
        R"({"templates":[{"attrs":{"localization":{"en":{"__title__":1}}}}]})",
        R"({"templates":[{"attrs":{"localization":"en"}}]})", R"({"templates":[{"uuid":1}]})", R"({"version":"3"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Templates::FromValue(Parsed(bad)));
  }
  auto none = Templates::FromValue(Parsed("null"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->List.empty());
}

// GetTOTP returns the value of the first field, across all sections in order, whose name starts
// with "totp_" ignoring case, even when that value is empty; "TOTP" and "totpx" lack the
// underscore. Login and password items give the same answer from their Custom part.
TEST(ZuItem, TheFirstOneTimePasswordField) {
  struct Case {
    const char* name;
    const char* details;
    const char* totp;
  };
  const Case cases[] = {
      {"in the second section",
       R"({"sections":[{"fields":[{"n":"code","v":"x"}]},{"fields":[{"n":"totp_x","v":"SECRET"}]}]})", "SECRET"},
      {"the prefix alone, any case", R"({"sections":[{"fields":[{"n":"ToTp_","v":"A"},{"n":"TOTP_2","v":"B"}]}]})",
       "A"},
      {"the first one is empty", R"({"sections":[{"fields":[{"n":"TOTP_a","v":""},{"n":"TOTP_b","v":"B"}]}]})", ""},
      {"no underscore", R"({"sections":[{"fields":[{"n":"TOTP","v":"A"},{"n":"totpx","v":"B"}]}]})", ""},
      {"no sections", R"({"notesPlain":"TOTP_"})", ""},
      {"a section without fields", R"({"sections":[{"name":"s"},{"fields":[{"n":"totp_","v":"C"}]}]})", "C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = CustomItem::FromValue(Parsed(c.details));
    ASSERT_TRUE(item) << item.error().Text();
    EXPECT_EQ(item->GetTOTP(), c.totp);
    LoginItem login = LoginItem::New();
    login.Custom = *item;
    EXPECT_EQ(login.GetTOTP(), c.totp);
    PasswordItem password = PasswordItem::New();
    password.Custom = *item;
    EXPECT_EQ(password.GetTOTP(), c.totp);
  }
}

}  // namespace
}  // namespace zu::server::model
