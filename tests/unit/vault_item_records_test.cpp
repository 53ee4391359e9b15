/*
 * Tests the server model records for vaults, vault access, vault attributes, items, item update
 * answers and document items. Each record is read with FromValue from a parsed value and written
 * back with ToRecord. RoundTrip chains both steps, so most cases compare input text with output
 * text and show which members are dropped, defaulted or reordered. The last test checks that
 * ReadVaultItemsResponse and VaultItemList::Read, which read the item list straight from text,
 * agree with json::Parse followed by VaultItemsResponse::FromValue, on success and on error alike.
 */
#include <gtest/gtest.h>

#include "base64/base64.hpp"
#include "crypto/symmetric_key.hpp"
#include "json/json.hpp"
#include "server/model/document.hpp"
#include "server/model/item.hpp"
#include "server/model/json_fields.hpp"
#include "server/model/vault.hpp"
#include "server/model/vault_access.hpp"

namespace zu::server::model {
namespace {

// Records a failure for unparseable text but still returns a default Value, so the caller carries
// on and fails on its own comparison.
json::Value MustParse(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

template <class T>
std::string RoundTrip(std::string_view in) {
  auto r = T::FromValue(MustParse(in));
  EXPECT_TRUE(r) << (r ? "" : r.error().Text());
  return r ? json::Write(r->ToRecord()) : "";
}

// An encrypted message used wherever a record holds one. It appears unchanged in every expected
// output.
constexpr std::string_view kMessage = R"({"kid":"K","enc":"RSA-OAEP","cty":"k7+jwk+json","data":"AAAA"})";

TEST(VaultAccessRecord, WritesMembersByTheirRules) {
  std::string msg(kMessage);
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"vaultUuid":"V","accessorType":"user","accessorUuid":"U","accessVersion":0,"acl":32,"leaseTimeout":0,)"
       R"("vaultKeySN":1,"encryptedBy":"K","encVaultKey":)" +
           msg + "}",
       R"({"vaultUuid":"V","accessorType":"user","accessorUuid":"U","acl":32,"leaseTimeout":0,"vaultKeySN":1,)"
       R"("encryptedBy":"K","encVaultKey":)" +
           msg + "}"},
      {R"({"vaultUuid":"V","accessorType":"group","accessorUuid":"G","accessVersion":3,"acl":1099511627776,)"
       R"("leaseTimeout":5,"vaultKeySN":2,"encryptedBy":"K","encVaultKey":)" +
           msg + R"(,"unknown":1})",
       R"({"vaultUuid":"V","accessorType":"group","accessorUuid":"G","accessVersion":3,"acl":1099511627776,)"
       R"("leaseTimeout":5,"vaultKeySN":2,"encryptedBy":"K","encVaultKey":)" +
           msg + "}"},
  };
  // The first case drops accessVersion 0. The second keeps 3, drops the unknown member and keeps
  // an acl above the 32-bit range.
  for (const auto& c : cases) EXPECT_EQ(RoundTrip<VaultAccess>(c.in), c.want);
  // A negative acl is refused.
  EXPECT_FALSE(VaultAccess::FromValue(MustParse(R"({"acl":-1})")));
}

TEST(VaultRecord, OmitsEmptyMembersAndKeepsFreeFormKeys) {
  // A missing updatedAt is written as the zero time 0001-01-01T00:00:00Z and missing counters as
  // 0, while clientAccess carries the largest 64-bit unsigned value unchanged.
  std::string msg(kMessage);
  // No groupUUIDs, no accessorCount, no access: all three left out; the
  // missing encAttrs is written as null.
  EXPECT_EQ(RoundTrip<Vault>(R"({"uuid":"V","type":"P","createdAt":"2024-01-02T03:04:05Z","userUUIDs":["U"],)"
                             R"("groupUUIDs":[],"accessorCount":0,"clientAccess":18446744073709551615})"),
            R"({"uuid":"V","type":"P","createdAt":"2024-01-02T03:04:05Z","updatedAt":"0001-01-01T00:00:00Z",)"
            R"("attrVersion":0,"contentVersion":0,"encAttrs":null,"activeItemCount":0,)"
            R"("clientAccess":18446744073709551615,"userUUIDs":["U"]})");
  // Timestamps with fractional seconds and offsets are kept exactly as typed, archivedKeys holds
  // free-form JSON, and the nested access, combinedAccess and activities records are written back
  // member for member.
  std::string full = R"({"uuid":"V","type":"U","createdAt":"2024-01-02T03:04:05.123+01:00",)"
                     R"("updatedAt":"2024-01-02T03:04:05Z","attrVersion":2,"contentVersion":7,"encAttrs":)" +
                     msg +
                     R"(,"archivedKeys":[{"z":1,"a":[2,"x"]}],"activeItemCount":4,"clientAccess":0,)"
                     R"("groupUUIDs":["G"],"accessorCount":2,"access":[{"vaultUuid":"V","accessorType":"user",)"
                     R"("accessorUuid":"U","acl":32,"leaseTimeout":0,"vaultKeySN":0,"encryptedBy":"K",)"
                     R"("encVaultKey":)" +
                     msg +
                     R"(}],"combinedAccess":{"vaultUuid":"V","accessorType":"user","accessorUuid":"U","acl":0,)"
                     R"("leaseTimeout":0,"vaultKeySN":0,"encryptedBy":"K","encVaultKey":)" +
                     msg + R"(},"activities":[{"eid":1,"time":"2024-01-02T03:04:05Z","actorUuid":"U","action":"a"}]})";
  std::string want = full;
  // The one expected change is that a free-form object's members come back sorted by name. 19 is
  // the length of the text being replaced.
  want.replace(want.find(R"({"z":1,"a":[2,"x"]})"), 19, R"({"a":[2,"x"],"z":1})");
  EXPECT_EQ(RoundTrip<Vault>(full), want);
}

TEST(VaultAttrsRecord, ColorAndAvatarOnlyWhenSet) {
  EXPECT_EQ(RoundTrip<VaultAttrs>(R"({"uuid":"V","name":"Work & Play","desc":"","color":"","x":1})"),
            R"({"uuid":"V","name":"Work \u0026 Play","type":"","desc":""})");
  EXPECT_EQ(RoundTrip<VaultAttrs>(R"({"name":"n","color":"red","avatar":"a.png"})"),
            R"({"uuid":"","name":"n","type":"","desc":"","color":"red","avatar":"a.png"})");
}

TEST(VaultItemRecord, WritesMembersByTheirRules) {
  std::string msg(kMessage);
  // faveIndex 0, an empty fileReferences list and an absent scope or changerUuid are all left out,
  // and missing times become the zero time.
  EXPECT_EQ(RoundTrip<VaultItem>(R"({"uuid":"I","templateUuid":"001","faveIndex":0,"trashed":"N","itemVersion":3,)"
                                 R"("encryptedBy":"K","fileReferences":[],"encOverview":)" +
                                 msg + "}"),
            R"({"uuid":"I","templateUuid":"001","trashed":"N","createdAt":"0001-01-01T00:00:00Z",)"
            R"("updatedAt":"0001-01-01T00:00:00Z","itemVersion":3,"encryptedBy":"K","encOverview":)" +
                msg + "}");
  // A missing encOverview is written as null, but a missing encDetails, as in the first case, is
  // left out. itemVersion and encryptedBy are written even when 0 or empty, and an empty trashed
  // is left out.
  EXPECT_EQ(RoundTrip<VaultItem>(R"({"uuid":"I","templateUuid":"006","faveIndex":2,"scope":"Always",)"
                                 R"("changerUuid":"C","fileReferences":[{"fileId":"F","signature":"S"}],)"
                                 R"("encDetails":)" +
                                 msg + "}"),
            R"({"uuid":"I","templateUuid":"006","faveIndex":2,"scope":"Always","createdAt":"0001-01-01T00:00:00Z",)"
            R"("updatedAt":"0001-01-01T00:00:00Z","changerUuid":"C","itemVersion":0,"encryptedBy":"",)"
            R"("fileReferences":[{"fileId":"F","signature":"S"}],"encOverview":null,"encDetails":)" +
                msg + "}");
}

TEST(UpdateVaultItemsResponseRecord, NamesUpdatedAndFailedItems) {
  // Map keys are written back sorted, so B then A in the input becomes A then B, and UpdatedUUIDs
  // lists them in that same order.
  auto r = UpdateVaultItemsResponse::FromValue(
      MustParse(R"({"contentVersion":9,"updatedItems":{"B":4,"A":1},"failedItems":{"C":104}})"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->UpdatedUUIDs(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(r->FailedUUIDs(), (std::vector<std::string>{"C"}));
  EXPECT_EQ(r->FailedItems.at("C"), 104);
  EXPECT_EQ(json::Write(r->ToRecord()), R"({"contentVersion":9,"updatedItems":{"A":1,"B":4},"failedItems":{"C":104}})");
  // Absent maps are neither an error nor written: the UUID lists are empty and only contentVersion
  // is output.
  auto empty = UpdateVaultItemsResponse::FromValue(MustParse(R"({"contentVersion":1})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->FailedUUIDs().empty());
  EXPECT_EQ(json::Write(empty->ToRecord()), R"({"contentVersion":1})");
  // Map values must be numbers and the maps must be objects.
  EXPECT_FALSE(UpdateVaultItemsResponse::FromValue(MustParse(R"({"failedItems":{"C":"x"}})")));
  EXPECT_FALSE(UpdateVaultItemsResponse::FromValue(MustParse(R"({"updatedItems":[1]})")));
}

// Expected signatures computed independently (Python hmac/hashlib) over the
// key ID, file ID, item UUID and the version's decimal digits.
TEST(FileReferenceForFile, SignsTheVersionAsDecimalDigits) {
  // Key bytes 0 to 31, so the signatures can be reproduced.
  Bytes raw(32);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i);
  auto key = crypto::NewSymmetricKey("KEY4SIGNINGFILEREFERENCES1", raw);
  struct Case {
    const char* file;
    const char* item;
    uint32_t version;
    const char* want;
  } cases[] = {
      {"FILEID123", "ITEMUUID0000000000000000001", 12, "wT0UYVaAn3E3jtXO4mneCT8EY9H7cmsI9RDeIOZLpOc"},
      {"FILEID123", "ITEMUUID0000000000000000001", 0, "e4GSth98vDADgWF75Q_kXIrAXCnqxZOl5rZZsgyj0rA"},
      {"doc", "I", 4294967295u, "40SeMHSLi5wakrXPrp5st7_X-qMoRj1gLL6Zx36iYNk"},
  };
  for (const auto& c : cases) {
    // Versions 0 and 4294967295 cover the one-digit and ten-digit decimal forms.
    auto ref = FileReferenceForFile(c.file, key, c.item, c.version);
    ASSERT_TRUE(ref) << ref.error().Text();
    EXPECT_EQ(ref->FileID, c.file);
    EXPECT_EQ(ref->Signature, c.want) << c.version;
    // 43 characters is unpadded base64url of a 32-byte value, so every signature has this length.
    EXPECT_EQ(ref->Signature.size(), 43u);
  }
}

TEST(DocumentItemRecord, SigningKeyIsOptional) {
  const char* key = R"({"alg":"A256GCM","kid":"K","k":"AAAA","key_ops":["encrypt","decrypt"],"ext":true,"kty":"oct"})";
  std::string in = std::string(R"({"documentAttributes":{"documentId":"D","nonce":"n","integrityHash":"h",)") +
                   R"("fileName":"a.txt","encryptedSize":17,"unencryptedSize":1,"encryptionKey":)" + key + "}}";
  EXPECT_EQ(RoundTrip<DocumentItem>(in), in);
  auto doc = DocumentItem::FromValue(MustParse(in));
  ASSERT_TRUE(doc);
  // The input has no signing key member, yet it round-trips byte for byte and SigningKey stays
  // empty.
  EXPECT_FALSE(doc->Attributes.SigningKey);
}

}  // namespace
}  // namespace zu::server::model

namespace zu::server::model {
namespace {

// The record an item read in place stands for.
VaultItem Owned(const VaultItemView& v) {
  // Copies every field of the view into an owning VaultItem, so in-place results can be written
  // with the same ListToRecord as parsed ones.
  VaultItem i;
  i.UUID = v.UUID;
  i.TemplateUUID = v.TemplateUUID;
  i.FaveIndex = v.FaveIndex;
  i.Scope = v.Scope;
  i.Trashed = v.Trashed;
  i.CreatedAt = v.CreatedAt;
  i.UpdatedAt = v.UpdatedAt;
  i.ChangerUUID = v.ChangerUUID;
  i.ItemVersion = v.ItemVersion;
  i.EncryptedBy = v.EncryptedBy;
  i.FileReferences = v.FileReferences;
  // Each view member of a message is copied into a std::string, so the result no longer depends on
  // the list's text.
  auto owned = [](const crypto::jwk::JwkMessageView& m) {
    return crypto::jwk::JwkMessage{std::string(m.kid), std::string(m.enc), std::string(m.cty), std::string(m.iv),
                                   std::string(m.data)};
  };
  // Absent messages stay absent, so a null encOverview matches one that was never set.
  if (v.EncOverview) i.EncOverview = owned(*v.EncOverview);
  if (v.EncDetails) i.EncDetails = owned(*v.EncDetails);
  return i;
}

// The item-list answer read from its text, into records or in place, gives
// what the general parser and FromValue give, records or error, whatever the
// shape.
TEST(ReadVaultItemsResponse, AgreesWithTheGeneralReading) {
  // A complete item with a fractional-second time, an offset time, one file reference and a null
  // encDetails.
  const std::string item =
      R"({"uuid":"u1","templateUuid":"001","faveIndex":3,"scope":"s","trashed":"N",)"
      R"("createdAt":"2026-01-02T03:04:05.5Z","updatedAt":"2026-01-02T03:04:05+02:00","changerUuid":"C",)"
      R"("itemVersion":7,"encryptedBy":"K","fileReferences":[{"fileId":"f","signature":"sig"}],)"
      R"("encOverview":{"kid":"K","enc":"A256GCM","cty":"k7+jwk+json","iv":"aXY","data":"ZGF0YQ"},)"
      R"("encDetails":null})";
  // Wraps items in a complete list answer. rest is inserted before the closing brace to add
  // further members.
  auto list = [](const std::string& items, const std::string& rest = "") {
    return R"({"contentVersion":4,"items":[)" + items + R"(],"deletedItemUuids":["d1"],"batchComplete":true)" + rest +
           "}";
  };
  // The accepted texts include a null top level, null members and surrounding whitespace. After
  // the error group come trailing garbage, a truncation at 100 characters and empty text.
  const std::vector<std::string> texts = {
      list(item),
      list(item + "," + item),
      list(""),
      " \n" + list(item) + "\t",
      "null",
      "{}",
      R"({"items":null,"deletedItemUuids":null,"batchComplete":null,"contentVersion":null})",
      list(R"({"uuid":"u","extra":{"a":[1,2.5e3,-0.5,true,null,"x"]},"encOverview":null})"),
      list(R"({"UUID":"u"})"),             // a name in other letter case
      list(R"({"uuid":"a","uuid":"b"})"),  // a repeated member: the last one counts
      list(R"({"uuid":"t\u00e9"})"),       // an escape
      list(R"({"uuid":"u","encOverview":{"KID":"k","data":"d"}})"),
      list(item, R"(,"unknown":[{"deep":{}}])"),
      // Each of these is an error.
      list(R"({"uuid":5})"),
      list(R"({"itemVersion":-1})"),
      list(R"({"itemVersion":4294967296})"),
      list(R"({"itemVersion":1.5})"),
      list(R"({"createdAt":"yesterday"})"),
      list(R"({"encOverview":"text"})"),
      list(R"({"fileReferences":{}})"),
      list("null"),
      R"({"contentVersion":1,"deletedItemUuids":[null]})",
      R"({"contentVersion":1,"batchComplete":"yes"})",
      "[]",
      list(item) + "x",
      list(item).substr(0, 100),
      "",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    auto quick = ReadVaultItemsResponse(text);
    // Parses the whole text first and then converts it. A parse error is passed on unchanged so
    // its text can be compared.
    Result<VaultItemsResponse> general = [&]() -> Result<VaultItemsResponse> {
      auto v = json::Parse(text);
      if (!v) return std::unexpected(v.error());
      return VaultItemsResponse::FromValue(*v);
    }();
    // Both readings must agree on whether they succeed and, on failure, on the exact error text.
    ASSERT_EQ(quick.has_value(), general.has_value());
    if (!quick) {
      EXPECT_EQ(quick.error().Text(), general.error().Text());
      continue;
    }
    // Successes are compared through their written records, so no field-by-field equality is
    // needed.
    EXPECT_EQ(json::Write(quick->ToRecord()), json::Write(general->ToRecord()));
  }
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    Result<VaultItemList> in_place = [&] {
      // Copies the text into a buffer whose ownership passes to Read.
      Bytes bytes(text.begin(), text.end());
      return VaultItemList::Read(std::move(bytes));  // the list keeps the text its views point into
    }();
    auto general = ReadVaultItemsResponse(text);
    ASSERT_EQ(in_place.has_value(), general.has_value());
    if (!in_place) {
      EXPECT_EQ(in_place.error().Text(), general.error().Text());
      continue;
    }
    VaultItemList moved = std::move(*in_place);  // views stay valid when the list moves
    std::vector<VaultItem> items;
    // Each view is copied into an owned item while the moved list still holds the text.
    for (const auto& view : moved.Items()) items.push_back(Owned(view));
    // The comparison is against ReadVaultItemsResponse, which the first loop already matched to
    // the general reading.
    EXPECT_EQ(json::Write(ListToRecord(items)), json::Write(ListToRecord(general->Items)));
  }
}

}  // namespace
}  // namespace zu::server::model
