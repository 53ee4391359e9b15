/*
 * Unit tests for the server's record models and their JSON helpers. They cover case-insensitive
 * comparison by simple Unicode case folding, strict reading of unsigned JSON members, and the
 * read-then-write round trip of audit events and custom items. Each record test parses input with
 * MustParse, builds the model with FromValue, and compares json::Write of ToRecord with the exact
 * expected text, so these strings fix member order, escaping and the rules for leaving members
 * out. A last test checks that each named permission holds one bit and that no two names share a
 * bit.
 */
#include <gtest/gtest.h>

#include "command/permissions.hpp"
#include "json/json.hpp"
#include "server/model/audit_event.hpp"
#include "server/model/fold.hpp"
#include "server/model/json_fields.hpp"
#include "server/model/zu_item.hpp"

namespace zu::server::model {
namespace {

// Parses the text, or records a failure naming it. On failure it returns a default Value so that
// the caller's own checks still run and fail in their turn.
json::Value MustParse(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

TEST(EqualFold, SimpleCaseFolding) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  } cases[] = {
      {"Work", "WORK", true},
      {"work", "Work ", false},
      {"", "", true},
      {"Straße", "STRASSE", false},  // full folding would match; simple folding does not
      {"ΣΊΣΥΦΟΣ", "σίσυφος", true},
      {"ς", "Σ", true},
      {"\xe2\x84\xaa", "k", true},  // KELVIN SIGN folds to k
      {"éTé", "ÉTÉ", true},
      {"abc", "ab", false},
      {"a\xff", "A\xfe", true},  // invalid bytes compare as U+FFFD
  };
  // The cases cover a length difference ("abc" against "ab"), a trailing space, and letters whose
  // folded forms differ in byte length, such as the three-byte KELVIN SIGN against the one-byte k.
  for (const auto& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(JsonFields, UnsignedMembersRejectWrongKindsAndRanges) {
  // Member a is the largest uint32 value and b is one more than it. Member c is negative, d has a
  // fraction, e is a string, and f is an integral number written with a fraction, which GetU32
  // accepts as 12.
  auto v = MustParse(R"({"a":4294967295,"b":4294967296,"c":-1,"d":2.5,"e":"7","f":12.0,"big":18446744073709551615})");
  uint32_t u32 = 9;
  EXPECT_TRUE(GetU32(v, "a", u32));
  EXPECT_EQ(u32, 4294967295u);
  for (const char* bad : {"b", "c", "d", "e"}) EXPECT_FALSE(GetU32(v, bad, u32)) << bad;
  EXPECT_TRUE(GetU32(v, "f", u32));
  EXPECT_EQ(u32, 12u);
  uint64_t u64 = 0;
  EXPECT_TRUE(GetU64(v, "big", u64));
  EXPECT_EQ(u64, UINT64_MAX);
  u32 = 5;
  // An absent member is not an error and leaves the output as it was, so the 5 set just before
  // survives.
  EXPECT_TRUE(GetU32(v, "missing", u32));
  EXPECT_EQ(u32, 5u);
  // The result converts to false on failure and carries an error whose message names the number,
  // the member and the target type.
  auto err = GetU32(v, "c", u32);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Message(), "json: cannot unmarshal number -1 into member \"c\" of type uint32");
}

TEST(AuditEvent, KeepsExactlyItsMembersAndOmitsEmptyOptionalOnes) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"({"eid":7,"time":"2024-05-01T10:20:30.5+02:00","actorUuid":"A","action":"create","extra":{"x":1},)"
       R"("objectType":"vault","objectUuid":"V","auxInfo":"i","auxUUID":"X"})",
       R"({"eid":7,"time":"2024-05-01T10:20:30.5+02:00","actorUuid":"A","action":"create","objectType":"vault",)"
       R"("objectUuid":"V","auxInfo":"i","auxUUID":"X"})"},
      {R"({"EID":-3,"actorUuid":"A","action":"<del>","objectType":"","zzz":true})",
       R"({"eid":-3,"time":"0001-01-01T00:00:00Z","actorUuid":"A","action":"\u003cdel\u003e"})"},
  };
  for (const auto& c : cases) {
    auto e = AuditEvent::FromValue(MustParse(c.in));
    ASSERT_TRUE(e) << e.error().Text();
    EXPECT_EQ(json::Write(e->ToRecord()), c.want);
  }
  // A string eid and a top-level array are both rejected rather than filled with defaults.
  EXPECT_FALSE(AuditEvent::FromValue(MustParse(R"({"eid":"7"})")));
  EXPECT_FALSE(AuditEvent::FromValue(MustParse(R"([1])")));
}

TEST(CustomItem, ReadsAndWritesTheItemFormat) {
  auto in = MustParse(
      R"({"notesPlain":"n & m","sections":[{"title":"T","name":"s1","fields":[{"k":"string","n":"f","v":"x","t":"L",)"
      R"("a":{"z":"1","a":"2"}},{"k":"concealed","n":"p","v":"","t":""}]},{"title":"","name":"s2"}],"other":1})");
  auto item = CustomItem::FromValue(in);
  ASSERT_TRUE(item) << item.error().Text();
  EXPECT_EQ(json::Write(item->ToRecord()),
            R"({"notesPlain":"n \u0026 m","sections":[{"title":"T","name":"s1","fields":[{"k":"string","n":"f",)"
            R"("v":"x","t":"L","a":{"a":"2","z":"1"}},{"k":"concealed","n":"p","v":"","t":""}]},)"
            R"({"title":"","name":"s2","fields":null}]})");

  // A default item writes sections as null. A section added with an empty vector writes fields as
  // [], so absent and empty lists stay distinct.
  CustomItem empty;
  EXPECT_EQ(json::Write(empty.ToRecord()), R"({"notesPlain":"","sections":null})");
  // The section is added through the ZuItem base, and ToRecord of the CustomItem then shows it.
  ZuItem& body = empty;
  body.AddSection(ZuSection{"Title", "name", std::vector<ZuField>{}});
  EXPECT_EQ(json::Write(empty.ToRecord()),
            R"({"notesPlain":"","sections":[{"title":"Title","name":"name","fields":[]}]})");

  // sections must be an array, and a field's "a" must map to strings; an object value there fails
  // the whole item.
  EXPECT_FALSE(CustomItem::FromValue(MustParse(R"({"sections":{"a":1}})")));
  EXPECT_FALSE(CustomItem::FromValue(MustParse(R"({"sections":[{"fields":[{"a":{"x":1}}]}]})")));
}

TEST(PermissionTable, NamesAndBits) {
  uint64_t all = 0;
  for (const auto& p : command::permissionBits) {
    // A value passes only when clearing its lowest set bit leaves zero, e.g. 0x800 & 0x7FF = 0.
    // The running OR in all then catches any bit used by two names.
    EXPECT_EQ(p.Value & (p.Value - 1), 0u) << p.Name << " is not one bit";
    EXPECT_EQ(all & p.Value, 0u) << p.Name << " repeats a bit";
    all |= p.Value;
  }
  // Bits 0-7, 18, 22 and 32-39 have no name; 40 is the last one.
  EXPECT_EQ(all, 0x100FFBBFF00ull);
  // 0x10000000000 is bit 40 and 0x800000 is bit 23. Lookup is by exact name, so a lowercase
  // spelling gives nullopt.
  EXPECT_EQ(command::PermissionValue("ProvisionPeople"), 0x10000000000ull);
  EXPECT_EQ(command::PermissionValue("ManageGroups"), 0x800000ull);
  EXPECT_EQ(command::PermissionValue("managegroups"), std::nullopt);
}

}  // namespace
}  // namespace zu::server::model
