#pragma once
// Account addresses and the service's API endpoints. Every endpoint path of the
// service is built here and nowhere else.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace zu::server::url {

// An absolute URL split into its parts. The parser is deliberately strict:
// scheme "://" authority, then an optional path, query and fragment.
struct ParsedURL {
  std::string scheme;    // lower case
  std::string userinfo;  // without the "@"
  std::string hostname;  // as written; IPv6 literals keep their brackets
  std::string port;      // digits, empty when none was given
  std::string rawPath;   // as written (percent escapes kept)
  std::string path;      // decoded
  std::string rawQuery;  // without the "?"
  std::string fragment;  // without the "#"

  // hostname plus ":port" when there is a port.
  std::string Host() const;
};

// Parses an absolute URL; the error text reads `parse "<text>": <reason>`.
Result<ParsedURL> ParseURL(std::string_view text);

// Percent-encodes a value as exactly one path segment: "/", "?", "#", "%" and
// everything outside the unreserved characters and ":@$&+=" is escaped, and a
// segment of only dots is escaped too, so no value can add or remove a segment.
std::string EscapePathSegment(std::string_view value);

// Decodes percent escapes; fails on a malformed escape.
Result<std::string> Unescape(std::string_view text);

// The first value of the query parameter `name` (compared exactly), with
// percent escapes decoded and "+" read as a space; none when it is absent.
// Pairs separated by "&"; a pair with a malformed escape or a ";" is passed over.
std::optional<std::string> QueryValue(std::string_view rawQuery, std::string_view name);

// The sign-in domain in use: $ZU_SIGNIN_DOMAIN when set and non-empty,
// otherwise the built-in default.
std::string DefaultSigninDomain();

enum class AccountAttr : int {
  kMe = 0,
  kUsers = 1,
  kGroups = 2,
  kVaults = 3,
  kTier = 4,
  kUserFlags = 5,
  kInvite = 6,
  kBilling = 7,
  kSettings = 8,
};
enum class UserAttr : int { kPubKey = 0, kGroups = 1, kVaultAccess = 2, kDevices = 3, kActivities = 4 };
enum class GroupAttr : int { kPubKey = 0, kMemberships = 1, kVaultAccess = 2 };

// The attribute names the service knows; an unknown number gives "".
std::string_view AttrName(AccountAttr a);
std::string_view AttrName(UserAttr a);
std::string_view AttrName(GroupAttr a);

// An account's address, normalised, with one operation per API endpoint.
class ZuURL {
 public:
  // Normalises a typed address: "https://" is put in front unless it names an
  // http or https scheme already; a host without a dot becomes a label under
  // the sign-in domain. Path and query play no part in the API addresses.
  static Result<ZuURL> New(std::string_view text);

  // Scheme "://" host (with port): the base of every API address.
  std::string String() const;
  // The host's first label (the account's subdomain for a typical host).
  std::string Shorthand() const;

  const ParsedURL& Parsed() const { return url_; }

  // ---- sign-in ----
  std::string Lookup(std::string_view email, std::string_view keyFormat, std::string_view keyUUID,
                     std::string_view userUUID, std::string_view deviceUUID) const;
  std::string Device() const;
  std::string Reauthorize(std::string_view deviceUUID) const;
  std::string Auth() const;
  std::string Verify() const;
  std::string MFA() const;
  std::string Duo() const;
  std::string CheckDuo() const;
  std::string Signout() const;

  // ---- account, keysets, vaults, items ----
  std::string AccountInfo(std::initializer_list<AccountAttr> attrs) const;
  std::string AccountOverview() const;
  std::string KeySets() const;
  std::string GetVaults() const;
  std::string GetVault(std::string_view vaultUUID, std::string_view attr) const;
  std::string PostVault() const;
  std::string DeleteVault(std::string_view vaultUUID) const;
  std::string Overviews(std::string_view vaultUUID) const;
  std::string Item(std::string_view vaultUUID, std::string_view itemUUID) const;
  std::string UpdateVaultItems(std::string_view vaultUUID, uint32_t contentVersion) const;
  std::string Templates(int64_t number) const;
  std::string DownloadV1(std::string_view documentID) const;
  std::string DownloadV2(std::string_view vaultUUID, std::string_view itemUUID, std::string_view documentID) const;
  std::string Upload() const;
  std::string AddUserVaultAccess(std::string_view vaultUUID) const;
  std::string RemoveUserVaultAccess(std::string_view vaultUUID, std::string_view userUUID) const;

  // ---- users and groups ----
  std::string User(std::string_view userUUID, std::initializer_list<UserAttr> attrs) const;
  std::string Users(std::string_view state, std::string_view type, std::string_view email) const;
  std::string Suspend(std::string_view userUUID) const;
  std::string Reactivate(std::string_view userUUID) const;
  std::string Person(std::string_view userUUID) const;
  std::string ChangeName() const;
  std::string Group(std::string_view groupUUID, GroupAttr attr) const;
  std::string CreateGroup() const;
  std::string DeleteGroup(std::string_view groupUUID) const;
  std::string UpdateGroupAttributes(std::string_view groupUUID) const;
  std::string UpdateGroupPermissions(std::string_view groupUUID) const;
  std::string AddMemberToGroup(std::string_view groupUUID) const;
  std::string RemoveMemberFromGroup(std::string_view groupUUID, std::string_view userUUID) const;

  // ---- activity and provisioning ----
  std::string Events(uint32_t eventID, std::string_view direction) const;
  std::string Transfer() const;
  std::string StartTransfer(std::string_view userUUID) const;
  std::string UserTransferableKeys(std::string_view userUUID) const;
  std::string CompleteUserTransfer(std::string_view userUUID) const;
  std::string GetTransferPersonalVault(std::string_view userUUID) const;

 private:
  explicit ZuURL(ParsedURL u) : url_(std::move(u)) {}

  ParsedURL url_;
};

// The address moved to another subdomain: its first host label becomes `domain`
// (port kept, result in lower case). Never fails; returns the input on any problem.
std::string TransformServerURLWithNewDomain(std::string_view address, std::string_view domain);
// The address moved to another host (with the new host's port, if any). Never
// fails; returns the input when `host` is empty or not a valid host text.
std::string TransformServerURLWithNewHost(std::string_view address, std::string_view host);

}  // namespace zu::server::url
