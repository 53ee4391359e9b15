/*
 * Converts the provisioning records between parsed JSON values and writable records, with one
 * FromValue and one ToRecord for each record type. Each FromValue rejects a value that is not an
 * object, then reads all its fields in one braced list, so every lookup runs, left to right,
 * before the combined result is checked. Nested records and lists are read with GetRecord and
 * GetList. Each ToRecord writes the same field names back, building nested members with their own
 * ToRecord or ListToRecord, so a TransferUserRequest or TransferCompletionRequest comes out as one
 * nested record.
 */
#include "server/model/provision.hpp"

#include "server/model/json_fields.hpp"

namespace zu::server::model {

// Field names keep the members' capital initials. NewsletterPrefs is read through GetU8 into an
// 8-bit member rather than through a plain json::Get.
Result<UserRegistration> UserRegistration::FromValue(const json::Value& v) {
  UserRegistration u;
  if (auto s = ExpectObject(v, "UserRegistration"); !s) return std::unexpected(s.error());
  auto s = FirstError({json::Get(v, "Email", u.Email), json::Get(v, "FirstName", u.FirstName),
                       json::Get(v, "LastName", u.LastName), json::Get(v, "AccountKeyFormat", u.AccountKeyFormat),
                       json::Get(v, "AccountKeyUUID", u.AccountKeyUUID), json::Get(v, "Avatar", u.Avatar),
                       json::Get(v, "Language", u.Language), GetU8(v, "NewsletterPrefs", u.NewsletterPrefs),
                       json::Get(v, "ExternalGUID", u.ExternalGUID)});
  // On any failed field the partly filled u is dropped and only the error is returned.
  if (!s) return std::unexpected(s.error());
  return u;
}

// All nine fields are written, empty strings included, so every record carries the same set of
// names.
json::Record UserRegistration::ToRecord() const {
  json::Record r;
  r["Email"] = Email;
  r["FirstName"] = FirstName;
  r["LastName"] = LastName;
  r["AccountKeyFormat"] = AccountKeyFormat;
  r["AccountKeyUUID"] = AccountKeyUUID;
  r["Avatar"] = Avatar;
  r["Language"] = Language;
  r["NewsletterPrefs"] = NewsletterPrefs;
  r["ExternalGUID"] = ExternalGUID;
  return r;
}

// The SRP registration uses lower-case field names, and iterations goes through GetU32 into an
// unsigned 32-bit member.
Result<AuthRegistration> AuthRegistration::FromValue(const json::Value& v) {
  AuthRegistration a;
  if (auto s = ExpectObject(v, "AuthRegistration"); !s) return std::unexpected(s.error());
  auto s = FirstError({json::Get(v, "method", a.Method), json::Get(v, "alg", a.Alg),
                       GetU32(v, "iterations", a.Iterations), json::Get(v, "salt", a.Salt), json::Get(v, "v", a.V)});
  if (!s) return std::unexpected(s.error());
  return a;
}

json::Record AuthRegistration::ToRecord() const {
  json::Record r;
  r["method"] = Method;
  r["alg"] = Alg;
  r["iterations"] = Iterations;
  r["salt"] = Salt;
  r["v"] = V;
  return r;
}

Result<CreateTransferUserAccess> CreateTransferUserAccess::FromValue(const json::Value& v) {
  CreateTransferUserAccess a;
  if (auto s = ExpectObject(v, "CreateTransferUserAccess"); !s) return std::unexpected(s.error());
  auto s = FirstError({GetList(v, "vaults", a.Vaults), GetList(v, "groups", a.Groups)});
  if (!s) return std::unexpected(s.error());
  return a;
}

json::Record CreateTransferUserAccess::ToRecord() const {
  // This starts as an explicit empty object, so a user with no vaults and no groups is still
  // written as the object {}.
  json::Record r = json::Record::object();
  if (!Vaults.empty()) r["vaults"] = ListToRecord(Vaults);
  if (!Groups.empty()) r["groups"] = ListToRecord(Groups);
  return r;
}

// All five parts are nested records, and a failure inside any one of them, such as a keyset that
// does not parse, fails the whole request.
Result<TransferUserRequest> TransferUserRequest::FromValue(const json::Value& v) {
  TransferUserRequest t;
  if (auto s = ExpectObject(v, "TransferUserRequest"); !s) return std::unexpected(s.error());
  auto s =
      FirstError({GetRecord(v, "user", t.User), GetRecord(v, "keyset", t.KeySet), GetRecord(v, "userAuth", t.UserAuth),
                  GetRecord(v, "vault", t.Vault), GetRecord(v, "access", t.Access)});
  if (!s) return std::unexpected(s.error());
  return t;
}

json::Record TransferUserRequest::ToRecord() const {
  json::Record r;
  r["user"] = User.ToRecord();
  r["keyset"] = KeySet.ToRecord();
  r["userAuth"] = UserAuth.ToRecord();
  r["vault"] = Vault.ToRecord();
  r["access"] = Access.ToRecord();
  return r;
}

// The free-form object is written back to JSON text, and that text is parsed as an encrypted
// message. A message that does not fit therefore fails here, since FromValue only checks its kind.
Result<crypto::jwk::JwkMessage> TransferableVaultKey::EncVaultKeyMsg() const {
  return crypto::jwk::InitJwkMessage(json::Write(EncVaultKey));
}

Result<TransferableVaultKey> TransferableVaultKey::FromValue(const json::Value& v) {
  TransferableVaultKey k;
  if (auto s = ExpectObject(v, "TransferableVaultKey"); !s) return std::unexpected(s.error());
  auto s = FirstError({json::Get(v, "vaultUuid", k.VaultUUID), GetU32(v, "vaultKeySN", k.VaultKeySN),
                       json::Get(v, "encryptedBy", k.EncryptedBy), json::Get(v, "encVaultKey", k.EncVaultKey)});
  if (!s) return std::unexpected(s.error());
  // encVaultKey may be null or an object. Any other kind, such as a string, number or list, is
  // rejected with an error for that field.
  if (!k.EncVaultKey.is_null() && !k.EncVaultKey.is_object()) {
    return std::unexpected(KindError(k.EncVaultKey, "encVaultKey"));
  }
  json::MakeGeneric(k.EncVaultKey);
  return k;
}

json::Record TransferableVaultKey::ToRecord() const {
  json::Record r;
  r["vaultUuid"] = VaultUUID;
  r["vaultKeySN"] = VaultKeySN;
  r["encryptedBy"] = EncryptedBy;
  r["encVaultKey"] = json::Record(EncVaultKey);
  return r;
}

// The group's keyset is read as a full EncryptedKeySet under the name keyset.
Result<TransferableGroupKeyset> TransferableGroupKeyset::FromValue(const json::Value& v) {
  TransferableGroupKeyset g;
  if (auto s = ExpectObject(v, "TransferableGroupKeyset"); !s) return std::unexpected(s.error());
  auto s = FirstError({json::Get(v, "groupUuid", g.GroupUUID), GetRecord(v, "keyset", g.Keyset)});
  if (!s) return std::unexpected(s.error());
  return g;
}

json::Record TransferableGroupKeyset::ToRecord() const {
  json::Record r;
  r["groupUuid"] = GroupUUID;
  r["keyset"] = Keyset.ToRecord();
  return r;
}

// A failing vault key or group keyset in either list fails the whole record.
Result<TransferableKeys> TransferableKeys::FromValue(const json::Value& v) {
  TransferableKeys t;
  if (auto s = ExpectObject(v, "TransferableKeys"); !s) return std::unexpected(s.error());
  auto s = FirstError({GetRecord(v, "keyset", t.Keyset), GetList(v, "vaultKeys", t.VaultKeys),
                       GetList(v, "groupKeysets", t.GroupKeysets)});
  if (!s) return std::unexpected(s.error());
  return t;
}

// Unlike CreateTransferUserAccess, both lists are written even when they are empty.
json::Record TransferableKeys::ToRecord() const {
  json::Record r;
  r["keyset"] = Keyset.ToRecord();
  r["vaultKeys"] = ListToRecord(VaultKeys);
  r["groupKeysets"] = ListToRecord(GroupKeysets);
  return r;
}

Result<TransferCompletionKeys> TransferCompletionKeys::FromValue(const json::Value& v) {
  TransferCompletionKeys t;
  if (auto s = ExpectObject(v, "TransferCompletionKeys"); !s) return std::unexpected(s.error());
  auto s = FirstError({GetList(v, "vaultKeys", t.VaultKeys), GetList(v, "groupKeysets", t.GroupKeysets)});
  if (!s) return std::unexpected(s.error());
  return t;
}

json::Record TransferCompletionKeys::ToRecord() const {
  json::Record r;
  r["vaultKeys"] = ListToRecord(VaultKeys);
  r["groupKeysets"] = ListToRecord(GroupKeysets);
  return r;
}

// The handed-over keys are read from provisionedKeys even though the member is named
// TransferredKeys. ToRecord writes the same name back, so both directions must change together.
Result<TransferCompletionRequest> TransferCompletionRequest::FromValue(const json::Value& v) {
  TransferCompletionRequest t;
  if (auto s = ExpectObject(v, "TransferCompletionRequest"); !s) return std::unexpected(s.error());
  auto s =
      FirstError({GetRecord(v, "provisionedKeys", t.TransferredKeys), GetRecord(v, "personalVault", t.PersonalVault)});
  if (!s) return std::unexpected(s.error());
  return t;
}

json::Record TransferCompletionRequest::ToRecord() const {
  json::Record r;
  r["provisionedKeys"] = TransferredKeys.ToRecord();
  r["personalVault"] = PersonalVault.ToRecord();
  return r;
}

}  // namespace zu::server::model
