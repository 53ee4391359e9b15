#pragma once
// Items as the service stores and sends them: both parts encrypted under the
// vault key, plus the file references that entitle an item to its files.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/jwk/message.hpp"
#include "crypto/symmetric_key.hpp"
#include "error/error.hpp"
#include "json/json.hpp"

namespace zu::server::model {

struct FileReference {
  std::string FileID;
  std::string Signature;

  static Result<FileReference> FromValue(const json::Value& v);
  json::Record ToRecord() const;
  bool operator==(const FileReference&) const = default;
};

// The reference of an item to one of its files: the signature is the
// HMAC-SHA256, keyed with the signing key's raw bytes, of the key's ID, the
// file ID, the item UUID and the item version in decimal, concatenated.
Result<FileReference> FileReferenceForFile(const std::string& fileID, const crypto::SymmetricKey& signingKey,
                                           const std::string& itemUUID, uint32_t itemVersion);

struct VaultItem {
  std::string UUID;
  std::string TemplateUUID;
  uint32_t FaveIndex = 0;
  std::string Scope;
  std::string Trashed;
  json::Time CreatedAt;
  json::Time UpdatedAt;
  std::string ChangerUUID;
  uint32_t ItemVersion = 0;
  std::string EncryptedBy;
  std::vector<FileReference> FileReferences;
  std::optional<crypto::jwk::JwkMessage> EncOverview;
  std::optional<crypto::jwk::JwkMessage> EncDetails;

  static Result<VaultItem> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

// The answer of the item-overview request of a vault.
struct VaultItemsResponse {
  uint32_t ContentVersion = 0;
  std::vector<VaultItem> Items;
  std::vector<std::string> DeletedItemUUIDs;
  bool BatchComplete = false;

  static Result<VaultItemsResponse> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

// Reads the answer text of the item-overview request: the usual shape straight
// into the records, anything else through the general parser and FromValue
// (with the same result, and the errors they word).
Result<VaultItemsResponse> ReadVaultItemsResponse(std::string_view text);

// An item record whose texts are views into text that someone else keeps: the
// answer it was read from, or a VaultItem.
struct VaultItemView {
  std::string_view UUID;
  std::string_view TemplateUUID;
  uint32_t FaveIndex = 0;
  std::string_view Scope;
  std::string_view Trashed;
  json::Time CreatedAt;
  json::Time UpdatedAt;
  std::string_view ChangerUUID;
  uint32_t ItemVersion = 0;
  std::string_view EncryptedBy;
  std::vector<FileReference> FileReferences;
  std::optional<crypto::jwk::JwkMessageView> EncOverview;
  std::optional<crypto::jwk::JwkMessageView> EncDetails;
};

VaultItemView ViewOf(const VaultItem& item);

// The items of an item-overview answer as views, together with the text they
// view. A search reads thousands of records only to decrypt them once and
// keep few; reading them in place spares copying each record's texts.
class VaultItemList {
 public:
  VaultItemList() = default;
  VaultItemList(VaultItemList&&) = default;
  VaultItemList& operator=(VaultItemList&&) = default;
  VaultItemList(const VaultItemList&) = delete;
  VaultItemList& operator=(const VaultItemList&) = delete;

  // Reads an answer's text as ReadVaultItemsResponse does (same acceptance,
  // same errors), keeping the text.
  static Result<VaultItemList> Read(zu::Bytes&& text);
  // The items of records already read.
  static VaultItemList Of(VaultItemsResponse&& records);

  const std::vector<VaultItemView>& Items() const { return items_; }

 private:
  zu::Bytes text_;
  std::unique_ptr<VaultItemsResponse> records_;  // never moves, so views into it stay valid
  std::vector<VaultItemView> items_;
};

// The answer of the single-item request.
struct VaultItemResponse {
  uint32_t ContentVersion = 0;
  VaultItem Item;

  static Result<VaultItemResponse> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

// The answer of an item write: new item versions, or failure codes.
struct UpdateVaultItemsResponse {
  uint32_t ContentVersion = 0;
  std::map<std::string, uint32_t> UpdatedItems;
  std::map<std::string, int64_t> FailedItems;

  std::vector<std::string> FailedUUIDs() const;
  std::vector<std::string> UpdatedUUIDs() const;

  static Result<UpdateVaultItemsResponse> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

}  // namespace zu::server::model
