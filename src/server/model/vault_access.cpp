/*
 * Converts vault access entries, and the grant body that lists them, between JSON and these
 * structs. Null reads as a default value, a non-object is a kind error, and the first failing
 * field read fails the whole entry.
 */
#include "server/model/vault_access.hpp"

#include "server/model/json_fields.hpp"

namespace zu::server::model {

Result<VaultAccess> VaultAccess::FromValue(const json::Value& v) {
  VaultAccess a;
  if (v.is_null()) return a;
  if (!v.is_object()) return std::unexpected(KindError(v, "VaultAccess"));
  auto s = FirstError({
      json::Get(v, "vaultUuid", a.VaultUUID),
      json::Get(v, "accessorType", a.AccessorType),
      json::Get(v, "accessorUuid", a.AccessorUUID),
      GetU32(v, "accessVersion", a.AccessVersion),
      GetU64(v, "acl", a.ACL),
      GetU32(v, "leaseTimeout", a.LeaseTimeout),
      GetU32(v, "vaultKeySN", a.VaultKeySN),
      json::Get(v, "encryptedBy", a.EncryptedBy),
      GetRecord(v, "encVaultKey", a.EncVaultKey),
  });
  if (!s) return std::unexpected(s.error());
  return a;
}

json::Record VaultAccess::ToRecord() const {
  json::Record r;
  r["vaultUuid"] = VaultUUID;
  r["accessorType"] = AccessorType;
  r["accessorUuid"] = AccessorUUID;
  // An access version of 0 is left out; every other field is always written.
  if (AccessVersion != 0) r["accessVersion"] = AccessVersion;
  r["acl"] = ACL;
  r["leaseTimeout"] = LeaseTimeout;
  r["vaultKeySN"] = VaultKeySN;
  r["encryptedBy"] = EncryptedBy;
  r["encVaultKey"] = EncVaultKey.ToRecord();
  return r;
}

Result<VaultAccessRequest> VaultAccessRequest::FromValue(const json::Value& v) {
  VaultAccessRequest r;
  if (v.is_null()) return r;
  if (!v.is_object()) return std::unexpected(KindError(v, "VaultAccessRequest"));
  // A request is only its list under "vaultaccess"; other keys in the object are not read.
  auto s = GetList(v, "vaultaccess", r.VaultAccess);
  if (!s) return std::unexpected(s.error());
  return r;
}

json::Record VaultAccessRequest::ToRecord() const {
  json::Record r;
  // The list is written even when empty.
  r["vaultaccess"] = ListToRecord(VaultAccess);
  return r;
}

}  // namespace zu::server::model
