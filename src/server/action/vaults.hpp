#pragma once
// Fetching vaults and decrypting them with the user's keysets.
#include <functional>
#include <string_view>
#include <vector>

#include "crypto/keyset.hpp"
#include "error/error.hpp"
#include "local/vault.hpp"
#include "log/log.hpp"
#include "server/model/session.hpp"

namespace zu::server::action {

// One vault, with its combined access, decrypted.
Result<local::DecryptedVault> GetVault(log::ZULogger& log, model::ZuSession& session, const crypto::KeySets& keysets,
                                       std::string_view vaultUUID);

// Every vault the service lists, decrypted, in the service's order; a vault
// that does not decrypt is left out after a warning. `meanwhile`, when given,
// is called with the encrypted list once it has arrived, on the calling
// thread while other threads unwrap the vault keys: the time to make a
// request of the caller's own on the session's one connection.
Result<std::vector<local::DecryptedVault>> GetAllVaults(
    log::ZULogger& log, model::ZuSession& session, const crypto::KeySets& keysets,
    const std::function<void(const std::vector<model::Vault>&)>& meanwhile = {});

// GetAllVaults on a list already fetched.
std::vector<local::DecryptedVault> DecryptAllVaults(
    log::ZULogger& log, const std::vector<model::Vault>& vaults, const crypto::KeySets& keysets,
    const std::function<void(const std::vector<model::Vault>&)>& meanwhile = {});

// The service's list of vaults as sent, for a caller that decrypts them
// itself and warns (WarnUndecryptable) about each that does not decrypt.
Result<std::vector<model::Vault>> GetEncryptedVaults(log::ZULogger& log, model::ZuSession& session);
void WarnUndecryptable(log::ZULogger& log, const model::Vault& vault);

}  // namespace zu::server::action
