/*
 * Checks that server model records read from JSON and write back to the exact text expected.
 * Records are read with FromValue, which fails on wrongly typed or out-of-range members, and
 * written with ToRecord or String; the expected strings are compared whole or by substring, so
 * member order, defaults and escaping all matter. Further cases cover AccountAttrString joining,
 * AccountType from its type letter together with PersonalVaultWord, User::Match rules, first-match
 * lookups in AccountInfo and AccountOverview, and DecryptedVault::AllowsReadAccess.
 */
#include <gtest/gtest.h>

#include "json/json.hpp"
#include "local/vault.hpp"
#include "server/model/account.hpp"

namespace zu::server::model {
namespace {

// A parse failure is recorded as a test failure, but an empty Value is still returned so the
// calling test runs to its end.
json::Value MustParse(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

TEST(AccountAttrString, NamesJoinedInTheGivenOrder) {
  using A = AccountAttr;
  struct Case {
    std::vector<A> attrs;
    const char* want;
  } cases[] = {
      {{}, ""},
      {{A::kGroups, A::kMe}, "groups,me"},
      {{A::kMe, A::kGroups, A::kVaults}, "me,groups,vaults"},
      {{A::kUsers, A::kMe}, "users,me"},
      {{A::kTier, A::kUserFlags, A::kInvite, A::kBilling, A::kSettings}, "tier,user_flags,invite,billing,settings"},
      {{static_cast<A>(42), A::kMe}, "me"},  // an unknown code adds an empty name; leading commas go
      {{static_cast<A>(42), static_cast<A>(-1)}, ""},
      {{A::kMe, static_cast<A>(42), A::kUsers}, "me,,users"},
  };
  // Names are joined in list order. For example, {kMe, 42, kUsers} gives "me", an empty name and
  // "users", joined as "me,,users", while two unknown codes give "".
  for (const auto& c : cases) EXPECT_EQ(AccountAttrString(c.attrs), c.want);
}

TEST(AccountType, FromTheTypeLetter) {
  struct Case {
    const char* type;
    AccountType want;
    std::string_view word;
  } cases[] = {
      {"B", AccountType::Business, "Private"},    {"F", AccountType::Family, "Personal"},
      {"I", AccountType::Individual, "Personal"}, {"U", AccountType::Unknown, "Personal"},
      {"X", AccountType::Unknown, "Personal"},    {"", AccountType::Unknown, "Personal"},
      {"b", AccountType::Unknown, "Personal"},
  };
  for (const auto& c : cases) {
    AccountInfo info;
    info.Type = c.type;
    EXPECT_EQ(info.GetAccountType(), c.want) << c.type;
    EXPECT_EQ(PersonalVaultWord(info.GetAccountType()), c.word) << c.type;
  }
}

// UUID and email are compared exactly, case included. The full name is compared case-folded as
// first name, one space and last name, so a user without a first name matches only " Solo",
// leading space included.
TEST(UserMatch, UUIDAndEmailExactlyFullNameFolded) {
  User u;
  u.UUID = "UUID1";
  u.Email = "Wendy@Example.com";
  u.FirstName = "Wendy";
  u.LastName = "Appleseed";
  User noFirst;
  noFirst.LastName = "Solo";
  struct Case {
    const User* user;
    const char* query;
    bool want;
  } cases[] = {
      {&u, "UUID1", true},
      {&u, "uuid1", false},
      {&u, "Wendy@Example.com", true},
      {&u, "wendy@example.com", false},
      {&u, "wendy appleseed", true},
      {&u, "WENDY APPLESEED", true},
      {&u, "Wendy  Appleseed", false},
      {&u, " Wendy Appleseed", false},
      {&u, "Wendy", false},
      {&noFirst, " Solo", true},
      {&noFirst, "solo", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.user->Match(c.query), c.want) << c.query;
}

// Both U1 and U2 fold to "ann lee", and G2 and G3 are both type R. The lookups return U1 and G2,
// the earlier entries, and nullptr on a miss.
TEST(AccountInfo, LookupsReturnTheFirstMatch) {
  auto info = AccountInfo::FromValue(MustParse(R"({"users":[{"uuid":"U1","firstName":"Ann","lastName":"Lee"},)"
                                               R"({"uuid":"U2","firstName":"ann","lastName":"LEE"},)"
                                               R"({"uuid":"U3","email":"x@y"}],)"
                                               R"("groups":[{"uuid":"G1","type":"U"},{"uuid":"G2","type":"R"},)"
                                               R"({"uuid":"G3","type":"R"}]})"));
  ASSERT_TRUE(info) << info.error().Text();
  ASSERT_NE(info->FindUser("ANN LEE"), nullptr);
  EXPECT_EQ(info->FindUser("ANN LEE")->UUID, "U1");
  ASSERT_NE(info->FindUser("x@y"), nullptr);
  EXPECT_EQ(info->FindUser("x@y")->UUID, "U3");
  EXPECT_EQ(info->FindUser("nobody"), nullptr);
  ASSERT_NE(info->FindGroupByType("R"), nullptr);
  EXPECT_EQ(info->FindGroupByType("R")->UUID, "G2");
  EXPECT_EQ(info->FindGroupByType("O"), nullptr);
}

TEST(AccountInfo, WrittenWithoutAbsentListsAndWithTheCreationTimeAsReceived) {
  auto info = AccountInfo::FromValue(
      MustParse(R"({"uuid":"A","type":"B","state":"A","createdAt":"2024-01-02T03:04:05.120+00:00","name":"Team <1>",)"
                R"("attrVersion":3,"userVersion":-1,"language":"en","unknown":[1],"groups":[],"users":null})"));
  ASSERT_TRUE(info) << info->String();
  EXPECT_EQ(
      info->String(),
      R"({"uuid":"A","type":"B","state":"A","createdAt":"2024-01-02T03:04:05.120+00:00","name":"Team \u003c1\u003e",)"
      R"("attrVersion":3,"userVersion":-1,"language":"en","avatar":"","baseAvatarURL":"","baseAttachmentURL":""})");
}

// Members missing from the input are written with defaults: the zero time 0001-01-01T00:00:00Z,
// empty strings, zero counts, and a pubKey of empty members with key_ops null. vaultAccess and
// memberships do not appear in the output. A negative attrVersion, or memberships given as an
// object, makes FromValue fail.
TEST(UserRecord, AnAbsentPublicKeyIsWrittenWithEmptyMembers) {
  auto u = User::FromValue(MustParse(R"({"uuid":"U","email":"e","vaultAccess":[],"memberships":[]})"));
  ASSERT_TRUE(u);
  EXPECT_EQ(json::Write(u->ToRecord()),
            R"({"uuid":"U","createdAt":"0001-01-01T00:00:00Z","updatedAt":"0001-01-01T00:00:00Z",)"
            R"("lastAuthAt":"0001-01-01T00:00:00Z","email":"e","firstName":"","lastName":"","attrVersion":0,)"
            R"("keysetVersion":0,"state":"","type":"","avatar":"","language":"","accountKeyFormat":"",)"
            R"("accountKeyUuid":"","pubKey":{"alg":"","ext":false,"e":"","n":"","key_ops":null,"kty":"","kid":""}})");
  EXPECT_FALSE(User::FromValue(MustParse(R"({"attrVersion":-3})")));
  EXPECT_FALSE(User::FromValue(MustParse(R"({"memberships":{}})")));
}

TEST(GroupAndPersonRecords, MembersByTheirRules) {
  auto g = Group::FromValue(MustParse(R"({"uuid":"G","type":"O","name":"Owners","permissions":1099511627776,)"
                                      R"("memberships":[{"groupUuid":"G","memberUuid":"U","version":2,"state":"A",)"
                                      R"("role":"R"}]})"));
  ASSERT_TRUE(g) << g.error().Text();
  std::string text = json::Write(g->ToRecord());
  // No avatar, own public key or vault access; the recoverable keyset always.
  EXPECT_TRUE(text.starts_with(
      R"({"uuid":"G","type":"O","name":"Owners","desc":"","createdAt":"0001-01-01T00:00:00Z",)"
      R"("updatedAt":"0001-01-01T00:00:00Z","activeKeysetUuid":"","attrVersion":0,"state":"",)"
      R"("permissions":1099511627776,"memberships":[{"groupUuid":"G","memberUuid":"U",)"
      R"("createdAt":"0001-01-01T00:00:00Z","updatedAt":"0001-01-01T00:00:00Z","version":2,"state":"A",)"
      R"("role":"R","keyset":{)"))
      << text;
  // The membership's keyset closes just before the list ends, and recoverableKeyset follows with
  // an empty uuid because the input had none.
  EXPECT_NE(text.find(R"(}}],"recoverableKeyset":{"uuid":"")"), std::string::npos) << text;

  // A newsletterPrefs of 255 is accepted and 256 rejected. Absent lists are written as null, and a
  // Person record has no avatar member.
  auto p = Person::FromValue(MustParse(R"({"uuid":"P","newsletterPrefs":255,"devices":[{"uuid":"D","name":"n"}]})"));
  ASSERT_TRUE(p) << p.error().Text();
  text = json::Write(p->ToRecord());
  EXPECT_NE(text.find(R"("newsletterPrefs":255,"preferences":0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("memberships":null,"vaultAccess":null,"keysets":null,"devices":[{"uuid":"D",)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("activities":null,"combinedPermissions":0,"hasMFAEnabled":false})"), std::string::npos);
  EXPECT_EQ(text.find("\"avatar\""), std::string::npos);
  EXPECT_FALSE(Person::FromValue(MustParse(R"({"newsletterPrefs":256})")));

  // The unknown member x is dropped, and the fixed members are written with empty defaults around
  // the given uuid and state.
  auto partial = PartialUser::FromValue(MustParse(R"({"uuid":"U","state":"S","x":1})"));
  ASSERT_TRUE(partial);
  EXPECT_EQ(json::Write(partial->ToRecord()),
            R"({"uuid":"U","firstName":"","lastName":"","email":"","avatar":"","state":"S","type":""})");
}

// Vaults keep their input order, duplicates included, so CommaText gives "A,B,A". FindVault
// returns the first exact match, contentVersion 4 and not 9, and misses the lowercase "a". An
// empty object writes vaults as null.
TEST(AccountOverview, VaultListAndLookups) {
  auto o = AccountOverview::FromValue(MustParse(
      R"({"accountVersion":2,"vaults":[{"uuid":"A","contentVersion":4},{"uuid":"B"},{"uuid":"A","contentVersion":9}],)"
      R"("userOverview":{"permissions":1099511627776},"billingOverview":{"status":"T","storageUsed":5}})"));
  ASSERT_TRUE(o) << o.error().Text();
  EXPECT_EQ(o->CommaText(), "A,B,A");
  ASSERT_TRUE(o->FindVault("A"));
  EXPECT_EQ(o->FindVault("A")->ContentVersion, 4u);
  EXPECT_FALSE(o->FindVault("a"));
  EXPECT_EQ(o->UserOverview.Permissions, 1099511627776);
  EXPECT_EQ(json::Write(o->ToRecord()),
            R"({"notifier":"","accountVersion":2,"billingVersion":0,"templateVersion":0,"userVersion":0,)"
            R"("keysetVersion":0,"vaults":[{"uuid":"A","attrVersion":0,"contentVersion":4,"accessVersion":0},)"
            R"({"uuid":"B","attrVersion":0,"contentVersion":0,"accessVersion":0},)"
            R"({"uuid":"A","attrVersion":0,"contentVersion":9,"accessVersion":0}],"userOverview":{"permissions":)"
            R"(1099511627776},"billingOverview":{"status":"T","storageCapacity":0,"storageUsed":5}})");
  auto empty = AccountOverview::FromValue(MustParse("{}"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->CommaText(), "");
  EXPECT_NE(json::Write(empty->ToRecord()).find(R"("vaults":null)"), std::string::npos);
}

}  // namespace
}  // namespace zu::server::model

namespace zu::local {
namespace {

using server::model::VaultAccess;

// The read bit here is 0x20. When CombinedAccess is set it alone decides; otherwise the bit must
// appear in some Access entry, so 0x1 with 0x24 passes, while 0x1F or an empty list fails.
TEST(AllowsReadAccess, CombinedAccessDecidesAlone) {
  auto entry = [](uint64_t acl) {
    VaultAccess a;
    a.ACL = acl;
    return a;
  };
  struct Case {
    std::optional<VaultAccess> combined;
    std::vector<VaultAccess> access;
    bool want;
  } cases[] = {
      {entry(0x20), {}, true},
      {entry(0xFF & ~0x20), {entry(0x20)}, false},  // the list is not consulted
      {std::nullopt, {entry(0x1), entry(0x20 | 0x4)}, true},
      {std::nullopt, {entry(0x1F)}, false},
      {std::nullopt, {}, false},
  };
  server::model::User me;
  for (const auto& c : cases) {
    DecryptedVault v;
    v.CombinedAccess = c.combined;
    v.Access = c.access;
    EXPECT_EQ(v.AllowsReadAccess(me), c.want);
  }
}

}  // namespace
}  // namespace zu::local
