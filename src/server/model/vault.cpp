/*
 * Converts vaults, and the plaintext of their "encAttrs", between the service's JSON and these
 * structs, in both directions. Each FromValue turns null into a default value, rejects anything
 * that is not an object, reads every key through the field helpers and returns the first failing
 * status instead of a partly filled value. ToRecord writes the fields back, leaving out most
 * optional parts when they are empty or zero. VaultAttrs can also render its record as JSON text
 * or bytes.
 */
#include "server/model/vault.hpp"

#include "server/model/json_fields.hpp"

namespace zu::server::model {

namespace {

// Free-form objects are generic: their numbers are 64-bit floats.
Status GetGenericList(const json::Value& obj, std::string_view name, std::vector<json::Value>& out) {
  // A missing or null key succeeds and leaves out as it was.
  const json::Value* m = json::Find(obj, name);
  if (!m || m->is_null()) return {};
  if (!m->is_array()) return std::unexpected(KindError(*m, "list of " + std::string(name)));
  // The elements are copied and converted before out is assigned, so a failure leaves out
  // unchanged.
  std::vector<json::Value> items(m->begin(), m->end());
  for (auto& e : items) json::MakeGeneric(e);
  out = std::move(items);
  return {};
}

}  // namespace

Result<Vault> Vault::FromValue(const json::Value& v) {
  Vault x;
  if (v.is_null()) return x;
  if (!v.is_object()) return std::unexpected(KindError(v, "Vault"));
  // All readers in the braced list run in order before any status is looked at, so x may be partly
  // filled; on failure it is discarded.
  auto s = FirstError({
      json::Get(v, "uuid", x.UUID),
      json::Get(v, "type", x.Type),
      json::Get(v, "createdAt", x.CreatedAt),
      json::Get(v, "updatedAt", x.UpdatedAt),
      GetU32(v, "attrVersion", x.AttrVersion),
      GetU32(v, "contentVersion", x.ContentVersion),
      GetOptional(v, "encAttrs", x.EncAttrs),
      GetGenericList(v, "archivedKeys", x.ArchivedKeys),
      GetU32(v, "activeItemCount", x.ActiveItemCount),
      GetU64(v, "clientAccess", x.ClientAccess),
      json::Get(v, "userUUIDs", x.UserUUIDs),
      json::Get(v, "groupUUIDs", x.GroupUUIDs),
      GetU32(v, "accessorCount", x.AccessorCount),
      GetList(v, "access", x.Access),
      GetOptional(v, "combinedAccess", x.CombinedAccess),
      GetList(v, "activities", x.Activities),
  });
  if (!s) return std::unexpected(s.error());
  return x;
}

json::Record Vault::ToRecord() const {
  json::Record r;
  r["uuid"] = UUID;
  r["type"] = Type;
  r["createdAt"] = json::FormatTime(CreatedAt);
  r["updatedAt"] = json::FormatTime(UpdatedAt);
  r["attrVersion"] = AttrVersion;
  r["contentVersion"] = ContentVersion;
  // Unlike "combinedAccess", "encAttrs" is always written, as null when the vault has none.
  r["encAttrs"] = EncAttrs ? EncAttrs->ToRecord() : json::Record(nullptr);
  // An empty list is left out, so it writes the same as a missing key, which reads back as an
  // empty list.
  if (!ArchivedKeys.empty()) {
    json::Record list = json::Record::array();
    for (const auto& k : ArchivedKeys) list.push_back(json::Record(k));
    r["archivedKeys"] = std::move(list);
  }
  r["activeItemCount"] = ActiveItemCount;
  r["clientAccess"] = ClientAccess;
  // Empty lists and a zero accessor count are left out rather than written as [] or 0.
  if (!UserUUIDs.empty()) r["userUUIDs"] = UserUUIDs;
  if (!GroupUUIDs.empty()) r["groupUUIDs"] = GroupUUIDs;
  if (AccessorCount != 0) r["accessorCount"] = AccessorCount;
  if (!Access.empty()) r["access"] = ListToRecord(Access);
  if (CombinedAccess) r["combinedAccess"] = CombinedAccess->ToRecord();
  if (!Activities.empty()) r["activities"] = ListToRecord(Activities);
  return r;
}

Result<VaultAttrs> VaultAttrs::FromValue(const json::Value& v) {
  VaultAttrs a;
  if (v.is_null()) return a;
  if (!v.is_object()) return std::unexpected(KindError(v, "VaultAttrs"));
  auto s = FirstError({json::Get(v, "uuid", a.UUID), json::Get(v, "name", a.Name), json::Get(v, "type", a.Type),
                       json::Get(v, "desc", a.Desc), json::Get(v, "color", a.Color), json::Get(v, "avatar", a.Avatar)});
  if (!s) return std::unexpected(s.error());
  return a;
}

json::Record VaultAttrs::ToRecord() const {
  json::Record r;
  r["uuid"] = UUID;
  r["name"] = Name;
  r["type"] = Type;
  r["desc"] = Desc;
  if (!Color.empty()) r["color"] = Color;
  if (!Avatar.empty()) r["avatar"] = Avatar;
  return r;
}

// The text is the JSON of ToRecord, so keys follow its rules: "color" and "avatar" are left out
// when empty, the other four are always present.
std::string VaultAttrs::String() const { return json::Write(ToRecord()); }
zu::Bytes VaultAttrs::Bytes() const { return ToBytes(String()); }

}  // namespace zu::server::model
