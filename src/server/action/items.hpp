#pragma once
// Fetching items, searching vaults for items that match a query, and writing
// an item back.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/keyset.hpp"
#include "error/error.hpp"
#include "local/item.hpp"
#include "local/vault.hpp"
#include "log/log.hpp"
#include "server/model/item.hpp"
#include "server/model/session.hpp"

namespace zu::server::action {

// The item overviews of one vault; the all-vaults UUID gathers every vault's.
Result<model::VaultItemsResponse> GetItemsInVault(log::ZULogger& log, model::ZuSession& session,
                                                  std::string_view vaultUUID);
// The items of every vault the account overview lists, in its order.
Result<model::VaultItemsResponse> GetAllVaultItems(log::ZULogger& log, model::ZuSession& session);

// The items of one vault that match the query (all of them for an empty
// query), in the service's order. An item that does not decrypt fails the search.
Result<std::vector<local::DecryptedVaultItem>> listMatchingItemsInVault(log::ZULogger& log, model::ZuSession& session,
                                                                        const local::DecryptedVault& vault,
                                                                        std::string_view itemQuery);
// The same over every vault that allows reading; finding nothing is an error.
Result<std::vector<local::DecryptedVaultItem>> listMatchingItemsInAllVaults(log::ZULogger& log,
                                                                            model::ZuSession& session,
                                                                            std::string_view itemQuery,
                                                                            const crypto::KeySets& keysets);
// Receives the items of a search one at a time, in the service's order.
using ItemSink = std::function<void(local::DecryptedVaultItem&&)>;

// The search of the item commands: in the one vault the vault query names, or
// in all readable vaults when it is empty.
Result<std::vector<local::DecryptedVaultItem>> ListMatchingItemsInVault(log::ZULogger& log, model::ZuSession& session,
                                                                        std::string_view itemQuery,
                                                                        std::string_view vaultQuery,
                                                                        const crypto::KeySets& keysets);
// The same search handing each match to `sink` as soon as it is decrypted, so
// a long list is never held whole. On an error the sink has been given part
// of the matches, which the caller must drop.
Status ForEachMatchingItemInVault(log::ZULogger& log, model::ZuSession& session, std::string_view itemQuery,
                                  std::string_view vaultQuery, const crypto::KeySets& keysets, const ItemSink& sink);

// One item in full, details included.
Result<local::DecryptedVaultItem> GetItemFromVault(log::ZULogger& log, model::ZuSession& session,
                                                   const local::DecryptedVault& vault, std::string_view itemUUID);
// The full item of a search result, its vault fetched again.
Result<local::DecryptedVaultItem> GetItemDetails(log::ZULogger& log, model::ZuSession& session,
                                                 const local::DecryptedVaultItem& item, const crypto::KeySets& keysets);

// Writes the item (its "updatedAt" set to now) at the vault's content version.
// Nothing is sent unless the whole item encrypted.
Result<model::UpdateVaultItemsResponse> UpdateVaultItem(log::ZULogger& log, model::ZuSession& session,
                                                        const local::DecryptedVault& vault,
                                                        local::DecryptedVaultItem item);

// Creates an item of the category in the vault: a new UUID, the details (JSON,
// or Base64url of JSON, that must hold an object) and the overview (a JSON
// object), written as UpdateVaultItem writes but with both times left as
// made. Nothing is sent unless the whole item was built and encrypted.
Result<model::UpdateVaultItemsResponse> CreateVaultItem(log::ZULogger& log, model::ZuSession& session,
                                                        const local::DecryptedVault& vault,
                                                        std::string_view templateUUID, const Bytes& overview,
                                                        const Bytes& details);

}  // namespace zu::server::action
