// The lookups and checks of the administration commands that run without the
// service: group identifiers and names, memberships and own access entries,
// the permission change and the access grant's JSON.
#include <gtest/gtest.h>

#include "command/team.hpp"
#include "json/json.hpp"
#include "server/model/account.hpp"
#include "server/model/vault_access.hpp"

namespace zu::server::model {
namespace {

// The text must be exactly twenty-six characters, each a lowercase ASCII letter or a digit. The
// last case is 24 letters plus two non-ASCII bytes, 26 bytes in all, so it fails on its characters
// rather than its length.
TEST(IsGroupUUID, TwentySixLowercaseLettersAndDigits) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"abcdefghijklmnopqrstuvwxyz", true},
      {"0123456789abcdefghijklmnop", true},
      {"abcdefghijklmnopqrstuvwxy", false},
      {"abcdefghijklmnopqrstuvwxyz0", false},
      {"Abcdefghijklmnopqrstuvwxyz", false},
      {"abcdefghijklmnopqrstuvwxy-", false},
      {"", false},
      {"abcdefghijklmnopqrstuvwx\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsGroupUUID(c.text), c.want) << c.text;
}

// FindGroupByName and FindGroupByUUID compare exactly and return the last match, so "Dup" finds
// groups[2], not groups[0].
TEST(FindGroup, ExactAndTheLastMatchWins) {
  std::vector<Group> groups(3);
  groups[0].UUID = "one";
  groups[0].Name = "Dup";
  groups[1].UUID = "two";
  groups[1].Name = "dup";
  groups[2].UUID = "three";
  groups[2].Name = "Dup";
  EXPECT_EQ(FindGroupByName(groups, "Dup"), &groups[2]);
  EXPECT_EQ(FindGroupByName(groups, "dup"), &groups[1]);
  EXPECT_EQ(FindGroupByName(groups, "DUP"), nullptr);
  EXPECT_EQ(FindGroupByUUID(groups, "two"), &groups[1]);
  EXPECT_EQ(FindGroupByUUID(groups, "Two"), nullptr);

  // The query of the access commands folds names and counts every match.
  auto two = command::groupFromQuery(groups, "DUP");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().Text(), "3 groups found with query DUP, specify the group by UUID");
  auto one = command::groupFromQuery(groups, "three");
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->UUID, "three");
  auto none = command::groupFromQuery(groups, "four");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// Group and vault lookups compare exactly, so "G1" and an empty ID find nothing, and a default
// User has no access entries.
TEST(User, MembershipsAndOwnAccessEntries) {
  auto user = User::FromValue(*json::Parse(R"({"uuid":"U1","memberships":[{"groupUuid":"g1"}],
      "vaultAccess":[{"vaultUuid":"v1","accessorType":"user"}]})"));
  ASSERT_TRUE(user);
  EXPECT_TRUE(user->BelongsToGroup("g1"));
  EXPECT_FALSE(user->BelongsToGroup("G1"));
  EXPECT_FALSE(user->BelongsToGroup(""));
  EXPECT_TRUE(user->HasAccessToVault("v1"));
  EXPECT_FALSE(user->HasAccessToVault("v2"));
  EXPECT_FALSE(User().HasAccessToVault(""));
}

// Only a single name spelled exactly "ProvisionPeople" is accepted. It ORs one bit into the mask,
// so 0x1000 becomes 0x10000001000, and a mask that already has the bit is unchanged. A list of two
// gets the multiple-permissions error even though its first name is supported. An empty name
// leaves two spaces in the message.
TEST(AddPermissions, OnlyProvisionPeopleOneAtATime) {
  struct Case {
    std::vector<std::string> names;
    uint64_t before;
    uint64_t want;
    const char* error;
  } cases[] = {
      {{"ProvisionPeople"}, 0x1000, 0x10000001000, nullptr},
      {{"ProvisionPeople"}, 0x10000000000, 0x10000000000, nullptr},
      {{"ProvisionPeople", "ViewPeople"},
       0,
       0,
       "Adding multiple permissions is not yet supported, please run multiple commands to add multiple permissions"},
      {{""}, 0, 0, "Adding the  permission is not yet supported"},
      {{"provisionpeople"}, 0, 0, "Adding the provisionpeople permission is not yet supported"},
      {{"ViewPeople"}, 0, 0, "Adding the ViewPeople permission is not yet supported"},
  };
  for (const auto& c : cases) {
    auto got = command::addPermissions(c.before, c.names);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Names are joined with commas in the order given. The unknown value 9 is dropped without leaving
// an empty entry, and an empty list gives empty text.
TEST(UserAttrString, NamesInTheGivenOrder) {
  using A = UserAttr;
  const A three[] = {A::kPubKey, A::kGroups, A::kVaultAccess};
  EXPECT_EQ(UserAttrString(three), "pubkey,groups,vault-access");
  const A odd[] = {static_cast<A>(9), A::kDevices};
  EXPECT_EQ(UserAttrString(odd), "devices");
  EXPECT_EQ(UserAttrString({}), "");
}

TEST(VaultAccessRequest, LowerCaseKeyAndOmittedVersion) {
  VaultAccess e;
  e.VaultUUID = "v";
  e.AccessorType = "user";
  e.AccessorUUID = "u";
  e.ACL = kAclGrantedUser;
  e.VaultKeySN = 1;
  e.EncryptedBy = "k";
  std::string text = json::Write(VaultAccessRequest{{e}}.ToRecord());
  // rfind with position 0 can only match at the start, so this is a prefix test and the members
  // after encryptedBy are not pinned. The top-level key is the lowercase "vaultaccess", while the
  // entries use camelCase.
  EXPECT_EQ(text.rfind(R"({"vaultaccess":[{"vaultUuid":"v","accessorType":"user","accessorUuid":"u","acl":2147483647,)"
                       R"("leaseTimeout":0,"vaultKeySN":1,"encryptedBy":"k",)",
                       0),
            0u)
      << text;
  auto back = VaultAccessRequest::FromValue(*json::Parse(text));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->VaultAccess.size(), 1u);
  EXPECT_EQ(back->VaultAccess[0].ACL, kAclGrantedUser);
}

}  // namespace
}  // namespace zu::server::model
