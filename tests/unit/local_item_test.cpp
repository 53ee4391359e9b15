/*
 * Tests the decrypted vault item in several areas: how queries match its overview, how details and
 * overview data given as JSON or base64url are merged in, how it survives decryption and
 * re-encryption under a vault key, which file references its icons and documents produce, and its
 * JSON, item-format and typed-overview views. Generic and ItemWithOverview build items straight
 * from JSON text. ItemCryptoTest gives each test a vault with a fresh random key. Its helpers
 * encrypt a server-side item with that key and decrypt ciphertexts back to text, so results can be
 * compared byte for byte.
 */
#include <gtest/gtest.h>

#include "base64/base64.hpp"
#include "crypto/symmetric_key.hpp"
#include "json/json.hpp"
#include "local/item.hpp"
#include "local/vault.hpp"

namespace zu::local {
namespace {

using server::model::VaultItem;

// A parse failure is reported as a test failure that names the text, and a default value is
// returned so the caller still has something to store.
json::Value Generic(std::string_view text) {
  auto v = json::ParseGeneric(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Only UUID and Overview are set, which is all that Match reads in these cases.
DecryptedVaultItem ItemWithOverview(std::string_view overview) {
  DecryptedVaultItem item;
  item.UUID = "ITEM";
  item.Overview = Generic(overview);
  return item;
}

TEST(ItemMatch, TitleAinfoAndRegistrableDomains) {
  // The "url" member holds a domain that no query matches, so only URLs entries count. The second
  // entry's host is in mixed case and has a port, yet "example.co.uk" still matches it, while a
  // query in mixed case ("Example.com") does not.
  const char* shop = R"({"title":"Shop","ainfo":"wendy","url":"https://only.url.example.org/",)"
                     R"("URLs":[{"l":"","u":"https://shop.example.com/login"},{"u":"HTTP://A.B.Example.CO.UK:8080"}]})";
  // The cases show several rules. The title is compared whole and without regard to case.
  // "ainfo@title" matches with case folding, while "ainfo@domain" must match exactly. ainfo alone,
  // the full host and prefixes never match. A non-string title disables matching, and an empty
  // ainfo still allows the "@domain" form. Folding maps Greek capitals to their small letters but
  // does not expand ß.
  struct Case {
    const char* overview;
    const char* query;
    bool want;
  } cases[] = {
      {shop, "Shop", true},
      {shop, "sHOP", true},
      {shop, "wendy@shop", true},
      {shop, "WENDY@SHOP", true},
      {shop, "wendy", false},
      {shop, "example.com", true},
      {shop, "wendy@example.com", true},
      {shop, "Example.com", false},  // domains compare exactly
      {shop, "WENDY@example.com", false},
      {shop, "shop.example.com", false},  // the registrable domain, not the host
      {shop, "example.co.uk", true},
      {shop, "example.org", false},  // "url" alone is never consulted
      {shop, "Sho", false},
      {R"({"title":7,"ainfo":"x","URLs":[{"u":"https://example.com"}]})", "example.com", false},
      {R"({"title":"T","URLs":[{"u":"https://example.com"}]})", "@example.com", true},  // empty ainfo
      {R"({"title":"T","URLs":"https://example.com"})", "example.com", false},          // unreadable overview
      {"null", "x", false},
      {R"({"title":"Straße"})", "STRASSE", false},
      {R"({"title":"ΣΊΣΥΦΟΣ"})", "σίσυφος", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ItemWithOverview(c.overview).Match(c.query), c.want) << c.overview << " ? " << c.query;
}

// SetDetailsData takes raw JSON, padded base64url or unpadded base64url, and all three decode to
// the same details. The writer sorts members, so "num" comes before "sections".
TEST(ItemSetData, DetailsAsJsonOrBase64urlAndNull) {
  const std::string json = R"({"notesPlain":"n","sections":[],"num":3})";
  std::string padded = base64::URLEncode(ToBytes(json));
  std::string unpadded = base64::RawURLEncode(json);
  // If both encodings came out equal, the padded branch would go untested.
  ASSERT_NE(padded, unpadded);  // the fixture must exercise the padding
  for (const auto& input : {json, padded, unpadded}) {
    DecryptedVaultItem item;
    ASSERT_TRUE(item.SetDetailsData(ToBytes(input))) << input;
    EXPECT_EQ(json::Write(item.Details), R"({"notesPlain":"n","num":3,"sections":[]})") << input;
  }

  DecryptedVaultItem item;
  // A second call merges top-level members: "a" is kept, "b" is replaced by the new string and "c"
  // is added.
  ASSERT_TRUE(item.SetDetailsData(ToBytes(R"({"a":1,"b":2})")));
  ASSERT_TRUE(item.SetDetailsData(ToBytes(R"({"b":"two","c":3.5})")));
  EXPECT_EQ(json::Write(item.Details), R"({"a":1,"b":"two","c":3.5})");
  // The JSON literal null clears the details, and Encrypt then refuses the item with the message
  // checked below.
  ASSERT_TRUE(item.SetDetailsData(ToBytes("null")));
  EXPECT_TRUE(item.Details.is_null());
  auto key = crypto::NewRandomSymmetricKey();
  ASSERT_TRUE(key);
  auto enc = item.Encrypt(*key);
  ASSERT_FALSE(enc);
  EXPECT_EQ(enc.error().Message(), "failed to encryptedOverviewAndDetails, item.Details is nil");

  // These inputs are an array, a string, text that is not JSON, and the base64url of an array.
  // None of them decodes to an object, so each is rejected and Details stays null.
  const std::string encoded = base64::RawURLEncode("[1]");
  for (const char* bad : {"[1,2]", "\"text\"", "not json at all!", encoded.c_str()}) {
    DecryptedVaultItem other;
    EXPECT_FALSE(other.SetDetailsData(ToBytes(bad))) << bad;
    EXPECT_TRUE(other.Details.is_null()) << bad;
  }
}

// The overview merges like the details: "keep" survives and "title" is replaced. An array or
// truncated JSON is refused.
TEST(ItemSetData, OverviewMembersAreMerged) {
  DecryptedVaultItem item = ItemWithOverview(R"({"title":"old","keep":true})");
  ASSERT_TRUE(item.SetOverviewData(ToBytes(R"({"title":"new","url":"u"})")));
  EXPECT_EQ(json::Write(item.Overview), R"({"keep":true,"title":"new","url":"u"})");
  DecryptedVaultItem fresh;
  ASSERT_TRUE(fresh.SetOverviewData(ToBytes(R"({"title":"t"})")));
  EXPECT_EQ(json::Write(fresh.Overview), R"({"title":"t"})");
  EXPECT_FALSE(fresh.SetOverviewData(ToBytes("[]")));
  EXPECT_FALSE(fresh.SetOverviewData(ToBytes("{")));
}

// Each test gets a vault "VAULT" whose key is generated fresh in SetUp.
class ItemCryptoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto key = crypto::NewRandomSymmetricKey();
    ASSERT_TRUE(key);
    vault.UUID = "VAULT";
    vault.Key = *key;
  }

  // Builds a server item with fixed metadata and a creation time that carries nanoseconds and a
  // +02:00 offset. EncryptedBy is set to the vault key's KID, and details are left unset when
  // nullopt is passed.
  VaultItem Encrypted(std::string_view overview, std::optional<std::string_view> details) {
    VaultItem item;
    item.UUID = "ITEM";
    item.TemplateUUID = "001";
    item.Trashed = "N";
    item.ItemVersion = 12;
    item.CreatedAt = *json::ParseTime("2024-03-04T05:06:07.123456789+02:00");
    item.EncryptedBy = vault.Key.KID();
    item.EncOverview = *vault.Key.Encrypt(overview);
    if (details) item.EncDetails = *vault.Key.Encrypt(*details);
    return item;
  }

  // Returns an empty string after recording a failure when decryption does not succeed.
  std::string Plain(const crypto::jwk::JwkMessage& m) {
    auto p = vault.Key.Decrypt(m);
    EXPECT_TRUE(p);
    return p ? ToString(*p) : "";
  }

  DecryptedVault vault;
};

// Members the program does not interpret, numbers of every size and escapes
// survive a decryption followed by an encryption byte for byte.
TEST_F(ItemCryptoTest, DecryptEncryptKeepsGenericObjectsIdentical) {
  // Members are out of order ("b" before "a" inside "custom"), with numbers beyond double
  // precision, exponents, escapes and a non-ASCII letter.
  const std::string overview =
      R"({"URLs":[{"l":"","u":"https://a.example"}],"ainfo":"x\u003cy","custom":{"b":[1,2.5,1e+21,-0.000001],)"
      R"("a":null},"ps":12345678901234567000,"title":"T\u0026\"\\é\u2028","zz":true})";
  // This matches the input except that nested members are sorted. Numbers and escapes come back
  // exactly as written, not reformatted.
  const std::string canonical =
      R"({"URLs":[{"l":"","u":"https://a.example"}],"ainfo":"x\u003cy","custom":{"a":null,"b":[1,2.5,1e+21,-0.000001]},)"
      R"("ps":12345678901234567000,"title":"T\u0026\"\\é\u2028","zz":true})";
  // The details are already in sorted order, so they must come back identical.
  const std::string details = R"({"fields":[{"designation":"password","value":"p"}],"notesPlain":"","x":0.1})";
  // Decryption takes VaultUUID from the vault and ItemVersion from the server item.
  auto decrypted = DecryptVaultItem(Encrypted(overview, details), vault);
  ASSERT_TRUE(decrypted) << decrypted.error().Text();
  EXPECT_EQ(decrypted->VaultUUID, "VAULT");
  EXPECT_EQ(decrypted->ItemVersion, 12u);

  auto again = decrypted->Encrypt(vault.Key);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->EncryptedBy, vault.Key.KID());
  EXPECT_TRUE(again->FileReferences.empty());
  ASSERT_TRUE(again->EncOverview && again->EncDetails);
  EXPECT_EQ(Plain(*again->EncOverview), canonical);
  EXPECT_EQ(Plain(*again->EncDetails), details);
  // Every encryption draws a fresh IV, so the IV of a separate encryption of the same overview
  // must not appear in the re-encrypted record.
  EXPECT_EQ(json::Write(again->ToRecord()).find("\"iv\":\"" + Encrypted(overview, details).EncOverview->iv),
            std::string::npos);  // a fresh IV each time
  // The creation time survives with its nanoseconds and its original offset.
  EXPECT_EQ(json::FormatTime(again->CreatedAt), "2024-03-04T05:06:07.123456789+02:00");
}

// Covers decryption failures: a key mismatch reports both KIDs, a missing overview names the item,
// and JSON that is not an object fails in either part. Missing details are allowed and leave
// Details null.
TEST_F(ItemCryptoTest, DecryptionFailuresArePassedOn) {
  auto other = crypto::NewRandomSymmetricKey();
  ASSERT_TRUE(other);
  VaultItem wrongKey = Encrypted("{}", std::nullopt);
  wrongKey.EncOverview = *other->Encrypt(std::string_view("{}"));
  auto r = DecryptVaultItem(wrongKey, vault);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Attempting to decrypt message with KID " + other->KID() + " using KID " +
                                     vault.Key.KID() + ". Client used wrong Key.");

  VaultItem noOverview = Encrypted("{}", "{}");
  noOverview.EncOverview.reset();
  r = DecryptVaultItem(noOverview, vault);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "item ITEM has no encrypted overview");

  for (const char* bad : {"[1]", "\"s\"", "{"}) {
    EXPECT_FALSE(DecryptVaultItem(Encrypted(bad, std::nullopt), vault)) << bad;
    EXPECT_FALSE(DecryptVaultItem(Encrypted("{}", bad), vault)) << bad;
  }
  auto noDetails = DecryptVaultItem(Encrypted(R"({"title":"t"})", std::nullopt), vault);
  ASSERT_TRUE(noDetails);
  EXPECT_TRUE(noDetails->Details.is_null());
}

// Icons give a reference only when fileId is non-empty and a signingKey is present. Documents give
// one only for template "006" exactly, and only with a signing key. When both apply, the icon
// comes before the document.
TEST_F(ItemCryptoTest, FileReferencesOfIconsAndDocuments) {
  auto signing = crypto::NewRandomSymmetricKey();
  ASSERT_TRUE(signing);
  const std::string enc = vault.Key.ToJSON(), sig = signing->ToJSON();
  auto item = [&](std::string tmpl, std::string overview, std::string details) {
    DecryptedVaultItem i;
    i.UUID = "ITEM";
    i.ItemVersion = 12;
    i.TemplateUUID = tmpl;
    i.Overview = Generic(overview);
    i.Details = Generic(details);
    return i;
  };
  // Expected references are built for item "ITEM" at version 12 with the signing key.
  auto want = [&](const char* file) { return *server::model::FileReferenceForFile(file, *signing, "ITEM", 12); };
  // This prefix is left open on purpose, so each case can append its own signing key and closing
  // braces.
  const std::string doc = R"({"documentAttributes":{"documentId":"DOC","encryptionKey":)" + enc;
  struct Case {
    DecryptedVaultItem item;
    std::vector<server::model::FileReference> want;
  } cases[] = {
      {item("001", R"({"title":"t"})", "{}"), {}},
      {item("001", R"({"icons":{"details":{"fileId":"ICON","encryptionKey":)" + enc + R"(,"signingKey":)" + sig + "}}}",
            "{}"),
       {want("ICON")}},
      {item("001", R"({"icons":{"details":{"fileId":"ICON","encryptionKey":)" + enc + "}}}", "{}"), {}},
      {item("001", R"({"icons":{"details":{"fileId":"","signingKey":)" + sig + "}}}", "{}"), {}},
      {item("006", R"({"icons":{"details":{"fileId":"ICON","signingKey":)" + sig + "}}}",
            doc + R"(,"signingKey":)" + sig + "}}"),
       {want("ICON"), want("DOC")}},
      // A document without a signing key has no reference to sign.
      {item("006", "{}", doc + "}}"), {}},
      {item("0060", "{}", doc + R"(,"signingKey":)" + sig + "}}"), {}},
  };
  for (const auto& c : cases) {
    auto refs = FileReferencesForItem(c.item);
    ASSERT_TRUE(refs) << refs.error().Text();
    EXPECT_EQ(*refs, c.want) << json::Write(c.item.Overview);
  }
  // A documentAttributes or icons member that is not an object makes the whole lookup fail, not
  // just return an empty list.
  EXPECT_FALSE(FileReferencesForItem(item("006", "{}", R"({"documentAttributes":[]})")));
  EXPECT_FALSE(FileReferencesForItem(item("001", R"({"icons":"x"})", "{}")));

  // A document item without a signing key can still be written back.
  auto unsigned_doc = item("006", "{}", doc + "}}");
  auto written = unsigned_doc.Encrypt(vault.Key);
  ASSERT_TRUE(written) << written.error().Text();
  EXPECT_TRUE(written->FileReferences.empty());
}

// String() leaves out empty strings and zero numbers. It always writes both times (a zero time as
// year 1 in UTC) and the overview, even when null.
TEST(DecryptedVaultItemJson, MembersByTheirRules) {
  DecryptedVaultItem item;
  item.UUID = "I";
  item.VaultUUID = "V";
  EXPECT_EQ(item.String(),
            R"({"uuid":"I","createdAt":"0001-01-01T00:00:00Z","updatedAt":"0001-01-01T00:00:00Z","vaultUuid":"V",)"
            R"("overview":null})");
  item.TemplateUUID = "001";
  item.FaveIndex = 3;
  item.Scope = "Never";
  item.Trashed = "Y";
  item.ChangerUUID = "C";
  item.ItemVersion = 2;
  item.CreatedAt = *json::ParseTime("2024-01-02T03:04:05.5-07:00");
  // An empty details object is omitted just like null details.
  item.Details = Generic("{}");  // empty details are left out
  item.Overview = Generic(R"({"title":"Fish & Chips <3>","b":1,"a":2})");
  EXPECT_EQ(item.String(),
            R"({"uuid":"I","templateUuid":"001","faveIndex":3,"scope":"Never","trashed":"Y",)"
            R"("createdAt":"2024-01-02T03:04:05.5-07:00","updatedAt":"0001-01-01T00:00:00Z","changerUuid":"C",)"
            R"("itemVersion":2,"vaultUuid":"V","overview":{"a":2,"b":1,"title":"Fish \u0026 Chips \u003c3\u003e"}})");
  item.Details = Generic(R"({"z":1})");
  // Non-empty details sit between vaultUuid and overview.
  EXPECT_NE(item.String().find(R"("vaultUuid":"V","details":{"z":1},"overview")"), std::string::npos);
}

// Both timestamps are set from one clock reading, so they format identically. Everything else
// starts empty or null.
TEST(NewDecryptedVaultItem, StartsEmptyWithTheSameTimes) {
  auto item = NewDecryptedVaultItem("I", "V", "006");
  EXPECT_EQ(item.UUID, "I");
  EXPECT_EQ(item.VaultUUID, "V");
  EXPECT_EQ(item.TemplateUUID, "006");
  EXPECT_FALSE(item.CreatedAt.IsZero());
  EXPECT_EQ(json::FormatTime(item.CreatedAt), json::FormatTime(item.UpdatedAt));
  EXPECT_TRUE(item.Trashed.empty());
  EXPECT_EQ(item.ItemVersion, 0u);
  EXPECT_TRUE(item.Details.is_null() && item.Overview.is_null());
}

// ToZuItem keeps only the members of the item format, so "password" is dropped. A member of the
// wrong type, such as a numeric notesPlain, makes it fail.
TEST(ItemToZuItem, DetailsAsTheItemFormat) {
  DecryptedVaultItem item;
  item.Details = Generic(R"({"notesPlain":"n","sections":[{"title":"t","name":"s","fields":[]}],"password":"p"})");
  auto z = item.ToZuItem();
  ASSERT_TRUE(z) << z.error().Text();
  EXPECT_EQ(json::Write(z->ToRecord()), R"({"notesPlain":"n","sections":[{"title":"t","name":"s","fields":[]}]})");
  item.Details = Generic(R"({"notesPlain":5})");
  EXPECT_FALSE(item.ToZuItem());
}

// StrongOverview matches the "Title" key to "title" despite its case and drops unknown members
// like "extra". Wrongly typed values fail. A null overview yields an empty one in which title and
// ainfo are still written.
TEST(StrongOverview, ReadsTheTypedOverview) {
  auto o = ItemWithOverview(R"({"Title":"t","ainfo":"a","url":"u","URLs":[{"l":"L","u":"U"}],"tags":["x","y"],)"
                            R"("ps":80,"k7UserUUID":"K","extra":1})")
               .StrongOverview();
  ASSERT_TRUE(o) << o.error().Text();
  EXPECT_EQ(
      json::Write(o->ToRecord()),
      R"({"title":"t","ainfo":"a","url":"u","URLs":[{"l":"L","u":"U"}],"tags":["x","y"],"ps":80,"k7UserUUID":"K"})");
  EXPECT_FALSE(ItemWithOverview(R"({"title":1})").StrongOverview());
  EXPECT_FALSE(ItemWithOverview(R"({"tags":[1]})").StrongOverview());
  auto empty = ItemWithOverview("null").StrongOverview();
  ASSERT_TRUE(empty);
  EXPECT_EQ(json::Write(empty->ToRecord()), R"({"title":"","ainfo":""})");
}

}  // namespace
}  // namespace zu::local
