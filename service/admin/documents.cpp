/*
 * Builds a document item the way a client does. The file content is sealed in place with a fresh
 * symmetric key, the ciphertext is hashed, an optional signing key is made, and the ciphertext is
 * stored through store::AddFile. Only after storing is the file's UUID known, and it becomes
 * DocumentID. The resulting document record is placed under "details" of a JSON item that also
 * carries the title, template, tags and trashed flag.
 */
#include "admin/documents.hpp"

#include "base64/base64.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/sha/sha.hpp"
#include "crypto/symmetric_key.hpp"
#include "server/model/codes.hpp"
#include "server/model/document.hpp"
#include "store/files.hpp"

namespace zu::service::admin {

namespace {

// Swaps only the two characters that differ between the alphabets ('-' becomes '+', '_' becomes
// '/'). Any padding comes from URLEncode unchanged.
std::string StandardBase64(const Bytes& data) {
  std::string text = base64::URLEncode(data);
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  return text;
}

}  // namespace

Result<json::Value> StoreDocument(db::Db& db, const store::User& owner, DocumentSpec spec) {
  if (spec.file_name.empty()) return Fail("a document needs a file name");
  auto key = crypto::NewRandomSymmetricKey();
  if (!key) return std::unexpected(key.error());
  server::model::DocumentAttributes attrs;
  attrs.FileName = spec.file_name;
  // The plaintext size is taken before the content is moved out of spec.
  attrs.UnencryptedSize = static_cast<uint32_t>(spec.content.size());
  std::string sealed = std::move(spec.content);
  // Grows the buffer by kGcmTagSize so SealInPlace has room to append the tag in the same buffer.
  // An n-byte file becomes n + kGcmTagSize bytes.
  sealed.resize(sealed.size() + crypto::kGcmTagSize);
  auto iv = key->SealInPlace(std::span(reinterpret_cast<uint8_t*>(sealed.data()), sealed.size()));
  if (!iv) return std::unexpected(iv.error());
  attrs.Nonce = base64::RawURLEncode(*iv);
  // The hash covers the sealed bytes (ciphertext plus tag), not the plaintext.
  Bytes hash = crypto::sha::Sha256(sealed);
  attrs.IntegrityHash = spec.standard_hash ? StandardBase64(hash) : base64::RawURLEncode(hash);
  attrs.EncryptedSize = static_cast<uint32_t>(sealed.size());
  attrs.EncryptionKey = std::move(*key);
  if (!spec.unsigned_file) {
    auto signing = crypto::NewRandomSymmetricKey();
    if (!signing) return std::unexpected(signing.error());
    attrs.SigningKey = std::move(*signing);
  }
  // With unsigned_file set, SigningKey stays empty and AddFile receives an empty string.
  auto file = store::AddFile(db, owner.account_id, owner.id, sealed,
                             attrs.SigningKey ? attrs.SigningKey->ToJSON() : std::string());
  if (!file) return std::unexpected(file.error());
  attrs.DocumentID = file->uuid;

  server::model::DocumentItem document{std::move(attrs)};
  json::Value item = json::Value::object();
  item["title"] = spec.title.empty() ? spec.file_name : spec.title;
  item["templateUuid"] = std::string(server::model::kDocumentTemplateUUID);
  if (!spec.tags.empty()) item["tags"] = spec.tags;
  item["trashed"] = spec.trashed;
  // Goes through text to turn the record into a json::Value. A parse failure is returned as the
  // error.
  auto details = json::Parse(json::Write(document.ToRecord()));
  if (!details) return std::unexpected(details.error());
  item["details"] = std::move(*details);
  return item;
}

}  // namespace zu::service::admin
