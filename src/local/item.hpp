#pragma once
// Items decrypted: the overview and the details as generic JSON objects, so
// that members this program does not interpret survive decrypt and encrypt.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.hpp"
#include "crypto/jwk/message.hpp"
#include "crypto/symmetric_key.hpp"
#include "error/error.hpp"
#include "json/json.hpp"
#include "server/model/item.hpp"
#include "server/model/zu_item.hpp"

namespace zu::local {

struct DecryptedVault;

struct DecryptedItemURL {
  std::string L;  // label
  std::string U;  // address

  static Result<DecryptedItemURL> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

// An item's custom icon, a file kept by the service.
struct DecryptedVaultItemIconsDetails {
  std::string FileID;
  std::string Nonce;
  crypto::SymmetricKey EncryptionKey;
  std::optional<crypto::SymmetricKey> SigningKey;

  static Result<DecryptedVaultItemIconsDetails> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

struct DecryptedVaultItemIcons {
  std::optional<DecryptedVaultItemIconsDetails> Details;

  static Result<DecryptedVaultItemIcons> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

// The typed reading of an item's overview object.
struct DecryptedVaultItemOverview {
  std::string Title;
  std::optional<DecryptedVaultItemIcons> Icons;
  std::string Ainfo;
  std::string URL;
  std::vector<DecryptedItemURL> URLs;
  std::vector<std::string> Tags;
  std::string Scope;
  double PS = 0;
  std::string K7UserUUID;

  static Result<DecryptedVaultItemOverview> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

struct DecryptedVaultItem {
  std::string UUID;
  std::string TemplateUUID;
  uint32_t FaveIndex = 0;
  std::string Scope;
  std::string Trashed;
  json::Time CreatedAt;
  json::Time UpdatedAt;
  std::string ChangerUUID;
  uint32_t ItemVersion = 0;
  std::string VaultUUID;
  json::Value Details = nullptr;   // a generic object, or null: no details
  json::Value Overview = nullptr;  // a generic object, or null: no overview

  // Encrypts both parts with the vault key and recomputes the file references.
  Result<server::model::VaultItem> Encrypt(const crypto::SymmetricKey& key) const;
  // (overview message, details message).
  Result<std::pair<crypto::jwk::JwkMessage, crypto::jwk::JwkMessage>> encryptedOverviewAndDetails(
      const crypto::SymmetricKey& key) const;

  // Stores the members of a JSON object into the overview.
  Status SetOverviewData(const zu::Bytes& data);
  // The same for the details, given as JSON or as Base64url of JSON; JSON null
  // leaves the item without details.
  Status SetDetailsData(const zu::Bytes& data);

  Result<DecryptedVaultItemOverview> StrongOverview() const;
  // Whether the item matches a query by title, ainfo@title or the registrable
  // domain of one of its "URLs" addresses.
  bool Match(std::string_view query) const;
  // The details read as the item format of the command line.
  Result<server::model::CustomItem> ToZuItem() const;

  // The item's compact JSON, as the item commands print it.
  void AppendJson(std::string& out) const;
  std::string String() const;
};

// A new item whose "createdAt" and "updatedAt" are now (local time).
DecryptedVaultItem NewDecryptedVaultItem(std::string itemUUID, std::string vaultUUID, std::string templateUUID);

Result<std::pair<json::Value, json::Value>> decryptItemOverviewAndDetails(const server::model::VaultItem& item,
                                                                          const crypto::SymmetricKey& key);
Result<std::pair<json::Value, json::Value>> decryptItemOverviewAndDetails(const server::model::VaultItemView& item,
                                                                          const crypto::SymmetricKey& key);
Result<DecryptedVaultItem> DecryptVaultItem(const server::model::VaultItem& item, const DecryptedVault& vault);
// The same from an item read in place.
Result<DecryptedVaultItem> DecryptVaultItem(const server::model::VaultItemView& item, const DecryptedVault& vault);

// The references of an item to its icon and, for a document, to its file.
Result<std::vector<server::model::FileReference>> FileReferencesForItem(const DecryptedVaultItem& item);

}  // namespace zu::local
