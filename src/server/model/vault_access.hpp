#pragma once
// One accessor's (a user's or a group's) access to one vault: its copy of the
// vault key, encrypted to one of its keysets, and its permission bits.
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/jwk/message.hpp"
#include "error/error.hpp"
#include "json/json.hpp"

namespace zu::server::model {

struct VaultAccess {
  std::string VaultUUID;
  std::string AccessorType;  // "user" or "group"
  std::string AccessorUUID;
  uint32_t AccessVersion = 0;
  uint64_t ACL = 0;
  uint32_t LeaseTimeout = 0;
  uint32_t VaultKeySN = 0;
  std::string EncryptedBy;  // key ID of the keyset whose public key encrypted the vault key
  crypto::jwk::JwkMessage EncVaultKey;

  static Result<VaultAccess> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

// The body of an access grant: a list of entries under the all-lower-case
// key "vaultaccess".
struct VaultAccessRequest {
  std::vector<::zu::server::model::VaultAccess> VaultAccess;

  static Result<VaultAccessRequest> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

// The fixed values of the entries clients write.
inline constexpr uint64_t kAclGrantedUser = 0x7FFFFFFF;  // a user given access, a vault's creator
inline constexpr uint64_t kAclOwnersGroup = 2;
inline constexpr uint64_t kAclRecoveryGroup = 1;
inline constexpr uint64_t kAclProvisioned = 0x6007F0;  // provisioned user and provisioning administrator

}  // namespace zu::server::model
