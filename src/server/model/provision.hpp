#pragma once
// The records of provisioning: what an administrator's client prepares for a
// new user, and what it takes back and hands over to the user's own key.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/jwk/message.hpp"
#include "error/error.hpp"
#include "json/json.hpp"
#include "server/model/account.hpp"
#include "server/model/keyset.hpp"
#include "server/model/vault.hpp"
#include "server/model/vault_access.hpp"

namespace zu::server::model {

// Stands where the new user's UUID belongs in a provisioning request, since
// the user has none until the service creates it.
inline constexpr std::string_view kTransferUserPlaceholder = "ANEWLYCREATEDTRANSFERUSER2";

// The new user; member names are the field names, capital initials included.
struct UserRegistration {
  std::string Email;
  std::string FirstName;
  std::string LastName;
  std::string AccountKeyFormat;
  std::string AccountKeyUUID;
  std::string Avatar;
  std::string Language;
  uint8_t NewsletterPrefs = 0;
  std::string ExternalGUID;

  static Result<UserRegistration> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

// A user's SRP registration.
struct AuthRegistration {
  std::string Method;
  std::string Alg;
  uint32_t Iterations = 0;
  std::string Salt;
  std::string V;  // the verifier, lower-case hexadecimal

  static Result<AuthRegistration> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

// The new user's vault access entries and group memberships; each list is
// left out when empty.
struct CreateTransferUserAccess {
  std::vector<VaultAccess> Vaults;
  std::vector<GroupMembership> Groups;

  static Result<CreateTransferUserAccess> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

struct TransferUserRequest {
  UserRegistration User;
  EncryptedKeySet KeySet;  // the new user's keyset, encrypted with the administrator's symmetric key
  AuthRegistration UserAuth;
  model::Vault Vault;  // the new user's personal vault
  CreateTransferUserAccess Access;

  static Result<TransferUserRequest> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

// A vault key prepared for the new user, encrypted to the prepared keyset
// (or, once handed over, to the user's own public key).
struct TransferableVaultKey {
  std::string VaultUUID;
  uint32_t VaultKeySN = 0;
  std::string EncryptedBy;
  json::Value EncVaultKey;  // a free-form object holding an encrypted message

  // The free-form object read as an encrypted message.
  Result<crypto::jwk::JwkMessage> EncVaultKeyMsg() const;

  static Result<TransferableVaultKey> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

struct TransferableGroupKeyset {
  std::string GroupUUID;
  EncryptedKeySet Keyset;

  static Result<TransferableGroupKeyset> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

// What the service holds for a user being provisioned.
struct TransferableKeys {
  EncryptedKeySet Keyset;  // the prepared keyset, as sent when the user was created
  std::vector<TransferableVaultKey> VaultKeys;
  std::vector<TransferableGroupKeyset> GroupKeysets;

  static Result<TransferableKeys> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

// The keys handed over; both lists are always written.
struct TransferCompletionKeys {
  std::vector<TransferableVaultKey> VaultKeys;
  std::vector<TransferableGroupKeyset> GroupKeysets;

  static Result<TransferCompletionKeys> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

struct TransferCompletionRequest {
  TransferCompletionKeys TransferredKeys;  // "provisionedKeys"
  model::Vault PersonalVault;

  static Result<TransferCompletionRequest> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

}  // namespace zu::server::model
