#pragma once
// Vault management: creating and deleting vaults, and giving a user a copy of
// a vault key (an access entry) or taking it away.
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "local/vault.hpp"
#include "log/log.hpp"
#include "server/model/account.hpp"
#include "server/model/session.hpp"
#include "server/model/vault.hpp"
#include "server/model/vault_access.hpp"

namespace zu::server::action {

// The one vault the reference names among decrypted vaults. Several:
// "<n> vaults <matching> <reference quoted>, please reference by UUID";
// none: "vault <reference> not found".
Result<local::DecryptedVault> OneVaultMatching(const std::vector<local::DecryptedVault>& vaults, std::string_view ref,
                                               std::string_view matching = "matching query");

// Encrypts the vault key of the vault the reference names to the user's
// public key and sends the new entry. The user record must carry "pubKey"
// and "vaultAccess". The second form looks the reference up in vaults the
// caller has decrypted already.
Result<model::VaultAccess> AddUserVaultAccess(log::ZULogger& log, model::ZuSession& session, const model::User& user,
                                              std::string_view vaultRef);
Result<model::VaultAccess> AddUserVaultAccess(log::ZULogger& log, model::ZuSession& session, const model::User& user,
                                              const std::vector<local::DecryptedVault>& vaults,
                                              std::string_view vaultRef);
Status addVaultAccess(log::ZULogger& log, model::ZuSession& session, const local::DecryptedVault& vault,
                      const model::VaultAccessRequest& request);

// Removes the user's own entry for the vault the reference names. The user
// record must carry "vaultAccess".
Status RemoveUserVaultAccess(log::ZULogger& log, model::ZuSession& session, const model::User& user,
                             std::string_view vaultRef);
Status RemoveUserVaultAccess(log::ZULogger& log, model::ZuSession& session, const model::User& user,
                             const std::vector<local::DecryptedVault>& vaults, std::string_view vaultRef);

// Sends a new vault; gives its UUID.
Result<std::string> CreateVault(log::ZULogger& log, model::ZuSession& session, const model::Vault& vault);
Status DeleteVault(log::ZULogger& log, model::ZuSession& session, std::string_view vaultUUID);

}  // namespace zu::server::action
