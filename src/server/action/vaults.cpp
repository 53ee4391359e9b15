/*
 * Fetches vaults from the service over the session and decrypts them with the caller's keysets.
 * GetVault asks for one vault with its combined access and decrypts it. GetAllVaults fetches the
 * list through GetEncryptedVaults and hands it to DecryptAllVaults, which spreads the decryption
 * over threads and then drops each failure after a WarnUndecryptable warning. Each fetch first
 * builds the session's URL set, and any failure of that or of the request is passed back
 * unchanged.
 */
#include "server/action/vaults.hpp"

#include <optional>
#include <thread>

#include "server/action/request.hpp"
#include "server/model/json_fields.hpp"

namespace zu::server::action {

Result<local::DecryptedVault> GetVault(log::ZULogger& log, model::ZuSession& session, const crypto::KeySets& keysets,
                                       std::string_view vaultUUID) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  auto vault =
      requestRecord<model::Vault>(log, session, transport::Method::kGet, u->GetVault(vaultUUID, "combined-access"));
  if (!vault) return std::unexpected(std::move(vault.error()));
  return local::DecryptVault(*vault, keysets);
}

Result<std::vector<model::Vault>> GetEncryptedVaults(log::ZULogger& log, model::ZuSession& session) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  auto answer = requestJson(log, session, transport::Method::kGet, u->GetVaults());
  if (!answer) return std::unexpected(std::move(answer.error()));
  return model::ReadList<model::Vault>(*answer, "list of Vault");
}

void WarnUndecryptable(log::ZULogger& log, const model::Vault& vault) {
  log.LogWarn("Unable to decrypt vault with uuid " + vault.UUID);
}

Result<std::vector<local::DecryptedVault>> GetAllVaults(
    log::ZULogger& log, model::ZuSession& session, const crypto::KeySets& keysets,
    const std::function<void(const std::vector<model::Vault>&)>& meanwhile) {
  auto vaults = GetEncryptedVaults(log, session);
  if (!vaults) return std::unexpected(std::move(vaults.error()));
  return DecryptAllVaults(log, *vaults, keysets, meanwhile);
}

std::vector<local::DecryptedVault> DecryptAllVaults(
    log::ZULogger& log, const std::vector<model::Vault>& vaults, const crypto::KeySets& keysets,
    const std::function<void(const std::vector<model::Vault>&)>& meanwhile) {
  // Each vault key is an RSA unwrap, the costly part; a second thread takes
  // half of them. The results are kept, warned about and returned in order.
  std::vector<std::optional<Result<local::DecryptedVault>>> decrypted(vaults.size());
  // Each thread writes only the slots of its own half-open range, so the shared vector needs no
  // lock. The ranges [0, half) and [half, size) together fill every slot before any is read.
  auto decryptRange = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) decrypted[i].emplace(local::DecryptVault(vaults[i], keysets));
  };
  // For 5 vaults half is 2: the other thread takes indices 2 to 4, and the first range takes 0 and
  // 1.
  const size_t half = vaults.size() / 2;
  if (meanwhile) {
    // The calling thread mostly waits for its answer, so two others unwrap.
    std::thread second(decryptRange, half, vaults.size());
    std::thread first(decryptRange, 0, half);
    meanwhile(vaults);
    first.join();
    second.join();
  } else if (vaults.size() >= 4) {
    std::thread helper(decryptRange, half, vaults.size());
    decryptRange(0, half);
    helper.join();
  } else {
    decryptRange(0, vaults.size());
  }
  std::vector<local::DecryptedVault> out;
  out.reserve(vaults.size());
  for (size_t i = 0; i < vaults.size(); ++i) {
    // Every slot is engaged after the joins, so this tests the Result inside. A failed vault is
    // warned about and skipped, and the others keep their order.
    if (!*decrypted[i]) {
      WarnUndecryptable(log, vaults[i]);
      continue;
    }
    out.push_back(std::move(**decrypted[i]));
  }
  return out;
}

}  // namespace zu::server::action
