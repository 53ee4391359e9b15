/*
 * Converts the service's account, user, group, person and overview records between JSON values and
 * model structs, and answers lookups over them. Each FromValue gives a default struct for JSON
 * null and refuses any other non-object with a KindError. Otherwise it reads every member through
 * json::Get and the Get helpers before FirstError reduces their statuses. Each ToRecord writes the
 * members back under the same names, leaving some out when empty. Lookups such as FindUser,
 * FindGroupByUUID and AccountOverview::FindVault scan their lists linearly.
 */
#include "server/model/account.hpp"

#include <algorithm>
#include <array>

#include "server/model/fold.hpp"
#include "server/model/json_fields.hpp"

namespace zu::server::model {
namespace {

// GetAccountType casts an index into this array to AccountType, so the letters must stay in the
// order of the enumerators. A type letter not listed here yields AccountType::Unknown.
constexpr std::array<std::string_view, 4> kAccountTypeLetters = {"B", "F", "I", "U"};

// Times are written as the text json::FormatTime makes of them.
std::string Time(const json::Time& t) { return json::FormatTime(t); }

// A device inside a person record: the device record's own members.
Result<device::Device> DeviceFromValue(const json::Value& v) {
  device::Device d;
  if (v.is_null()) return d;
  if (!v.is_object()) return std::unexpected(KindError(v, "Device"));
  // The members are those Device::ToJson writes, read under the same names.
  auto s = FirstError({json::Get(v, "uuid", d.uuid), json::Get(v, "clientName", d.clientName),
                       json::Get(v, "clientVersion", d.clientVersion), json::Get(v, "name", d.name),
                       json::Get(v, "model", d.model), json::Get(v, "osName", d.osName),
                       json::Get(v, "osVersion", d.osVersion), json::Get(v, "userAgent", d.userAgent)});
  if (!s) return std::unexpected(s.error());
  return d;
}

// Fills out only on success. A missing or null member leaves it as it was, an empty array makes it
// an empty list, and one bad element fails the whole member without touching out.
Status GetDevices(const json::Value& obj, std::string_view name, std::optional<std::vector<device::Device>>& out) {
  const json::Value* m = json::Find(obj, name);
  if (!m || m->is_null()) return {};
  if (!m->is_array()) return std::unexpected(KindError(*m, "list of Device"));
  std::vector<device::Device> devices;
  for (const auto& e : *m) {
    auto d = DeviceFromValue(e);
    if (!d) return std::unexpected(std::move(d.error()));
    devices.push_back(std::move(*d));
  }
  out = std::move(devices);
  return {};
}

// Mirrors GetDevices: no list becomes JSON null and an empty list an empty array, so the two stay
// distinct when written back.
json::Record DevicesToRecord(const std::optional<std::vector<device::Device>>& devices) {
  if (!devices) return nullptr;
  json::Record list = json::Record::array();
  for (const auto& d : *devices) list.push_back(d.ToJson());
  return list;
}

}  // namespace

namespace {
// Joins the attributes' names with commas in the given order; an empty span gives "".
template <class Attr>
std::string JoinAttrNames(std::span<const Attr> attrs) {
  // With two attributes whose names both come out empty, out is ",". find_first_not_of then gives
  // npos, the min clamps it to the size, and the result is "".
  std::string out;
  for (size_t i = 0; i < attrs.size(); ++i) {
    if (i > 0) out += ',';
    out += url::AttrName(attrs[i]);
  }
  // A code outside the table leaves an empty name; leading separators go.
  return out.substr(std::min(out.find_first_not_of(','), out.size()));
}
}  // namespace

std::string AccountAttrString(std::span<const AccountAttr> attrs) { return JoinAttrNames(attrs); }
std::string UserAttrString(std::span<const UserAttr> attrs) { return JoinAttrNames(attrs); }

// Every type but Business, Unknown included, gets "Personal".
std::string_view PersonalVaultWord(AccountType type) { return type == AccountType::Business ? "Private" : "Personal"; }

// ---- GroupMembership ----

Result<GroupMembership> GroupMembership::FromValue(const json::Value& v) {
  GroupMembership m;
  if (v.is_null()) return m;
  if (!v.is_object()) return std::unexpected(KindError(v, "GroupMembership"));
  auto s = FirstError({json::Get(v, "groupUuid", m.GroupUUID), json::Get(v, "memberUuid", m.MemberUUID),
                       json::Get(v, "createdAt", m.CreatedAt), json::Get(v, "updatedAt", m.UpdatedAt),
                       GetU32(v, "version", m.Version), json::Get(v, "state", m.State), json::Get(v, "role", m.Role),
                       GetRecord(v, "keyset", m.Keyset)});
  if (!s) return std::unexpected(s.error());
  return m;
}

// Times go out through FormatTime, and the keyset as its own nested record.
json::Record GroupMembership::ToRecord() const {
  json::Record r;
  r["groupUuid"] = GroupUUID;
  r["memberUuid"] = MemberUUID;
  r["createdAt"] = Time(CreatedAt);
  r["updatedAt"] = Time(UpdatedAt);
  r["version"] = Version;
  r["state"] = State;
  r["role"] = Role;
  r["keyset"] = Keyset.ToRecord();
  return r;
}

// ---- User ----

bool User::Match(std::string_view query) const {
  // UUID and email must match exactly. Otherwise the query is compared through EqualFold with the
  // first and last names joined by one space, e.g. "Ann Lee" for FirstName "Ann" and LastName
  // "Lee".
  if (query == UUID || query == Email) return true;
  return EqualFold(FirstName + " " + LastName, query);
}

bool User::BelongsToGroup(std::string_view groupUUID) const {
  // True when any membership carries that group UUID; false for a user without memberships.
  return std::any_of(Memberships.begin(), Memberships.end(),
                     [&](const GroupMembership& m) { return m.GroupUUID == groupUUID; });
}

// The type name is qualified because inside User, VaultAccess names the member list, not the entry
// type.
bool User::HasAccessToVault(std::string_view vaultUUID) const {
  return std::any_of(VaultAccess.begin(), VaultAccess.end(),
                     [&](const ::zu::server::model::VaultAccess& a) { return a.VaultUUID == vaultUUID; });
}

Result<User> User::FromValue(const json::Value& v) {
  User u;
  if (v.is_null()) return u;
  if (!v.is_object()) return std::unexpected(KindError(v, "User"));
  // Here vaultAccess and memberships are plain lists, unlike in Person, which keeps its lists
  // optional.
  auto s = FirstError({
      json::Get(v, "uuid", u.UUID),
      json::Get(v, "createdAt", u.CreatedAt),
      json::Get(v, "updatedAt", u.UpdatedAt),
      json::Get(v, "lastAuthAt", u.LastAuthAt),
      json::Get(v, "email", u.Email),
      json::Get(v, "firstName", u.FirstName),
      json::Get(v, "lastName", u.LastName),
      GetU32(v, "attrVersion", u.AttrVersion),
      GetU32(v, "keysetVersion", u.KeysetVersion),
      json::Get(v, "state", u.State),
      json::Get(v, "type", u.Type),
      json::Get(v, "avatar", u.Avatar),
      json::Get(v, "language", u.Language),
      json::Get(v, "accountKeyFormat", u.AccountKeyFormat),
      json::Get(v, "accountKeyUuid", u.AccountKeyUUID),
      GetRecord(v, "pubKey", u.PubKey),
      GetList(v, "vaultAccess", u.VaultAccess),
      GetList(v, "memberships", u.Memberships),
  });
  if (!s) return std::unexpected(s.error());
  return u;
}

json::Record User::ToRecord() const {
  json::Record r;
  r["uuid"] = UUID;
  r["createdAt"] = Time(CreatedAt);
  r["updatedAt"] = Time(UpdatedAt);
  r["lastAuthAt"] = Time(LastAuthAt);
  r["email"] = Email;
  r["firstName"] = FirstName;
  r["lastName"] = LastName;
  r["attrVersion"] = AttrVersion;
  r["keysetVersion"] = KeysetVersion;
  r["state"] = State;
  r["type"] = Type;
  r["avatar"] = Avatar;
  r["language"] = Language;
  r["accountKeyFormat"] = AccountKeyFormat;
  r["accountKeyUuid"] = AccountKeyUUID;
  r["pubKey"] = PubKey.ToRecord();
  // Empty lists are left out rather than written as [].
  if (!VaultAccess.empty()) r["vaultAccess"] = ListToRecord(VaultAccess);
  if (!Memberships.empty()) r["memberships"] = ListToRecord(Memberships);
  return r;
}

// ---- Person ----

Result<Person> Person::FromValue(const json::Value& v) {
  Person p;
  if (v.is_null()) return p;
  if (!v.is_object()) return std::unexpected(KindError(v, "Person"));
  // devices are read through GetDevices because device::Device, unlike the model types, has no
  // FromValue of its own.
  auto s = FirstError({
      json::Get(v, "uuid", p.UUID),
      json::Get(v, "createdAt", p.CreatedAt),
      json::Get(v, "updatedAt", p.UpdatedAt),
      json::Get(v, "lastAuthAt", p.LastAuthAt),
      GetU32(v, "attrVersion", p.AttrVersion),
      GetU32(v, "keysetVersion", p.KeysetVersion),
      json::Get(v, "state", p.State),
      json::Get(v, "type", p.Type),
      GetU8(v, "newsletterPrefs", p.NewsletterPrefs),
      GetU64(v, "preferences", p.Preferences),
      json::Get(v, "firstName", p.FirstName),
      json::Get(v, "lastName", p.LastName),
      json::Get(v, "email", p.Email),
      json::Get(v, "avatar", p.Avatar),
      json::Get(v, "language", p.Language),
      json::Get(v, "externalGUID", p.ExternalGUID),
      GetRecord(v, "pubKey", p.PubKey),
      GetOptionalList(v, "memberships", p.Memberships),
      GetOptionalList(v, "vaultAccess", p.VaultAccess),
      GetOptionalList(v, "keysets", p.Keysets),
      GetDevices(v, "devices", p.Devices),
      GetOptionalList(v, "activities", p.Activities),
      GetU64(v, "combinedPermissions", p.CombinedPermissions),
      json::Get(v, "hasMFAEnabled", p.HasMFAEnabled),
  });
  if (!s) return std::unexpected(s.error());
  return p;
}

json::Record Person::ToRecord() const {
  json::Record r;
  r["uuid"] = UUID;
  r["createdAt"] = Time(CreatedAt);
  r["updatedAt"] = Time(UpdatedAt);
  r["lastAuthAt"] = Time(LastAuthAt);
  r["attrVersion"] = AttrVersion;
  r["keysetVersion"] = KeysetVersion;
  r["state"] = State;
  r["type"] = Type;
  r["newsletterPrefs"] = NewsletterPrefs;
  r["preferences"] = Preferences;
  r["firstName"] = FirstName;
  r["lastName"] = LastName;
  r["email"] = Email;
  // avatar and externalGUID are the only scalar members left out when empty.
  if (!Avatar.empty()) r["avatar"] = Avatar;
  r["language"] = Language;
  if (!ExternalGUID.empty()) r["externalGUID"] = ExternalGUID;
  r["pubKey"] = PubKey.ToRecord();
  r["memberships"] = OptionalListToRecord(Memberships);
  r["vaultAccess"] = OptionalListToRecord(VaultAccess);
  r["keysets"] = OptionalListToRecord(Keysets);
  r["devices"] = DevicesToRecord(Devices);
  r["activities"] = OptionalListToRecord(Activities);
  r["combinedPermissions"] = CombinedPermissions;
  r["hasMFAEnabled"] = HasMFAEnabled;
  return r;
}

// ---- PartialUser ----

Result<PartialUser> PartialUser::FromValue(const json::Value& v) {
  PartialUser u;
  if (v.is_null()) return u;
  if (!v.is_object()) return std::unexpected(KindError(v, "PartialUser"));
  auto s = FirstError({json::Get(v, "uuid", u.UUID), json::Get(v, "firstName", u.FirstName),
                       json::Get(v, "lastName", u.LastName), json::Get(v, "email", u.Email),
                       json::Get(v, "avatar", u.Avatar), json::Get(v, "state", u.State), json::Get(v, "type", u.Type)});
  if (!s) return std::unexpected(s.error());
  return u;
}

json::Record PartialUser::ToRecord() const {
  json::Record r;
  r["uuid"] = UUID;
  r["firstName"] = FirstName;
  r["lastName"] = LastName;
  r["email"] = Email;
  // Unlike Person, PartialUser always writes avatar, even when it is empty.
  r["avatar"] = Avatar;
  r["state"] = State;
  r["type"] = Type;
  return r;
}

// ---- Group ----

Result<Group> Group::FromValue(const json::Value& v) {
  Group g;
  if (v.is_null()) return g;
  if (!v.is_object()) return std::unexpected(KindError(v, "Group"));
  auto s = FirstError({
      json::Get(v, "uuid", g.UUID),
      json::Get(v, "type", g.Type),
      json::Get(v, "name", g.Name),
      json::Get(v, "desc", g.Desc),
      json::Get(v, "createdAt", g.CreatedAt),
      json::Get(v, "updatedAt", g.UpdatedAt),
      json::Get(v, "activeKeysetUuid", g.ActiveKeysetUUID),
      GetU32(v, "attrVersion", g.AttrVersion),
      json::Get(v, "state", g.State),
      json::Get(v, "avatar", g.Avatar),
      GetU64(v, "permissions", g.Permissions),
      GetList(v, "memberships", g.Memberships),
      GetOptional(v, "pubKey", g.PubKey),
      GetList(v, "vaultAccess", g.VaultAccess),
      GetRecord(v, "recoverableKeyset", g.RecoverableGroupKeyset),
  });
  if (!s) return std::unexpected(s.error());
  return g;
}

json::Record Group::ToRecord() const {
  json::Record r;
  r["uuid"] = UUID;
  r["type"] = Type;
  r["name"] = Name;
  r["desc"] = Desc;
  r["createdAt"] = Time(CreatedAt);
  r["updatedAt"] = Time(UpdatedAt);
  r["activeKeysetUuid"] = ActiveKeysetUUID;
  r["attrVersion"] = AttrVersion;
  r["state"] = State;
  if (!Avatar.empty()) r["avatar"] = Avatar;
  r["permissions"] = Permissions;
  if (!Memberships.empty()) r["memberships"] = ListToRecord(Memberships);
  // pubKey is written only when set, while recoverableKeyset is always written.
  if (PubKey) r["pubKey"] = PubKey->ToRecord();
  if (!VaultAccess.empty()) r["vaultAccess"] = ListToRecord(VaultAccess);
  r["recoverableKeyset"] = RecoverableGroupKeyset.ToRecord();
  return r;
}

// Scans all groups without stopping, so with duplicate UUIDs the last one is returned; nullptr
// when none matches. The pointer points into groups and is valid only while that vector is
// unchanged.
const Group* FindGroupByUUID(const std::vector<Group>& groups, std::string_view uuid) {
  const Group* found = nullptr;
  for (const auto& g : groups)
    if (g.UUID == uuid) found = &g;
  return found;
}

// Works like the lookup by UUID: the name must match exactly, and the last match wins.
const Group* FindGroupByName(const std::vector<Group>& groups, std::string_view name) {
  const Group* found = nullptr;
  for (const auto& g : groups)
    if (g.Name == name) found = &g;
  return found;
}

// Exactly 26 characters, each a lower-case ASCII letter or digit. "0123456789abcdefghijklmnop"
// passes; the same text with one upper-case letter, or cut to 25 characters, does not.
bool IsGroupUUID(std::string_view text) {
  return text.size() == 26 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// ---- AccountInfo ----

AccountType AccountInfo::GetAccountType() const {
  // The loop index is the enum value: a Type of "F" gives static_cast<AccountType>(1).
  for (size_t i = 0; i < kAccountTypeLetters.size(); ++i)
    if (Type == kAccountTypeLetters[i]) return static_cast<AccountType>(i);
  return AccountType::Unknown;
}

// Returns the first user whose Match accepts the query, so a query matching several users, such as
// a shared full name, gives the earliest in Users; nullptr for none.
const User* AccountInfo::FindUser(std::string_view query) const {
  for (const auto& u : Users)
    if (u.Match(query)) return &u;
  return nullptr;
}

// The first group of that type by exact comparison, or nullptr.
const Group* AccountInfo::FindGroupByType(std::string_view type) const {
  for (const auto& g : Groups)
    if (g.Type == type) return &g;
  return nullptr;
}

std::string AccountInfo::String() const { return json::Write(ToRecord()); }

// The JSON member name becomes AccountName; me is optional, and groups, users and vaults are read
// through GetList.
Result<AccountInfo> AccountInfo::FromValue(const json::Value& v) {
  AccountInfo a;
  if (v.is_null()) return a;
  if (!v.is_object()) return std::unexpected(KindError(v, "AccountInfo"));
  auto s = FirstError({
      json::Get(v, "uuid", a.UUID),
      json::Get(v, "type", a.Type),
      json::Get(v, "state", a.State),
      json::Get(v, "createdAt", a.CreatedAt),
      json::Get(v, "name", a.AccountName),
      json::Get(v, "attrVersion", a.AttrVersion),
      json::Get(v, "userVersion", a.UserVersion),
      json::Get(v, "language", a.Language),
      json::Get(v, "avatar", a.Avatar),
      json::Get(v, "baseAvatarURL", a.BaseAvatarURL),
      json::Get(v, "baseAttachmentURL", a.BaseAttachmentURL),
      GetList(v, "groups", a.Groups),
      GetList(v, "users", a.Users),
      GetOptional(v, "me", a.Me),
      GetList(v, "vaults", a.Vaults),
  });
  if (!s) return std::unexpected(s.error());
  return a;
}

json::Record AccountInfo::ToRecord() const {
  json::Record r;
  r["uuid"] = UUID;
  r["type"] = Type;
  r["state"] = State;
  r["createdAt"] = CreatedAt;
  r["name"] = AccountName;
  r["attrVersion"] = AttrVersion;
  r["userVersion"] = UserVersion;
  r["language"] = Language;
  r["avatar"] = Avatar;
  r["baseAvatarURL"] = BaseAvatarURL;
  r["baseAttachmentURL"] = BaseAttachmentURL;
  // Empty lists and an unset Me are left out of the record.
  if (!Groups.empty()) r["groups"] = ListToRecord(Groups);
  if (!Users.empty()) r["users"] = ListToRecord(Users);
  if (Me) r["me"] = Me->ToRecord();
  if (!Vaults.empty()) r["vaults"] = ListToRecord(Vaults);
  return r;
}

// ---- AccountOverview ----

Result<UserVaultVersions> UserVaultVersions::FromValue(const json::Value& v) {
  UserVaultVersions x;
  if (v.is_null()) return x;
  if (!v.is_object()) return std::unexpected(KindError(v, "UserVaultVersions"));
  auto s = FirstError({json::Get(v, "uuid", x.UUID), GetU32(v, "attrVersion", x.AttrVersion),
                       GetU32(v, "contentVersion", x.ContentVersion), GetU32(v, "accessVersion", x.AccessVersion)});
  if (!s) return std::unexpected(s.error());
  return x;
}

json::Record UserVaultVersions::ToRecord() const {
  json::Record r;
  r["uuid"] = UUID;
  r["attrVersion"] = AttrVersion;
  r["contentVersion"] = ContentVersion;
  r["accessVersion"] = AccessVersion;
  return r;
}

Result<UserOverview> UserOverview::FromValue(const json::Value& v) {
  UserOverview x;
  if (v.is_null()) return x;
  if (!v.is_object()) return std::unexpected(KindError(v, "UserOverview"));
  // Only permissions is read; any other member of the object is ignored.
  auto s = json::Get(v, "permissions", x.Permissions);
  if (!s) return std::unexpected(s.error());
  return x;
}

json::Record UserOverview::ToRecord() const {
  json::Record r;
  r["permissions"] = Permissions;
  return r;
}

Result<BillingOverview> BillingOverview::FromValue(const json::Value& v) {
  BillingOverview x;
  if (v.is_null()) return x;
  if (!v.is_object()) return std::unexpected(KindError(v, "BillingOverview"));
  auto s = FirstError({json::Get(v, "status", x.Status), json::Get(v, "storageCapacity", x.StorageCapacity),
                       json::Get(v, "storageUsed", x.StorageUsed)});
  if (!s) return std::unexpected(s.error());
  return x;
}

json::Record BillingOverview::ToRecord() const {
  json::Record r;
  r["status"] = Status;
  r["storageCapacity"] = StorageCapacity;
  r["storageUsed"] = StorageUsed;
  return r;
}

// The vault UUIDs joined by commas in list order, e.g. "a,b" for vaults a and b; "" when the list
// is absent or empty.
std::string AccountOverview::CommaText() const {
  std::string out;
  if (!Vaults) return out;
  for (size_t i = 0; i < Vaults->size(); ++i) {
    if (i > 0) out += ',';
    out += (*Vaults)[i].UUID;
  }
  return out;
}

// Returns a copy of the first entry with that UUID; nothing when the list is absent or has no
// match.
std::optional<UserVaultVersions> AccountOverview::FindVault(std::string_view vaultUUID) const {
  if (!Vaults) return std::nullopt;
  for (const auto& v : *Vaults)
    if (v.UUID == vaultUUID) return v;
  return std::nullopt;
}

Result<AccountOverview> AccountOverview::FromValue(const json::Value& v) {
  AccountOverview x;
  if (v.is_null()) return x;
  if (!v.is_object()) return std::unexpected(KindError(v, "AccountOverview"));
  // vaults is kept optional, and both CommaText and FindVault treat an absent list like an empty
  // one.
  auto s = FirstError({
      json::Get(v, "notifier", x.Notifier),
      json::Get(v, "accountVersion", x.AccountVersion),
      json::Get(v, "billingVersion", x.BillingVersion),
      json::Get(v, "templateVersion", x.TemplateVersion),
      json::Get(v, "userVersion", x.UserVersion),
      json::Get(v, "keysetVersion", x.KeysetVersion),
      GetOptionalList(v, "vaults", x.Vaults),
      GetRecord(v, "userOverview", x.UserOverview),
      GetRecord(v, "billingOverview", x.BillingOverview),
  });
  if (!s) return std::unexpected(s.error());
  return x;
}

json::Record AccountOverview::ToRecord() const {
  json::Record r;
  r["notifier"] = Notifier;
  r["accountVersion"] = AccountVersion;
  r["billingVersion"] = BillingVersion;
  r["templateVersion"] = TemplateVersion;
  r["userVersion"] = UserVersion;
  r["keysetVersion"] = KeysetVersion;
  r["vaults"] = OptionalListToRecord(Vaults);
  r["userOverview"] = UserOverview.ToRecord();
  r["billingOverview"] = BillingOverview.ToRecord();
  return r;
}

}  // namespace zu::server::model
