#pragma once
// The details of a document item: where its file is, how it is encrypted and
// the key that signs the item's reference to it.
#include <cstdint>
#include <optional>
#include <string>

#include "crypto/symmetric_key.hpp"
#include "error/error.hpp"
#include "json/json.hpp"

namespace zu::server::model {

struct DocumentAttributes {
  std::string DocumentID;
  std::string Nonce;          // 12-byte AES-GCM nonce, unpadded Base64url
  std::string IntegrityHash;  // SHA-256 of the encrypted bytes, unpadded Base64url
  std::string FileName;
  uint32_t EncryptedSize = 0;
  uint32_t UnencryptedSize = 0;
  crypto::SymmetricKey EncryptionKey;
  std::optional<crypto::SymmetricKey> SigningKey;

  static Result<DocumentAttributes> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

struct DocumentItem {
  DocumentAttributes Attributes;  // "documentAttributes"

  static Result<DocumentItem> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

// The answer to an upload: the file's identifier and the key that signs the
// references of items to it.
struct PostFileResponse {
  std::string FileID;  // "fileId"
  crypto::SymmetricKey SigningKey;

  static Result<PostFileResponse> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

}  // namespace zu::server::model
