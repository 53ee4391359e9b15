#include "server/action/vaults.hpp"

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

Result<std::vector<local::DecryptedVault>> GetAllVaults(log::ZULogger& log, model::ZuSession& session,
                                                        const crypto::KeySets& keysets) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  auto answer = requestJson(log, session, transport::Method::kGet, u->GetVaults());
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto vaults = model::ReadList<model::Vault>(*answer, "list of Vault");
  if (!vaults) return std::unexpected(std::move(vaults.error()));
  std::vector<local::DecryptedVault> out;
  out.reserve(vaults->size());
  for (const auto& vault : *vaults) {
    auto decrypted = local::DecryptVault(vault, keysets);
    if (!decrypted) {
      log.LogWarn("Unable to decrypt vault with uuid " + vault.UUID);
      continue;
    }
    out.push_back(std::move(*decrypted));
  }
  return out;
}

}  // namespace zu::server::action
