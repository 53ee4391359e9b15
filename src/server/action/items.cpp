#include "server/action/items.hpp"

#include "common/quote.hpp"
#include "server/action/account.hpp"
#include "server/action/request.hpp"
#include "server/action/vaults.hpp"
#include "server/model/codes.hpp"

namespace zu::server::action {

Result<model::VaultItemsResponse> GetItemsInVault(log::ZULogger& log, model::ZuSession& session,
                                                  std::string_view vaultUUID) {
  if (vaultUUID == model::kAllVaultsUUID) return GetAllVaultItems(log, session);
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  return requestRecord<model::VaultItemsResponse>(log, session, transport::Method::kGet, u->Overviews(vaultUUID));
}

Result<model::VaultItemsResponse> GetAllVaultItems(log::ZULogger& log, model::ZuSession& session) {
  auto overview = GetAccountOverview(log, session);
  if (!overview) return std::unexpected(std::move(overview.error()));
  model::VaultItemsResponse all;
  if (!overview->Vaults) return all;
  for (const auto& vault : *overview->Vaults) {
    // The pseudo-vault is not fetched again from within itself.
    if (vault.UUID == model::kAllVaultsUUID) continue;
    auto items = GetItemsInVault(log, session, vault.UUID);
    if (!items) return std::unexpected(std::move(items.error()));
    all.Items.insert(all.Items.end(), std::make_move_iterator(items->Items.begin()),
                     std::make_move_iterator(items->Items.end()));
  }
  return all;
}

Result<std::vector<local::DecryptedVaultItem>> listMatchingItemsInVault(log::ZULogger& log, model::ZuSession& session,
                                                                        const local::DecryptedVault& vault,
                                                                        std::string_view itemQuery) {
  auto items = GetItemsInVault(log, session, vault.UUID);
  if (!items) return std::unexpected(std::move(items.error()));
  std::vector<local::DecryptedVaultItem> kept;
  for (const auto& item : items->Items) {
    auto d = local::DecryptVaultItem(item, vault);
    // One item that does not decrypt fails the whole search: no partial results.
    if (!d) return std::unexpected(std::move(d.error()));
    if (itemQuery.empty() || d->UUID == itemQuery || d->Match(itemQuery)) kept.push_back(std::move(*d));
  }
  return kept;
}

Result<std::vector<local::DecryptedVaultItem>> listMatchingItemsInAllVaults(log::ZULogger& log,
                                                                            model::ZuSession& session,
                                                                            std::string_view itemQuery,
                                                                            const crypto::KeySets& keysets) {
  auto vaults = GetAllVaults(log, session, keysets);
  if (!vaults) return std::unexpected(std::move(vaults.error()));
  auto me = GetSignedInUser(log, session);
  if (!me) return std::unexpected(std::move(me.error()));
  std::vector<local::DecryptedVaultItem> found;
  for (const auto& vault : *vaults) {
    if (!vault.AllowsReadAccess(*me)) continue;
    auto items = listMatchingItemsInVault(log, session, vault, itemQuery);
    if (!items) return std::unexpected(std::move(items.error()));
    found.insert(found.end(), std::make_move_iterator(items->begin()), std::make_move_iterator(items->end()));
  }
  if (found.empty()) return Fail("item " + std::string(itemQuery) + " not found");
  return found;
}

Result<std::vector<local::DecryptedVaultItem>> ListMatchingItemsInVault(log::ZULogger& log, model::ZuSession& session,
                                                                        std::string_view itemQuery,
                                                                        std::string_view vaultQuery,
                                                                        const crypto::KeySets& keysets) {
  if (vaultQuery.empty()) return listMatchingItemsInAllVaults(log, session, itemQuery, keysets);
  auto vaults = GetAllVaults(log, session, keysets);
  if (!vaults) return std::unexpected(std::move(vaults.error()));
  auto me = GetSignedInUser(log, session);
  if (!me) return std::unexpected(std::move(me.error()));
  auto matching = local::VaultsMatchingQuery(*vaults, vaultQuery);
  if (matching.empty()) return Fail("vault " + std::string(vaultQuery) + " not found");
  if (matching.size() > 1) {
    return Fail(std::to_string(matching.size()) + " vaults found with query " + Quote(vaultQuery) +
                ", please reference by UUID");
  }
  const auto& vault = matching.front();
  if (!vault.AllowsReadAccess(*me)) return Fail("User does not have read access to vault " + vault.Attrs.Name);
  auto items = listMatchingItemsInVault(log, session, vault, itemQuery);
  if (!items) return std::unexpected(std::move(items.error()));
  if (items->empty()) return Fail("item with query " + Quote(itemQuery) + " not found");
  return items;
}

Result<local::DecryptedVaultItem> GetItemFromVault(log::ZULogger& log, model::ZuSession& session,
                                                   const local::DecryptedVault& vault, std::string_view itemUUID) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  auto answer =
      requestRecord<model::VaultItemResponse>(log, session, transport::Method::kGet, u->Item(vault.UUID, itemUUID));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return local::DecryptVaultItem(answer->Item, vault);
}

Result<local::DecryptedVaultItem> GetItemDetails(log::ZULogger& log, model::ZuSession& session,
                                                 const local::DecryptedVaultItem& item,
                                                 const crypto::KeySets& keysets) {
  auto vault = GetVault(log, session, keysets, item.VaultUUID);
  if (!vault) return std::unexpected(std::move(vault.error()));
  return GetItemFromVault(log, session, *vault, item.UUID);
}

Result<model::UpdateVaultItemsResponse> UpdateVaultItem(log::ZULogger& log, model::ZuSession& session,
                                                        const local::DecryptedVault& vault,
                                                        local::DecryptedVaultItem item) {
  item.UpdatedAt = model::Now();
  auto encrypted = item.Encrypt(vault.Key);
  if (!encrypted) return std::unexpected(std::move(encrypted.error()));
  json::Record list = json::Record::array();
  list.push_back(encrypted->ToRecord());
  auto body = encryptRequestBody(session, list);
  if (!body) return std::unexpected(std::move(body.error()));
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  return requestRecord<model::UpdateVaultItemsResponse>(
      log, session, transport::Method::kPatch, u->UpdateVaultItems(vault.UUID, vault.ContentVersion), std::move(*body));
}

}  // namespace zu::server::action
