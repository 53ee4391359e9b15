#include <gtest/gtest.h>

#include "crypto/symmetric_key.hpp"
#include "json/json.hpp"
#include "local/vault.hpp"

namespace zu::local {
namespace {

DecryptedVault NamedVault(std::string uuid, std::string name, std::string type = "U") {
  DecryptedVault v;
  v.UUID = std::move(uuid);
  v.Type = std::move(type);
  v.Attrs.Name = std::move(name);
  return v;
}

std::vector<std::string> UUIDs(const std::vector<DecryptedVault>& vaults) {
  std::vector<std::string> out;
  for (const auto& v : vaults) out.push_back(v.UUID);
  return out;
}

TEST(VaultsMatchingQuery, UUIDExactlyOrNameUnderCaseFolding) {
  const std::vector<DecryptedVault> vaults = {
      NamedVault("AAAAAAAAAAAAAAAAAAAAAAAAAA", "Private", "P"),
      NamedVault("BBBBBBBBBBBBBBBBBBBBBBBBBB", "Work"),
      NamedVault("CCCCCCCCCCCCCCCCCCCCCCCCCC", "work"),
      NamedVault("DDDDDDDDDDDDDDDDDDDDDDDDDD", "aaaaaaaaaaaaaaaaaaaaaaaaaa"),
      NamedVault("EEEEEEEEEEEEEEEEEEEEEEEEEE", "Ärger"),
      NamedVault("FFFFFFFFFFFFFFFFFFFFFFFFFF", ""),
  };
  struct Case {
    const char* query;
    std::vector<std::string> want;
  } cases[] = {
      {"WORK", {"BBBBBBBBBBBBBBBBBBBBBBBBBB", "CCCCCCCCCCCCCCCCCCCCCCCCCC"}},
      {"private", {"AAAAAAAAAAAAAAAAAAAAAAAAAA"}},
      // One vault's UUID and another's name in other letter case: both, in list order.
      {"AAAAAAAAAAAAAAAAAAAAAAAAAA", {"AAAAAAAAAAAAAAAAAAAAAAAAAA", "DDDDDDDDDDDDDDDDDDDDDDDDDD"}},
      // A UUID in other letter case does not match the UUID.
      {"bbbbbbbbbbbbbbbbbbbbbbbbbb", {}},
      {"äRGER", {"EEEEEEEEEEEEEEEEEEEEEEEEEE"}},
      {"", {"FFFFFFFFFFFFFFFFFFFFFFFFFF"}},
      {"Wor", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(UUIDs(VaultsMatchingQuery(vaults, c.query)), c.want) << c.query;

  EXPECT_EQ(UUIDs(VaultsOfType(vaults, "P")), std::vector<std::string>{"AAAAAAAAAAAAAAAAAAAAAAAAAA"});
  EXPECT_EQ(UUIDs(VaultsOfType(vaults, "p")), std::vector<std::string>{});
  EXPECT_EQ(VaultsOfType(vaults, "U").size(), 5u);
}

TEST(DecryptedVaultAttrs, UpdateEncryptAndDecryptAgain) {
  auto key = crypto::NewRandomSymmetricKey();
  ASSERT_TRUE(key);
  DecryptedVault v = NamedVault("V", "Old");
  v.Key = *key;
  v.Attrs.Desc = "d";
  v.Attrs.Color = "red";

  ASSERT_TRUE(v.UpdateAttrsData(ToBytes("{}")));
  EXPECT_EQ(v.Attrs.String(), R"({"uuid":"","name":"","type":"","desc":""})");
  ASSERT_TRUE(v.UpdateAttrsData(ToBytes(R"({"uuid":"V","name":"New <1>","type":"U","desc":"x","avatar":"a"})")));
  EXPECT_FALSE(v.UpdateAttrsData(ToBytes(R"({"name":3})")));
  EXPECT_FALSE(v.UpdateAttrsData(ToBytes("[")));
  EXPECT_EQ(v.Attrs.Name, "New <1>");  // a failed update changes nothing

  v.ContentVersion = 9;
  v.GroupUUIDs = {"G"};
  auto server = v.Encrypt();
  ASSERT_TRUE(server) << server.error().Text();
  ASSERT_TRUE(server->EncAttrs);
  EXPECT_EQ(server->EncAttrs->kid, key->KID());
  EXPECT_EQ(server->ContentVersion, 9u);
  EXPECT_EQ(server->GroupUUIDs, std::vector<std::string>{"G"});
  auto attrs = decryptedAttrsForVault(*server, *key);
  ASSERT_TRUE(attrs) << attrs.error().Text();
  EXPECT_EQ(attrs->String(), R"({"uuid":"V","name":"New \u003c1\u003e","type":"U","desc":"x","avatar":"a"})");

  auto other = crypto::NewRandomSymmetricKey();
  ASSERT_TRUE(other);
  EXPECT_FALSE(decryptedAttrsForVault(*server, *other));
  server->EncAttrs.reset();
  EXPECT_FALSE(decryptedAttrsForVault(*server, *key));
}

}  // namespace
}  // namespace zu::local
