/*
 * Grants and removes a user's access to a vault, and creates or deletes vaults, within a session.
 * A vault is named by a reference that must match exactly one decrypted vault. The overloads
 * without a vault list first fetch the keysets and every vault; those taking a list let a caller
 * reuse one fetch across several calls. Granting encrypts the vault key to the user's public key
 * and sends the entry with PATCH; removal sends a DELETE naming both vault and user.
 */
#include "server/action/vault_access.hpp"

#include "common/quote.hpp"
#include "server/action/keysets.hpp"
#include "server/action/request.hpp"
#include "server/action/vaults.hpp"

namespace zu::server::action {

namespace {

// The keysets come first because the vaults are decrypted with all of them.
Result<std::vector<local::DecryptedVault>> AllVaults(log::ZULogger& log, model::ZuSession& session) {
  auto keysets = GetKeySets(log, session);
  if (!keysets) return std::unexpected(std::move(keysets.error()));
  return GetAllVaults(log, session, keysets->all);
}

}  // namespace

Result<local::DecryptedVault> OneVaultMatching(const std::vector<local::DecryptedVault>& vaults, std::string_view ref,
                                               std::string_view matching) {
  auto matches = local::VaultsMatchingQuery(vaults, ref);
  // Two or more matches fail with their count at the start of the message, asking for a UUID; zero
  // matches fail as not found.
  if (matches.size() > 1) {
    return Fail(std::to_string(matches.size()) + " vaults " + std::string(matching) + " " + Quote(ref) +
                ", please reference by UUID");
  }
  if (matches.empty()) return Fail("vault " + std::string(ref) + " not found");
  return std::move(matches.front());
}

Result<model::VaultAccess> AddUserVaultAccess(log::ZULogger& log, model::ZuSession& session, const model::User& user,
                                              std::string_view vaultRef) {
  auto vaults = AllVaults(log, session);
  if (!vaults) return std::unexpected(std::move(vaults.error()));
  return AddUserVaultAccess(log, session, user, *vaults, vaultRef);
}

Result<model::VaultAccess> AddUserVaultAccess(log::ZULogger& log, model::ZuSession& session, const model::User& user,
                                              const std::vector<local::DecryptedVault>& vaults,
                                              std::string_view vaultRef) {
  auto vault = OneVaultMatching(vaults, vaultRef);
  if (!vault) return std::unexpected(std::move(vault.error()));
  // Checked against the user record as given, before any encryption or request.
  if (user.HasAccessToVault(vault->UUID)) {
    return Fail(user.Email + " already has access to vault " + vault->UUID);
  }
  auto key = user.PubKey.Key();
  if (!key) return std::unexpected(std::move(key.error()));
  // The vault key is encrypted to the user's public key, and the log line names that key by its
  // fingerprint.
  auto encrypted = key->Encrypt(vault->Key.Bytes());
  if (!encrypted) return std::unexpected(std::move(encrypted.error()));
  log.LogInfo("Vault " + vault->UUID + " encrypted to " + user.UUID + " using " + key->Fingerprint().Legible);

  model::VaultAccess entry;
  entry.VaultUUID = vault->UUID;
  entry.AccessorType = "user";
  entry.AccessorUUID = user.UUID;
  entry.ACL = model::kAclGrantedUser;
  // The entry grants user access with lease timeout 0 and vault key serial 1, and records the ID
  // of the key it was encrypted to.
  entry.LeaseTimeout = 0;
  entry.VaultKeySN = 1;
  entry.EncryptedBy = key->KID;
  entry.EncVaultKey = std::move(*encrypted);
  if (auto s = addVaultAccess(log, session, *vault, model::VaultAccessRequest{{entry}}); !s) {
    return std::unexpected(std::move(s.error()));
  }
  // The entry returned is the one that was sent, not one read back from the service.
  return entry;
}

Status addVaultAccess(log::ZULogger& log, model::ZuSession& session, const local::DecryptedVault& vault,
                      const model::VaultAccessRequest& request) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  return sendRecord(log, session, transport::Method::kPatch, u->AddUserVaultAccess(vault.UUID), request.ToRecord());
}

Status RemoveUserVaultAccess(log::ZULogger& log, model::ZuSession& session, const model::User& user,
                             std::string_view vaultRef) {
  auto vaults = AllVaults(log, session);
  if (!vaults) return std::unexpected(std::move(vaults.error()));
  return RemoveUserVaultAccess(log, session, user, *vaults, vaultRef);
}

Status RemoveUserVaultAccess(log::ZULogger& log, model::ZuSession& session, const model::User& user,
                             const std::vector<local::DecryptedVault>& vaults, std::string_view vaultRef) {
  auto vault = OneVaultMatching(vaults, vaultRef);
  if (!vault) return std::unexpected(std::move(vault.error()));
  if (!user.HasAccessToVault(vault->UUID)) {
    // The message names the vault by the reference as given, not by its UUID.
    return Fail(user.Email + " does not have access to vault " + std::string(vaultRef));
  }
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  return requestNoRecord(log, session, transport::Method::kDelete, u->RemoveUserVaultAccess(vault->UUID, user.UUID));
}

Result<std::string> CreateVault(log::ZULogger& log, model::ZuSession& session, const model::Vault& vault) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  if (auto s = sendRecord(log, session, transport::Method::kPost, u->PostVault(), vault.ToRecord()); !s) {
    return std::unexpected(std::move(s.error()));
  }
  // The UUID returned is the one in the vault record, not one taken from the service's answer.
  return vault.UUID;
}

Status DeleteVault(log::ZULogger& log, model::ZuSession& session, std::string_view vaultUUID) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  return requestNoRecord(log, session, transport::Method::kDelete, u->DeleteVault(vaultUUID));
}

}  // namespace zu::server::action
