#pragma once
// Documents: the upload of an encrypted file, its download checked against
// the item's integrity hash and decrypted, and the listing of document items.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/keyset.hpp"
#include "error/error.hpp"
#include "local/item.hpp"
#include "local/vault.hpp"
#include "log/log.hpp"
#include "server/model/document.hpp"
#include "server/model/session.hpp"

namespace zu::server::action {

// Told the bytes moved so far and the transfer's total (0 while unknown).
using TransferProgress = std::function<void(uint64_t done, uint64_t total)>;

// Sends the encrypted file bytes as they are; the answer is decrypted.
Result<model::PostFileResponse> Upload(log::ZULogger& log, model::ZuSession& session, std::string encrypted,
                                       const TransferProgress& progress = {});

// The document's file, fetched whole, compared with the item's integrity hash
// and decrypted in place. Nothing of it is returned unless both succeed.
Result<std::string> Download(log::ZULogger& log, model::ZuSession& session, const local::DecryptedVault& vault,
                             const local::DecryptedVaultItem& item, const crypto::KeySets& keysets,
                             const TransferProgress& progress = {});

// The document items among the items the vault query reaches (all readable
// vaults when it is empty), in search order, those in the Trash included.
Result<std::vector<local::DecryptedVaultItem>> GetDocuments(log::ZULogger& log, model::ZuSession& session,
                                                            std::string_view vaultQuery);

// A stored integrity hash or nonce in the unpadded URL-safe alphabet, so
// that one written in the standard alphabet with padding compares too.
std::string NormalizedBase64(std::string_view text);

}  // namespace zu::server::action
