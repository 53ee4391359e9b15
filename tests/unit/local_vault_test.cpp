/*
 * Tests how vaults are selected by query or type, and how vault keys and attributes are decrypted.
 * NamedVault builds plaintext vaults for the selection cases. VaultKeyTest creates key sets once
 * per suite, two held by the user and one stranger. Its Entry helper wraps a vault key to one key
 * set, so the KID of the key that decryptedKeyForVault returns shows which access entry it used.
 * The last tests run the whole path through DecryptVault, which unwraps the key and then the
 * attributes.
 */
#include <gtest/gtest.h>

#include "crypto/keyset.hpp"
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

// A vault is returned when the query equals its UUID exactly or equals its name under case
// folding. Results keep list order, prefixes never match, and an empty query matches the vault
// with an empty name.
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

  // Types are compared exactly. The default type "U" applies to the five vaults not given "P".
  EXPECT_EQ(UUIDs(VaultsOfType(vaults, "P")), std::vector<std::string>{"AAAAAAAAAAAAAAAAAAAAAAAAAA"});
  EXPECT_EQ(UUIDs(VaultsOfType(vaults, "p")), std::vector<std::string>{});
  EXPECT_EQ(VaultsOfType(vaults, "U").size(), 5u);
}

// UpdateAttrsData replaces the attributes rather than merging them: "{}" drops the earlier name,
// desc and color. uuid, name, type and desc are always written, and avatar only when set. A wrong
// type or bad JSON leaves the attributes as they were.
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
  // Encrypt uses the vault's own key and carries ContentVersion and GroupUUIDs over to the server
  // vault.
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
  // Decrypting fails under a different key and when the encrypted attributes are missing.
  EXPECT_FALSE(decryptedAttrsForVault(*server, *other));
  server->EncAttrs.reset();
  EXPECT_FALSE(decryptedAttrsForVault(*server, *key));
}

}  // namespace
}  // namespace zu::local

namespace zu::local {
namespace {

using server::model::Vault;
using server::model::VaultAccess;

// Three keysets of the user and one the user does not hold; vault keys are
// wrapped per entry, so the key that comes out tells which entry was used.
class VaultKeyTest : public ::testing::Test {
 protected:
  // Loop indices 0 and 1 go to held_, index 2 to stranger_. The sets are shared by all tests in
  // the suite and cleared in TearDownTestSuite.
  static void SetUpTestSuite() {
    for (int i = 0; i < 3; ++i) {
      auto ks = crypto::NewRandomKeySet();
      ASSERT_TRUE(ks);
      (i < 2 ? held_ : stranger_).push_back(std::move(*ks));
    }
  }
  static void TearDownTestSuite() {
    held_.clear();
    stranger_.clear();
  }

  static crypto::SymmetricKey NewKey() {
    auto k = crypto::NewRandomSymmetricKey();
    EXPECT_TRUE(k);
    return *k;
  }

  // Encrypts the vault key's bytes with the key set's key pair and records that set's KID as
  // EncryptedBy. ACL defaults to 0x20 and the type to "user".
  static VaultAccess Entry(const crypto::KeySet& to, const crypto::SymmetricKey& vaultKey, uint64_t acl = 0x20,
                           std::string type = "user") {
    VaultAccess a;
    a.VaultUUID = "VAULT";
    a.AccessorType = std::move(type);
    a.ACL = acl;
    a.EncryptedBy = to.KID;
    auto m = to.KeyPair.Encrypt(vaultKey.Bytes());
    EXPECT_TRUE(m);
    a.EncVaultKey = *m;
    return a;
  }

  static crypto::KeySets held_;
  static crypto::KeySets stranger_;
};

crypto::KeySets VaultKeyTest::held_;
crypto::KeySets VaultKeyTest::stranger_;

// The combined access entry is used when the user holds its key set; otherwise the first held
// entry of the access list is used. Group entries and an ACL of 0 are chosen the same way as user
// entries.
TEST_F(VaultKeyTest, CombinedAccessFirstThenTheAccessListInOrder) {
  const auto k1 = NewKey(), k2 = NewKey(), k3 = NewKey();
  const auto& a = held_[0];
  const auto& b = held_[1];
  const auto& x = stranger_[0];
  struct Case {
    const char* name;
    std::optional<VaultAccess> combined;
    std::vector<VaultAccess> access;
    // An empty KID means that no entry is usable, so an error naming the vault UUID is expected.
    std::string wantKID;  // empty: no usable entry
  } cases[] = {
      {"combined access held", Entry(a, k1), {Entry(b, k2)}, k1.KID()},
      {"combined access not held, access list", Entry(x, k1), {Entry(x, k3), Entry(b, k2)}, k2.KID()},
      {"first held entry of the list", std::nullopt, {Entry(a, k1), Entry(b, k2)}, k1.KID()},
      {"group entries count alike", std::nullopt, {Entry(x, k3, 0x20, "group"), Entry(b, k2, 0, "group")}, k2.KID()},
      {"nothing held", Entry(x, k1), {Entry(x, k2)}, ""},
      {"no entries at all", std::nullopt, {}, ""},
  };
  for (const auto& c : cases) {
    Vault v;
    v.UUID = "VAULTUUID";
    v.CombinedAccess = c.combined;
    v.Access = c.access;
    auto key = decryptedKeyForVault(v, held_);
    if (c.wantKID.empty()) {
      ASSERT_FALSE(key) << c.name;
      EXPECT_EQ(key.error().Message(), "Unable to decrypt vault with UUID VAULTUUID") << c.name;
    } else {
      ASSERT_TRUE(key) << c.name << ": " << key.error().Text();
      EXPECT_EQ(key->KID(), c.wantKID) << c.name;
    }
  }
}

// The combined entry claims held_[0] but its ciphertext is wrapped to held_[1]. The entry is
// chosen by its EncryptedBy, the unwrap fails with a KID mismatch, and the held list entry is
// never tried.
TEST_F(VaultKeyTest, AFailedUnwrapIsNotRetriedWithAnotherEntry) {
  const auto k1 = NewKey(), k2 = NewKey();
  Vault v;
  v.UUID = "V";
  v.CombinedAccess = Entry(held_[0], k1);
  // Only the ciphertext is swapped, so EncryptedBy still names held_[0].
  v.CombinedAccess->EncVaultKey = Entry(held_[1], k1).EncVaultKey;  // wrapped to the wrong key pair
  v.Access = {Entry(held_[1], k2)};
  auto key = decryptedKeyForVault(v, held_);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Message(), "Attempting to decrypt message with KID " + held_[1].KID + " using KID " +
                                       held_[0].KID + ". Client used wrong Key.");
}

// DecryptVault unwraps the key from the single access entry, then decrypts the attributes with it
// and copies ContentVersion and Access across. Attributes encrypted under any other key make the
// whole call fail.
TEST_F(VaultKeyTest, DecryptVaultUnwrapsTheKeyAndTheAttributes) {
  const auto k = NewKey();
  Vault v;
  v.UUID = "V";
  v.Type = "P";
  v.ContentVersion = 4;
  v.Access = {Entry(held_[1], k)};
  server::model::VaultAttrs attrs;
  attrs.UUID = "V";
  attrs.Name = "Private";
  v.EncAttrs = *k.Encrypt(attrs.Bytes());
  auto d = DecryptVault(v, held_);
  ASSERT_TRUE(d) << d.error().Text();
  EXPECT_EQ(d->Attrs.Name, "Private");
  EXPECT_EQ(d->Key, k);
  EXPECT_EQ(d->ContentVersion, 4u);
  EXPECT_EQ(d->Access.size(), 1u);

  v.EncAttrs = *NewKey().Encrypt(attrs.Bytes());
  EXPECT_FALSE(DecryptVault(v, held_));
}

}  // namespace
}  // namespace zu::local
