// Provisioning records and the local steps of provisioning: personal vault
// names, the SRP registration, and the hand-over of a prepared vault key.
#include "server/action/provision.hpp"

#include <gtest/gtest.h>

#include "crypto/account_key.hpp"
#include "crypto/srp.hpp"
#include "crypto/symmetric_key.hpp"
#include "json/json.hpp"
#include "server/model/provision.hpp"

namespace zu::server {
namespace {

TEST(TransferVaultName, ApostropheByLastLetterAndWordByAccountType) {
  struct Case {
    const char* first;
    const char* last;
    const char* word;
    const char* want;
  } cases[] = {
      {"Ann", "Jones", "Private", "Ann Jones' Private Vault"},
      {"Ann", "Smith", "Private", "Ann Smith's Private Vault"},
      {"Ann", "JONES", "Private", "Ann JONES's Private Vault"},  // only a lowercase s
      {"Ann", "Jones", "Personal", "Ann Jones' Personal Vault"},
      {"Ann", "", "Private", "Ann 's Private Vault"},
      {"", "Glass", "Personal", " Glass' Personal Vault"},
  };
  // The suffix is a bare apostrophe only when the last name ends in a lowercase s, so "JONES" gets
  // 's. Names are not trimmed, so an empty first or last name leaves its space in place, as in "
  // Glass' Personal Vault".
  for (const auto& c : cases) {
    EXPECT_EQ(action::TransferVaultName(c.first, c.last, c.word), c.want);
  }
  // The description puts the account-type word into a fixed sentence.
  EXPECT_EQ(action::TransferVaultDescription("Personal"), "Your individual vault for all your Personal items.");
  EXPECT_EQ(action::TransferVaultDescription("Private"), "Your individual vault for all your Private items.");
}

TEST(NewAuthRegistration, VerifierOfTheGivenSecretsWithFreshSalt) {
  auto key = crypto::NewAccountKey(crypto::AccountKeyFormat::A3);
  ASSERT_TRUE(key);
  // Two registrations from the same email, password and key must differ only in their fresh salts.
  auto a = action::NewAuthRegistration("PBES2g-HS256", "ann@example.com", "pw", **key);
  auto b = action::NewAuthRegistration("PBES2g-HS256", "ann@example.com", "pw", **key);
  ASSERT_TRUE(a) << a.error().Text();
  ASSERT_TRUE(b);
  EXPECT_EQ(a->Method, "SRPg-4096");
  EXPECT_EQ(a->Alg, "PBES2g-HS256");
  EXPECT_EQ(a->Iterations, 100000u);
  EXPECT_EQ(a->Salt.size(), 22u);
  EXPECT_NE(a->Salt, b->Salt);
  // The verifier is computed again from the returned method, algorithm, iteration count and salt.
  // It must equal V, which is lowercase hex with no leading zero digit.
  crypto::UserAuth auth{a->Method, a->Alg, a->Iterations, a->Salt};
  auto v = crypto::VerifierForEmailPasswordAccountKeyUserAuth("ann@example.com", "pw", **key, auth);
  ASSERT_TRUE(v);
  EXPECT_EQ(a->V, v->ToHex());
  EXPECT_NE(a->V.front(), '0');
  EXPECT_EQ(a->V.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ProvisionRecords, WrittenWithTheirMemberNamesAndOrder) {
  model::UserRegistration u;
  u.Email = "a@example.com";
  u.AccountKeyFormat = "A3";
  // Every member is written, empty ones too, under its capitalised name and in declared order,
  // with NewsletterPrefs as the number 0.
  EXPECT_EQ(json::Write(u.ToRecord()),
            R"({"Email":"a@example.com","FirstName":"","LastName":"","AccountKeyFormat":"A3","AccountKeyUUID":"",)"
            R"("Avatar":"","Language":"","NewsletterPrefs":0,"ExternalGUID":""})");

  // Completion with nothing to hand over still writes both lists.
  model::TransferCompletionRequest done;
  std::string text = json::Write(done.ToRecord());
  // rfind at position 0 only checks that the text starts with this prefix, so members after the
  // empty personal vault uuid are not pinned.
  EXPECT_EQ(text.rfind(R"({"provisionedKeys":{"vaultKeys":[],"groupKeysets":[]},"personalVault":{"uuid":"")", 0), 0u)
      << text;

  model::CreateTransferUserAccess none;
  // A default CreateTransferUserAccess writes no members at all.
  EXPECT_EQ(json::Write(none.ToRecord()), "{}");
}

TEST(TransferableVaultKey, FreeFormKeyReadAsMessage) {
  auto v = json::Parse(R"({"vaultUuid":"v1","vaultKeySN":1,"encryptedBy":"k1","encVaultKey":)"
                       R"({"kid":"k1","enc":"RSA-OAEP","cty":"k7+jwk+json","data":"AAAA","extra":true}})");
  ASSERT_TRUE(v);
  auto k = model::TransferableVaultKey::FromValue(*v);
  ASSERT_TRUE(k) << k.error().Text();
  // EncVaultKeyMsg reads the free-form encVaultKey object as a message and ignores its unknown
  // "extra" member.
  auto m = k->EncVaultKeyMsg();
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(m->kid, "k1");
  EXPECT_EQ(m->enc, "RSA-OAEP");
  EXPECT_EQ(m->data, "AAAA");
  // Written back with the object's members in byte order, unchanged.
  EXPECT_EQ(json::Write(k->ToRecord()),
            R"({"vaultUuid":"v1","vaultKeySN":1,"encryptedBy":"k1","encVaultKey":)"
            R"({"cty":"k7+jwk+json","data":"AAAA","enc":"RSA-OAEP","extra":true,"kid":"k1"}})");

  // encVaultKey must be an object and vaultKeySN must not be negative; breaking either fails
  // FromValue.
  for (const char* bad : {R"({"encVaultKey":"text"})", R"({"encVaultKey":[1]})", R"({"vaultKeySN":-1})"}) {
    auto parsed = json::Parse(bad);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(model::TransferableVaultKey::FromValue(*parsed)) << bad;
  }
}

}  // namespace
}  // namespace zu::server
