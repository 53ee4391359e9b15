#pragma once
// Groups: lookups by UUID or name, creation with a new keyset (a copy for the
// creator and one for the Recovery group), changes, and memberships, each
// carrying the group keyset encrypted to the member's public key.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/keyset.hpp"
#include "error/error.hpp"
#include "log/log.hpp"
#include "server/model/account.hpp"
#include "server/model/session.hpp"

namespace zu::server::action {

// One group with the attribute asked for; nothing (and no error) when the
// service does not find it.
Result<std::optional<model::Group>> GetGroup(log::ZULogger& log, model::ZuSession& session, std::string_view groupUUID,
                                             model::GroupAttrs attr);

// A group identifier is asked for directly (not found: ErrNotFound);
// anything else is compared with the account's group names under simple case
// folding, and every match fetched with its public key.
Result<std::vector<model::Group>> FindGroups(log::ZULogger& log, model::ZuSession& session, std::string_view query);

// A new group of type "U" with a new keyset: the creator's copy in the
// creator's membership, the Recovery group's copy in "recoverableKeyset".
// Nothing is sent.
Result<model::Group> newGroup(log::ZULogger& log, model::ZuSession& session, std::string_view name,
                              std::string_view description);
// newGroup, then sent; the result is the group as built.
Result<model::Group> CreateGroup(log::ZULogger& log, model::ZuSession& session, std::string_view name,
                                 std::string_view description);

Status DeleteGroup(log::ZULogger& log, model::ZuSession& session, const model::Group& group);
Status UpdateGroupAttributes(log::ZULogger& log, model::ZuSession& session, const model::Group& group);
Status UpdateGroupPermissions(log::ZULogger& log, model::ZuSession& session, const model::Group& group);

// Gives the member a copy of the group keyset, taken from the signed-in
// user's keysets. The member's record must carry "pubKey" and "memberships".
// The second form uses keysets the caller has decrypted already.
Result<model::GroupMembership> AddMemberToGroup(log::ZULogger& log, model::ZuSession& session, const model::User& me,
                                                const model::User& member, const model::Group& group);
Result<model::GroupMembership> AddMemberToGroup(log::ZULogger& log, model::ZuSession& session,
                                                const crypto::KeySets& keysets, const model::User& member,
                                                const model::Group& group);
Status addGroupMembership(log::ZULogger& log, model::ZuSession& session, const model::GroupMembership& membership);

// The member's record must carry "memberships".
Status RemoveMemberFromGroup(log::ZULogger& log, model::ZuSession& session, const model::User& member,
                             std::string_view groupUUID);

}  // namespace zu::server::action
