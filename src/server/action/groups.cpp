/*
 * Looks up, creates, changes and deletes groups, and manages their memberships, all through
 * session requests built from sessionURL. Creating a group and adding a member both come down to a
 * group keyset encrypted to someone. newGroup makes a fresh keyset and wraps it for the creator
 * with the master keyset's key pair, and for the Recovery group with that group's public key.
 * AddMemberToGroup finds the group's active keyset among the caller's keysets and wraps it with
 * the member's public key. GetGroup is the one place where a not-found answer becomes an empty
 * result instead of an error.
 */
#include "server/action/groups.hpp"

#include "server/action/account.hpp"
#include "server/action/keysets.hpp"
#include "server/action/request.hpp"
#include "server/errors/errors.hpp"
#include "server/model/fold.hpp"
#include "server/model/keyset.hpp"
#include "uuid/uuid.hpp"

namespace zu::server::action {

namespace {

// The keyset encrypted to a user's or group's public key in JSON form.
Result<model::EncryptedKeySet> EncryptKeySetTo(const crypto::KeySet& keyset, const crypto::jwk::PubKeyMsg& to) {
  auto key = to.Key();
  if (!key) return std::unexpected(std::move(key.error()));
  return model::EncryptKeySetWithPubKey(keyset, *key);
}

}  // namespace

Result<std::optional<model::Group>> GetGroup(log::ZULogger& log, model::ZuSession& session, std::string_view groupUUID,
                                             model::GroupAttrs attr) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  auto group = requestRecord<model::Group>(log, session, transport::Method::kGet, u->Group(groupUUID, attr));
  if (!group) {
    // Only a not-found error becomes an empty optional, which lets callers tell a missing group
    // from a failed request.
    if (errors::IsNotFound(group.error())) return std::optional<model::Group>();
    return std::unexpected(std::move(group.error()));
  }
  return std::optional<model::Group>(std::move(*group));
}

Result<std::vector<model::Group>> FindGroups(log::ZULogger& log, model::ZuSession& session, std::string_view query) {
  std::vector<model::Group> out;
  // A query shaped like a group UUID is never compared with names, so a group whose name looks
  // like a UUID is found only by its UUID.
  if (model::IsGroupUUID(query)) {
    auto group = GetGroup(log, session, query, model::GroupAttrs::kPubKey);
    if (!group) return std::unexpected(std::move(group.error()));
    if (!*group) return std::unexpected(errors::ErrNotFound());
    out.push_back(std::move(**group));
    return out;
  }
  const model::AccountAttr attrs[] = {model::AccountAttr::kGroups};
  auto info = GetAccountInfo(log, session, attrs);
  if (!info) return std::unexpected(std::move(info.error()));
  for (const auto& listed : info->Groups) {
    // Every name that matches under folding is kept, so "Ops" and "ops" both come back; no match
    // gives an empty list rather than an error.
    if (!model::EqualFold(listed.Name, query)) continue;
    auto group = GetGroup(log, session, listed.UUID, model::GroupAttrs::kPubKey);
    if (!group) return std::unexpected(std::move(group.error()));
    // A group that the account listing names but that the service then does not find is an error
    // here, not skipped.
    if (!*group) return Fail("Unable to fetch group " + listed.UUID + " attributes");
    out.push_back(std::move(**group));
  }
  return out;
}

Result<model::Group> newGroup(log::ZULogger& log, model::ZuSession& session, std::string_view name,
                              std::string_view description) {
  auto keysets = GetKeySets(log, session);
  if (!keysets) return std::unexpected(std::move(keysets.error()));
  // The master keyset must be present before anything is generated, since its key pair wraps the
  // creator's copy.
  if (!keysets->master) return Fail("Cannot find master keyset.");
  auto id = uuid::New();
  if (!id) return std::unexpected(std::move(id.error()));
  auto keyset = crypto::NewRandomKeySet();
  if (!keyset) return std::unexpected(std::move(keyset.error()));
  auto creatorCopy = model::EncryptKeySetWithKeyPair(*keyset, keysets->master->KeyPair);
  if (!creatorCopy) return std::unexpected(std::move(creatorCopy.error()));

  model::Group group;
  // The short form of the fresh UUID is the group's identifier and is reused in the creator's
  // membership.
  group.UUID = id->Short();
  group.Name = name;
  group.Type = "U";
  group.Desc = description;
  group.CreatedAt = json::Time::Now();
  group.UpdatedAt = group.CreatedAt;
  // The group's public key is that of the new keyset, not the creator's.
  group.PubKey = crypto::jwk::PubKeyMsgFromPubKey(keyset->KeyPair);

  const model::AccountAttr attrs[] = {model::AccountAttr::kGroups, model::AccountAttr::kMe};
  auto info = GetAccountInfo(log, session, attrs);
  if (!info) return std::unexpected(std::move(info.error()));
  // Me supplies the creator's UUID; an account answer without it stops creation before any
  // membership exists.
  if (!info->Me) return Fail("The account information does not name the signed-in user");
  // The creator's membership carries "A", "A" in the positions where AddMemberToGroup writes "A",
  // "R".
  group.Memberships.push_back(model::GroupMembership{group.UUID, info->Me->UUID, group.CreatedAt, group.UpdatedAt, 0,
                                                     "A", "A", std::move(*creatorCopy)});

  // The Recovery group is found by its type "R" in the account listing, then fetched again asking
  // for its public key, and a fetched group that still lacks one is an error.
  const model::Group* recovery = info->FindGroupByType("R");
  if (!recovery) return Fail("Unable to retreive recovery group public key");
  auto withKey = GetGroup(log, session, recovery->UUID, model::GroupAttrs::kPubKey);
  if (!withKey) return std::unexpected(std::move(withKey.error()));
  if (!*withKey) return Fail("Unable to find Recovery group");
  if (!(*withKey)->PubKey) return Fail("The service sent the Recovery group without its public key");
  auto recoveryCopy = EncryptKeySetTo(*keyset, *(*withKey)->PubKey);
  if (!recoveryCopy) return std::unexpected(std::move(recoveryCopy.error()));
  group.RecoverableGroupKeyset = std::move(*recoveryCopy);
  return group;
}

Result<model::Group> CreateGroup(log::ZULogger& log, model::ZuSession& session, std::string_view name,
                                 std::string_view description) {
  auto group = newGroup(log, session, name, description);
  // A failed build is returned as it is, and nothing is sent.
  if (!group) return group;
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  // Only the status of the send is read, so the group returned is the one built locally.
  if (auto s = sendRecord(log, session, transport::Method::kPost, u->CreateGroup(), group->ToRecord()); !s) {
    return std::unexpected(std::move(s.error()));
  }
  return group;
}

Status DeleteGroup(log::ZULogger& log, model::ZuSession& session, const model::Group& group) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  return requestNoRecord(log, session, transport::Method::kDelete, u->DeleteGroup(group.UUID));
}

// Attributes and permissions are both changed by sending the whole group record with PUT; only the
// address differs.
Status UpdateGroupAttributes(log::ZULogger& log, model::ZuSession& session, const model::Group& group) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  return sendRecord(log, session, transport::Method::kPut, u->UpdateGroupAttributes(group.UUID), group.ToRecord());
}

Status UpdateGroupPermissions(log::ZULogger& log, model::ZuSession& session, const model::Group& group) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  return sendRecord(log, session, transport::Method::kPut, u->UpdateGroupPermissions(group.UUID), group.ToRecord());
}

Result<model::GroupMembership> AddMemberToGroup(log::ZULogger& log, model::ZuSession& session, const model::User&,
                                                const model::User& member, const model::Group& group) {
  // This check runs before the keysets are fetched, so a member already in the group fails without
  // that request; the overload below repeats it for its own callers.
  if (member.BelongsToGroup(group.UUID)) {
    return Fail(member.Email + " already belongs to the group " + group.Name);
  }
  auto keysets = GetKeySets(log, session);
  if (!keysets) return std::unexpected(std::move(keysets.error()));
  return AddMemberToGroup(log, session, keysets->all, member, group);
}

Result<model::GroupMembership> AddMemberToGroup(log::ZULogger& log, model::ZuSession& session,
                                                const crypto::KeySets& keysets, const model::User& member,
                                                const model::Group& group) {
  if (member.BelongsToGroup(group.UUID)) {
    return Fail(member.Email + " already belongs to the group " + group.Name);
  }
  const crypto::KeySet* groupKeyset = nullptr;
  // If several keysets carry the active keyset ID, the last one in the list is used.
  for (const auto& k : keysets)
    if (k.KID == group.ActiveKeysetUUID) groupKeyset = &k;
  // Without the active keyset there is nothing to encrypt for the member, so no request is sent.
  if (groupKeyset == nullptr) {
    return Fail("Unable to add " + member.Email + " to the group " + group.Name +
                ": you hold no copy of the group's keyset");
  }
  auto memberKey = member.PubKey.Key();
  if (!memberKey) return std::unexpected(std::move(memberKey.error()));
  auto copy = model::EncryptKeySetWithPubKey(*groupKeyset, *memberKey);
  if (!copy) return std::unexpected(std::move(copy.error()));
  // The log line records which of the member's keys received the copy, by its legible fingerprint.
  log.LogInfo("Group " + group.UUID + " encrypted to " + member.UUID + " using " + memberKey->Fingerprint().Legible);
  json::Time now = json::Time::Now();
  // Both timestamps are the same moment, and the membership returned is the one sent.
  model::GroupMembership membership{group.UUID, member.UUID, now, now, 0, "A", "R", std::move(*copy)};
  if (auto s = addGroupMembership(log, session, membership); !s) return std::unexpected(std::move(s.error()));
  return membership;
}

Status addGroupMembership(log::ZULogger& log, model::ZuSession& session, const model::GroupMembership& membership) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  json::Record list = json::Record::array();
  // The single membership is sent as a one-element array with PATCH.
  list.push_back(membership.ToRecord());
  return sendRecord(log, session, transport::Method::kPatch, u->AddMemberToGroup(membership.GroupUUID), list);
}

Status RemoveMemberFromGroup(log::ZULogger& log, model::ZuSession& session, const model::User& member,
                             std::string_view groupUUID) {
  // The check is made against the memberships in the given record, and no request is made when it
  // fails.
  if (!member.BelongsToGroup(groupUUID)) {
    return Fail(member.Email + " is not a member of group " + std::string(groupUUID));
  }
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  return requestNoRecord(log, session, transport::Method::kDelete, u->RemoveMemberFromGroup(groupUUID, member.UUID));
}

}  // namespace zu::server::action
