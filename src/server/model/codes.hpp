#pragma once
// The one-letter codes of the service's records, always compared exactly.
#include <cstdint>
#include <string_view>

namespace zu::server::model {

// User states (User.State, PartialUser.State).
inline constexpr std::string_view kUserStateActive = "A";
inline constexpr std::string_view kUserStateSuspended = "S";
inline constexpr std::string_view kUserStatePending = "P";
inline constexpr std::string_view kUserStateRecovery = "2";
inline constexpr std::string_view kUserStateTransferReady = "4";

// Group types (Group.Type).
inline constexpr std::string_view kGroupTypeUser = "U";
inline constexpr std::string_view kGroupTypeOwners = "O";
inline constexpr std::string_view kGroupTypeRecovery = "R";
inline constexpr std::string_view kGroupTypeProvisioned = "M";

// Group membership states and roles written by the client.
inline constexpr std::string_view kMembershipStateActive = "A";
inline constexpr std::string_view kMembershipRoleAdmin = "A";
inline constexpr std::string_view kMembershipRoleRegular = "R";

// Vault types (Vault.Type).
inline constexpr std::string_view kVaultTypePersonal = "P";
inline constexpr std::string_view kVaultTypeUserCreated = "U";
inline constexpr std::string_view kVaultTypeTransfer = "T";

// The trash marker of items (VaultItem.Trashed).
inline constexpr std::string_view kTrashedNo = "N";
inline constexpr std::string_view kTrashedYes = "Y";

// The template of document items.
inline constexpr std::string_view kDocumentTemplateUUID = "006";

// The pseudo-vault whose items are those of every vault.
inline constexpr std::string_view kAllVaultsUUID = "FFFFFFFFFFFFFFFFFFFFFFFFFF";

// The read bit of a vault access entry's "acl".
inline constexpr uint64_t kAclRead = 0x20;

}  // namespace zu::server::model
