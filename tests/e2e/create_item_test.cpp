// zu list templates, get template, create item and get totp against a running
// zu-service: the templates of its data file, items created by zu read back
// by zu, and one-time passwords checked against the service's own generator.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base64/base64.hpp"
#include "items_fixture.hpp"
#include "json/json.hpp"
#include "zu_session_fixture.hpp"

namespace zu::test {
namespace {

// The categories the help texts name.
const std::vector<std::string> kHelpCategories = {
    "Login",           "Bank Account",           "Membership",     "Server",         "Secure Note", "Database",
    "Outdoor License", "Social Security Number", "Credit Card",    "Driver License", "Passport",    "Software License",
    "Identity",        "Email Account",          "Reward Program", "Wireless Router"};

std::string Str(const json::Value& v, const char* name) {
  std::string s;
  (void)json::Get(v, name, s);
  return s;
}

class CreateItemE2ETest : public ZuSessionTest {
 protected:
  // The owner with a personal vault ("Private") and a shared one ("Work").
  void PersonalAndWork() {
    personal_ = CreateVault(svc(), owner_, "Private", VaultOptions().Type("P"));
    work_ = CreateVault(svc(), owner_, "Work");
    SignIn(owner_);
  }

  // The full item `uuid`, as get item prints it.
  json::Value Item(const std::string& uuid) {
    RunResult r = Zu({"get", "item", uuid});
    EXPECT_EQ(r.status, 0) << r.err;
    return Json(r);
  }

  // The item UUIDs of a vault, as list items prints them.
  std::vector<std::string> ItemsOf(const std::string& vault) {
    RunResult r = Zu({"list", "items", "--vault=" + vault});
    std::vector<std::string> out;
    if (r.status != 0) return out;
    for (const auto& item : Json(r)) out.push_back(Str(item, "uuid"));
    return out;
  }

  // The templates answer replaced, encrypted, for the next request.
  void TemplatesAnswer(const std::string& status, const std::string& body, bool encrypt = true) {
    std::vector<std::string> args{"set-fault", "--method", "GET",     "--path", "/api/v1/templates/*",
                                  "--status",  status,     "--count", "1",      "--body",
                                  body};
    if (encrypt) args.push_back("--encrypt");
    svc().AdminOk(args);
  }

  VaultInfo personal_, work_;
};

TEST_F(CreateItemE2ETest, TemplatesOfTheService) {
  SignIn(owner_);
  RunResult list = Zu({"list", "templates"});
  ASSERT_EQ(list.status, 0) << list.err;
  json::Value templates = Json(list);
  ASSERT_TRUE(templates.is_array());
  EXPECT_EQ(templates.size(), 18u);
  std::map<std::string, std::string> uuidOf;
  for (const auto& t : templates) {
    EXPECT_EQ(t.size(), 2u) << "uuid and name only";
    uuidOf[Str(t, "name")] = Str(t, "uuid");
  }
  EXPECT_EQ(uuidOf["Login"], "001");
  EXPECT_EQ(uuidOf["Password"], "005");
  EXPECT_EQ(uuidOf["Document"], "006");

  // Every category of the help texts has a template with fields, labelled in English.
  for (const std::string& category : kHelpCategories) {
    SCOPED_TRACE(category);
    EXPECT_TRUE(uuidOf.contains(category));
    RunResult r = Zu({"get", "template", category});
    ASSERT_EQ(r.status, 0) << r.err;
    json::Value item = Json(r);
    const json::Value* sections = json::Find(item, "sections");
    ASSERT_NE(sections, nullptr);
    ASSERT_TRUE(sections->is_array());
    if (category == "Login" || category == "Secure Note") continue;
    ASSERT_FALSE(sections->empty());
    for (const auto& section : *sections) {
      for (const auto& field : *json::Find(section, "fields")) {
        EXPECT_FALSE(Str(field, "t").empty()) << json::Write(field);
        EXPECT_FALSE(Str(field, "k").empty()) << json::Write(field);
      }
    }
  }

  RunResult login = Zu({"get", "template", "Login"});
  EXPECT_EQ(login.out, R"({"notesPlain":"","sections":[],"passwordHistory":[],"fields":[)"
                       R"({"value":"","name":"username","type":"T","designation":"username"},)"
                       R"({"value":"","name":"password","type":"P","designation":"password"}]})"
                       "\n");
  EXPECT_EQ(Zu({"get", "template", "secure note"}).out, R"({"notesPlain":"","sections":[]})"
                                                        "\n");
  EXPECT_EQ(Zu({"get", "template", "PASSWORD"}).out,
            R"({"notesPlain":"","sections":[],"passwordHistory":[],"password":""})"
            "\n");

  RunResult unknown = Zu({"get", "template", "Spaceship"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(ErrorText(unknown), "Item type \"Spaceship\" not found.");
  RunResult missing = Zu({"get", "template"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(ErrorText(missing), "Missing argument: <category>");

  // No templates at all: the list is null.
  for (const char* none : {R"({"version":2,"templates":[]})", R"({"version":2})"}) {
    TemplatesAnswer("200", none);
    RunResult r = Zu({"list", "templates"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "null\n");
  }
  // A malformed answer is an error, never a crash.
  for (const char* bad : {"[1]", R"({"templates":[{"attrs":{"contents":7}}]})", R"({"templates":"x"})"}) {
    SCOPED_TRACE(bad);
    TemplatesAnswer("200", bad);
    RunResult r = Zu({"get", "template", "Login"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(ErrorText(r).empty());
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(CreateItemE2ETest, CreatesTheItemInTheChosenVault) {
  PersonalAndWork();
  RunResult tmpl = Zu({"get", "template", "login"});
  ASSERT_EQ(tmpl.status, 0) << tmpl.err;
  json::Value details = Json(tmpl);
  details["fields"][0]["value"] = "alice";
  details["fields"][1]["value"] = "s3cret & <more>";
  details["notesPlain"] = "made by zu";
  RunResult encoded = RunZu({"encode"}, {}, json::Write(details) + "\n");
  ASSERT_EQ(encoded.status, 0) << encoded.err;
  std::string b64 = encoded.out.substr(0, encoded.out.size() - 1);

  RunResult created = Zu({"create", "item", "login", b64});
  ASSERT_EQ(created.status, 0) << created.err;
  json::Value out = Json(created);
  const std::string uuid = Str(out, "uuid");
  EXPECT_EQ(uuid.size(), 26u);
  EXPECT_EQ(created.out, R"({"uuid":")" + uuid +
                             R"(","createdAt":"0001-01-01T00:00:00Z","updatedAt":"0001-01-01T00:00:00Z",)"
                             R"("vaultUuid":")" +
                             personal_.uuid + R"(","overview":null})" + "\n");

  json::Value item = Item(uuid);
  EXPECT_EQ(Str(item, "vaultUuid"), personal_.uuid);
  EXPECT_EQ(Str(item, "templateUuid"), "001");
  EXPECT_EQ(Title(item), "Untitled Login");
  EXPECT_EQ(Str(item, "trashed"), "N") << "sent without a marker, stored as not in the Trash";
  EXPECT_EQ(*json::Find(item, "itemVersion"), 1);
  EXPECT_EQ(*json::Find(item, "details"), details);
  EXPECT_EQ(ItemsOf("Private"), std::vector<std::string>{uuid});

  // The category as typed names the title; the details as plain JSON, and as
  // Base64url padded or not.
  std::string json_text = R"({"notesPlain":"n","sections":[]})";
  std::string padded = base64::URLEncode(ToBytes(json_text));
  ASSERT_EQ(padded.back(), '=') << "the JSON must need padding";
  struct Case {
    std::string category, details, title;
  };
  const std::vector<Case> cases = {
      {"LOGIN", json_text, "Untitled LOGIN"},
      {"secure note", padded, "Untitled Secure Note"},
      {"Password", base64::RawURLEncode(ToBytes(json_text)), "Untitled Password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category + " " + c.details);
    RunResult r = Zu({"create", "item", c.category, c.details, "--vault=" + work_.uuid});
    ASSERT_EQ(r.status, 0) << r.err;
    json::Value got = Item(Str(Json(r), "uuid"));
    EXPECT_EQ(Str(got, "vaultUuid"), work_.uuid);
    EXPECT_EQ(Title(got), c.title);
    EXPECT_EQ(json::Write(*json::Find(got, "details")), R"({"notesPlain":"n","sections":[]})");
  }

  // Title, tags and address.
  RunResult tagged = Zu({"create", "item", "password", "{}", "--vault=work", "--title=Router & Co", "--tags=a,,b",
                         "--url=https://router.example.net/admin"});
  ASSERT_EQ(tagged.status, 0) << tagged.err;
  json::Value overview = *json::Find(Item(Str(Json(tagged), "uuid")), "overview");
  EXPECT_EQ(json::Write(overview),
            R"({"URLs":[{"l":"","u":"https://router.example.net/admin"}],"ainfo":"","tags":["a","","b"],)"
            R"("title":"Router \u0026 Co","url":"https://router.example.net/admin"})");
  RunResult blank = Zu({"create", "item", "Secure Note", "{}", "--tags= x"});
  ASSERT_EQ(blank.status, 0) << blank.err;
  EXPECT_EQ(json::Write(*json::Find(*json::Find(Item(Str(Json(blank), "uuid")), "overview"), "tags")), R"([" x"])");
}

TEST_F(CreateItemE2ETest, RefusalsSendNothing) {
  // No personal vault yet.
  CreateVault(svc(), owner_, "Work");
  SignIn(owner_);
  RunResult r = Zu({"create", "item", "login", "{}"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "No Personal vault found");

  personal_ = CreateVault(svc(), owner_, "Private", VaultOptions().Type("P"));
  CreateVault(svc(), owner_, "work");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"create", "item"}, "Missing argument: <category>"},
      {{"create", "item", "login"}, "Missing argument: <encodeditem>"},
      {{"create", "item", "DOCUMENT", "{}"}, "To create a Document item, use `zu create document`"},
      {{"create", "item", "Spaceship", "{}"}, "Item category \"Spaceship\" not found"},
      {{"create", "item", "Secure Note", "{}", "--url=https://x.example/"},
       "Optional flag --url only allowed for Login and Password items"},
      {{"create", "item", "login", "null"}, "failed to encryptedOverviewAndDetails, item.Details is nil"},
      {{"create", "item", "login", "{}", "--vault"}, "Vault  not found"},
      {{"create", "item", "login", "{}", "--vault=Nowhere"}, "Vault Nowhere not found"},
      {{"create", "item", "login", "{}", "--vault=WORK"},
       "2 vaults found with query \"WORK\", please reference with UUID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    RunResult e = Zu(c.args);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(ErrorText(e), c.message);
    EXPECT_EQ(e.out, "");
  }
  // Details that are not a JSON object: the reader's or the decoder's message.
  for (const char* bad : {"[1,2]", "\"text\"", "{not json", "%%%"}) {
    SCOPED_TRACE(bad);
    RunResult e = Zu({"create", "item", "login", bad});
    EXPECT_EQ(e.status, 1);
    EXPECT_FALSE(ErrorText(e).empty());
    EXPECT_EQ(e.out, "");
  }
  // Templates that cannot be read: one message, the cause not shown.
  TemplatesAnswer("500", R"({"errorCode":103,"errorMessage":"templates are down"})", false);
  r = Zu({"create", "item", "login", "{}"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "Unable to build list of item categories");
  TemplatesAnswer("200", R"({"templates":[{"uuid":{}}]})");
  r = Zu({"create", "item", "login", "{}"});
  EXPECT_EQ(ErrorText(r), "Unable to build list of item categories");
  EXPECT_TRUE(ItemsOf("Private").empty()) << "nothing was stored";

  // A stale write: the code is the exit status; a write the service refuses
  // for want of access: its status.
  svc().AdminOk({"set-fault", "--method", "PATCH", "--path", "/api/v2/vault/*", "--status", "200", "--count", "1",
                 "--encrypt", "--body", R"({"contentVersion":9,"failedItems":{"X":104}})"});
  r = Zu({"create", "item", "login", "{}"});
  EXPECT_EQ(r.status, 104);
  EXPECT_EQ(ErrorText(r), "104: Incorrect version value. The item has an incorrect itemVersion value.");
  EXPECT_EQ(r.out, "");
  svc().AdminOk({"set-fault", "--method", "PATCH", "--path", "/api/v2/vault/*", "--status", "200", "--count", "1",
                 "--encrypt", "--body", R"({"contentVersion":9})"});
  r = Zu({"create", "item", "login", "{}"});
  EXPECT_EQ(r.status, 1) << "neither failed nor updated";
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ItemsOf("Private").empty());

  auto bob = CreateUser(svc(), owner_, "bob@example.com");
  CreateVault(svc(), owner_, "Read only", VaultOptions().User(bob.email + ":read"));
  SignIn(bob);
  r = Zu({"create", "item", "login", "{}", "--vault=Read only"});
  EXPECT_EQ(r.status, 403 & 0xff);
  EXPECT_EQ(ErrorText(r).substr(0, 5), "403: ");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ErrorText(Zu({"list", "items", "--vault=Read only"})), "item with query \"\" not found")
      << "nothing was stored";
}

TEST_F(CreateItemE2ETest, OneTimePasswords) {
  // The RFC 6238 secret, for the service's own generator to check against.
  const std::string secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
  auto vault = CreateVault(svc(), owner_, "Private", VaultOptions().Type("P").Items(R"([
    {"title":"Bare","category":"login","totp":"gezd gnbv gy3t qojq gezd gnbv gy3t qojq"},
    {"title":"Address","category":"login",
     "totp":"OTPAUTH://totp/Example:alice?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&issuer=Example"},
    {"title":"Trashed","category":"login","totp":"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ","trashed":true},
    {"title":"Plain","category":"login"},
    {"title":"Empty first","category":"note","details":{"sections":[
      {"name":"a","fields":[{"n":"TOTP_a","v":""}]},{"name":"b","fields":[{"n":"TOTP_b","v":"GEZDGNBV"}]}]}},
    {"title":"Short","category":"note","totp":"ABC"},
    {"title":"Nothing","category":"note","totp":"0189 !!"},
    {"title":"Twice","category":"note","totp":"GEZDGNBV"},
    {"title":"Twice","category":"note","totp":"GEZDGNBV"}])"));
  // A second user whose sign-in needs the same secret: the service computes its codes.
  auto checker = CreateUser(svc(), owner_, "checker@example.com");
  svc().AdminOk({"add-totp", "--email", checker.email, "--secret", secret});
  SignIn(owner_);

  for (const char* title : {"Bare", "Address", "Trashed"}) {
    SCOPED_TRACE(title);
    // A step may end between the two computations: either code counts.
    std::string before = svc().AdminOk({"totp-code", "--email", checker.email});
    RunResult r = Zu({"get", "totp", title});
    std::string after = svc().AdminOk({"totp-code", "--email", checker.email});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), 7u);
    EXPECT_TRUE(r.out == before || r.out == after) << r.out << " " << before << " " << after;
  }

  struct Case {
    std::string query;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Plain", "Item Plain does not contain a one-time password"},
      {"Empty first", "Item Empty first does not contain a one-time password"},
      {"Short", "Decoding of secret as base32 failed."},
      {"Nothing", "TOTP secret is invalid or missing"},
      {"Nowhere", "item Nowhere not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    RunResult r = Zu({"get", "totp", c.query});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ErrorText(r), c.message);
    EXPECT_EQ(r.out, "");
  }
  RunResult missing = Zu({"get", "totp"});
  EXPECT_EQ(ErrorText(missing), "Missing argument: <item>");
  RunResult twice = Zu({"get", "totp", "twice"});
  EXPECT_EQ(twice.status, 1);
  const std::string message = FullErrorText(twice);
  EXPECT_EQ(message.rfind("multiple items found with query \"twice\", please choose one of the following matches: ", 0),
            0u)
      << message;
  for (size_t i : {7, 8}) {
    EXPECT_NE(message.find("for the item Twice in vault Private, run `zu get totp " + vault.items[i] + "`"),
              std::string::npos)
        << message;
  }
}

}  // namespace
}  // namespace zu::test
