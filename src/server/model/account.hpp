#pragma once
// The account as the service describes it: its attributes and, on request,
// the signed-in user, the users, the groups and the vaults; the smaller
// account overview; and the records of people and groups.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/jwk/rsa.hpp"
#include "error/error.hpp"
#include "json/json.hpp"
#include "server/device/device.hpp"
#include "server/model/audit_event.hpp"
#include "server/model/keyset.hpp"
#include "server/model/vault.hpp"
#include "server/model/vault_access.hpp"
#include "server/url/url.hpp"

namespace zu::server::model {

// Account, user and group attributes: the codes a request names to receive
// the matching lists or members.
using AccountAttr = url::AccountAttr;
using UserAttr = url::UserAttr;
using GroupAttrs = url::GroupAttr;
// The names of the codes joined with ","; a code outside the table adds an
// empty name, and leading separators are dropped.
std::string AccountAttrString(std::span<const AccountAttr> attrs);
std::string UserAttrString(std::span<const UserAttr> attrs);

// The account type, from the account's "type" letter.
enum class AccountType : int { Business = 0, Family = 1, Individual = 2, Unknown = 3 };
// The word personal vaults of the account type are named with.
std::string_view PersonalVaultWord(AccountType type);

// The billing status letters, passed through.
enum class BillingStatus : int { T = 0, A, L, C, F };

// One person's membership of one group.
struct GroupMembership {
  std::string GroupUUID;
  std::string MemberUUID;
  json::Time CreatedAt;
  json::Time UpdatedAt;
  uint32_t Version = 0;
  std::string State;
  std::string Role;
  EncryptedKeySet Keyset;  // the group's keyset encrypted for this member

  static Result<GroupMembership> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

struct User {
  std::string UUID;
  json::Time CreatedAt;
  json::Time UpdatedAt;
  json::Time LastAuthAt;
  std::string Email;
  std::string FirstName;
  std::string LastName;
  uint32_t AttrVersion = 0;
  uint32_t KeysetVersion = 0;
  std::string State;
  std::string Type;
  std::string Avatar;
  std::string Language;
  std::string AccountKeyFormat;
  std::string AccountKeyUUID;
  crypto::jwk::PubKeyMsg PubKey;
  std::vector<::zu::server::model::VaultAccess> VaultAccess;
  std::vector<GroupMembership> Memberships;

  // The user query: the UUID or the e-mail address exactly, or the full name
  // ("firstName lastName") under simple case folding.
  bool Match(std::string_view query) const;
  // Whether "memberships" names the group, or "vaultAccess" the vault (the
  // user's own entries only); exact comparisons. The record must have been
  // fetched with the user attributes "groups" and "vault-access".
  bool BelongsToGroup(std::string_view groupUUID) const;
  bool HasAccessToVault(std::string_view vaultUUID) const;

  static Result<User> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

// The service's full form of a user.
struct Person {
  std::string UUID;
  json::Time CreatedAt;
  json::Time UpdatedAt;
  json::Time LastAuthAt;
  uint32_t AttrVersion = 0;
  uint32_t KeysetVersion = 0;
  std::string State;
  std::string Type;
  uint8_t NewsletterPrefs = 0;
  uint64_t Preferences = 0;
  std::string FirstName;
  std::string LastName;
  std::string Email;
  std::string Avatar;
  std::string Language;
  std::string ExternalGUID;
  crypto::jwk::PubKeyMsg PubKey;
  std::optional<std::vector<GroupMembership>> Memberships;
  std::optional<std::vector<::zu::server::model::VaultAccess>> VaultAccess;
  std::optional<std::vector<EncryptedKeySet>> Keysets;
  std::optional<std::vector<device::Device>> Devices;
  std::optional<std::vector<AuditEvent>> Activities;
  uint64_t CombinedPermissions = 0;
  bool HasMFAEnabled = false;

  static Result<Person> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

// One entry of the user list.
struct PartialUser {
  std::string UUID;
  std::string FirstName;
  std::string LastName;
  std::string Email;
  std::string Avatar;
  std::string State;
  std::string Type;

  static Result<PartialUser> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

struct Group {
  std::string UUID;
  std::string Type;
  std::string Name;
  std::string Desc;
  json::Time CreatedAt;
  json::Time UpdatedAt;
  std::string ActiveKeysetUUID;
  uint32_t AttrVersion = 0;
  std::string State;
  std::string Avatar;
  uint64_t Permissions = 0;
  std::vector<GroupMembership> Memberships;
  std::optional<crypto::jwk::PubKeyMsg> PubKey;
  std::vector<::zu::server::model::VaultAccess> VaultAccess;
  EncryptedKeySet RecoverableGroupKeyset;  // "recoverableKeyset"

  static Result<Group> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

// Group lookups in a list: exact, case-sensitive comparison of "uuid" or
// "name"; when several groups match, the last one in list order.
const Group* FindGroupByUUID(const std::vector<Group>& groups, std::string_view uuid);
const Group* FindGroupByName(const std::vector<Group>& groups, std::string_view name);
// A group identifier: exactly 26 lowercase ASCII letters and digits.
bool IsGroupUUID(std::string_view text);

struct AccountInfo {
  std::string UUID;
  std::string Type;
  std::string State;
  std::string CreatedAt;  // kept exactly as received
  std::string AccountName;
  int64_t AttrVersion = 0;
  int64_t UserVersion = 0;
  std::string Language;
  std::string Avatar;
  std::string BaseAvatarURL;
  std::string BaseAttachmentURL;
  std::vector<Group> Groups;
  std::vector<User> Users;
  std::optional<User> Me;
  std::vector<Vault> Vaults;

  AccountType GetAccountType() const;
  // The first user in "users" that matches the query.
  const User* FindUser(std::string_view query) const;
  // The first group in "groups" of the type letter.
  const Group* FindGroupByType(std::string_view type) const;

  // The compact JSON of the record; empty when it cannot be written.
  std::string String() const;

  static Result<AccountInfo> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

struct UserVaultVersions {
  std::string UUID;
  uint32_t AttrVersion = 0;
  uint32_t ContentVersion = 0;
  uint32_t AccessVersion = 0;

  static Result<UserVaultVersions> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

struct UserOverview {
  int64_t Permissions = 0;

  static Result<UserOverview> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

struct BillingOverview {
  std::string Status;
  int64_t StorageCapacity = 0;
  int64_t StorageUsed = 0;

  static Result<BillingOverview> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

struct AccountOverview {
  std::string Notifier;
  int64_t AccountVersion = 0;
  int64_t BillingVersion = 0;
  int64_t TemplateVersion = 0;
  int64_t UserVersion = 0;
  int64_t KeysetVersion = 0;
  std::optional<std::vector<UserVaultVersions>> Vaults;
  ::zu::server::model::UserOverview UserOverview;
  ::zu::server::model::BillingOverview BillingOverview;

  // The vault UUIDs joined with ",".
  std::string CommaText() const;
  // A copy of the first entry of the vault UUID.
  std::optional<UserVaultVersions> FindVault(std::string_view vaultUUID) const;

  static Result<AccountOverview> FromValue(const json::Value& v);
  json::Record ToRecord() const;
};

}  // namespace zu::server::model
