#pragma once
// Vaults decrypted: the vault key unwrapped with one of the user's keysets and
// the attributes decrypted with it; and the selection of vaults.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "crypto/keyset.hpp"
#include "crypto/symmetric_key.hpp"
#include "error/error.hpp"
#include "json/json.hpp"
#include "server/model/vault.hpp"

namespace zu::server::model {
struct User;
}  // namespace zu::server::model

namespace zu::local {

struct DecryptedVault {
  std::string UUID;
  std::string Type;
  json::Time CreatedAt;
  json::Time UpdatedAt;
  uint32_t AttrVersion = 0;
  uint32_t ContentVersion = 0;
  std::vector<json::Value> ArchivedKeys;
  uint32_t ActiveItemCount = 0;
  uint64_t ClientAccess = 0;
  std::vector<std::string> UserUUIDs;
  std::vector<std::string> GroupUUIDs;
  uint32_t AccessorCount = 0;
  std::vector<server::model::VaultAccess> Access;
  std::optional<server::model::VaultAccess> CombinedAccess;
  std::vector<server::model::AuditEvent> Activities;
  server::model::VaultAttrs Attrs;
  crypto::SymmetricKey Key;

  // The server form again, with the attributes freshly encrypted.
  Result<server::model::Vault> Encrypt() const;
  // Replaces the attributes as a whole from VaultAttrs JSON; on an error they
  // stay as they were.
  Status UpdateAttrsData(const zu::Bytes& data);
  // Whether the vault grants reading: the read bit of "combinedAccess" when
  // there is one, else of any entry of "access". The user is not consulted.
  bool AllowsReadAccess(const server::model::User& user) const;
};

// The vault key: unwrapped with the keyset named by "combinedAccess", else by
// the first entry of "access" that names one of the user's keysets.
Result<crypto::SymmetricKey> decryptedKeyForVault(const server::model::Vault& vault, const crypto::KeySets& keysets);
Result<server::model::VaultAttrs> decryptedAttrsForVault(const server::model::Vault& vault,
                                                         const crypto::SymmetricKey& key);

Result<DecryptedVault> DecryptVault(const server::model::Vault& vault, const crypto::KeySets& keysets);

// The vaults of a type code, compared exactly, in input order.
std::vector<DecryptedVault> VaultsOfType(const std::vector<DecryptedVault>& vaults, std::string_view type);
// The vaults whose UUID equals the query exactly or whose name equals it under
// simple case folding, in input order.
std::vector<DecryptedVault> VaultsMatchingQuery(const std::vector<DecryptedVault>& vaults, std::string_view query);

}  // namespace zu::local
