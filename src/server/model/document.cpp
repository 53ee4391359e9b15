/*
 * Reads and writes the records that describe an uploaded document and the server's answer to an
 * upload, converting between json::Value input and json::Record output. Each FromValue checks the
 * value's kind, then reads members through the shared readers and reports the first error in
 * listed order. Each ToRecord writes the same member names back. DocumentItem nests
 * DocumentAttributes, which nests symmetric key records read and written through their own
 * FromValue and ToRecord.
 */
#include "server/model/document.hpp"

#include "server/model/json_fields.hpp"

namespace zu::server::model {

Result<DocumentAttributes> DocumentAttributes::FromValue(const json::Value& v) {
  DocumentAttributes a;
  // A null value reads as a default record, so an absent or null attributes member leaves every
  // text empty and every size zero.
  if (v.is_null()) return a;
  if (!v.is_object()) return std::unexpected(KindError(v, "DocumentAttributes"));
  auto s = FirstError({
      json::Get(v, "documentId", a.DocumentID),
      json::Get(v, "nonce", a.Nonce),
      json::Get(v, "integrityHash", a.IntegrityHash),
      json::Get(v, "fileName", a.FileName),
      GetU32(v, "encryptedSize", a.EncryptedSize),
      GetU32(v, "unencryptedSize", a.UnencryptedSize),
      GetRecord(v, "encryptionKey", a.EncryptionKey),
      GetOptional(v, "signingKey", a.SigningKey),
  });
  if (!s) return std::unexpected(s.error());
  return a;
}

json::Record DocumentAttributes::ToRecord() const {
  json::Record r;
  r["documentId"] = DocumentID;
  r["nonce"] = Nonce;
  r["integrityHash"] = IntegrityHash;
  r["fileName"] = FileName;
  r["encryptedSize"] = EncryptedSize;
  r["unencryptedSize"] = UnencryptedSize;
  r["encryptionKey"] = EncryptionKey.ToRecord();
  // The signing key is written only when present, so a record read without one is written back
  // without the member.
  if (SigningKey) r["signingKey"] = SigningKey->ToRecord();
  return r;
}

Result<DocumentItem> DocumentItem::FromValue(const json::Value& v) {
  DocumentItem d;
  if (v.is_null()) return d;
  if (!v.is_object()) return std::unexpected(KindError(v, "DocumentItem"));
  auto s = GetRecord(v, "documentAttributes", d.Attributes);
  if (!s) return std::unexpected(s.error());
  return d;
}

json::Record DocumentItem::ToRecord() const {
  json::Record r;
  r["documentAttributes"] = Attributes.ToRecord();
  return r;
}

Result<PostFileResponse> PostFileResponse::FromValue(const json::Value& v) {
  PostFileResponse p;
  if (auto s = ExpectObject(v, "PostFileResponse"); !s) return std::unexpected(s.error());
  auto s = FirstError({json::Get(v, "fileId", p.FileID), GetRecord(v, "signingKey", p.SigningKey)});
  if (!s) return std::unexpected(s.error());
  return p;
}

json::Record PostFileResponse::ToRecord() const {
  json::Record r;
  r["fileId"] = FileID;
  r["signingKey"] = SigningKey.ToRecord();
  return r;
}

}  // namespace zu::server::model
