#pragma once
// Vaults as the service sends them: attributes encrypted with the vault key,
// the vault key itself encrypted once per accessor.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.hpp"
#include "crypto/jwk/message.hpp"
#include "error/error.hpp"
#include "json/json.hpp"
#include "server/model/audit_event.hpp"
#include "server/model/vault_access.hpp"

namespace zu::server::model {

struct Vault {
  std::string UUID;
  std::string Type;
  json::Time CreatedAt;
  json::Time UpdatedAt;
  uint32_t AttrVersion = 0;
  uint32_t ContentVersion = 0;  // version of the vault's item set; item writes name it
  std::optional<crypto::jwk::JwkMessage> EncAttrs;
  std::vector<json::Value> ArchivedKeys;  // carried unchanged
  uint32_t ActiveItemCount = 0;
  uint64_t ClientAccess = 0;
  std::vector<std::string> UserUUIDs;
  std::vector<std::string> GroupUUIDs;
  uint32_t AccessorCount = 0;
  std::vector<VaultAccess> Access;
  std::optional<VaultAccess> CombinedAccess;
  std::vector<AuditEvent> Activities;

  static Result<Vault> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

// The plaintext inside a vault's "encAttrs".
struct VaultAttrs {
  std::string UUID;
  std::string Name;
  std::string Type;
  std::string Desc;
  std::string Color;
  std::string Avatar;

  static Result<VaultAttrs> FromValue(const json::Value& v);
  json::Record ToRecord() const;
  zu::Bytes Bytes() const;
  std::string String() const;
};

}  // namespace zu::server::model
