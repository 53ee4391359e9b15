// `zu add` and `zu remove`: a user's access to a vault (an access entry with
// the vault key encrypted to the user) or membership of a group (a copy of
// the group keyset), given or taken away.
#include "command/factories.hpp"
#include "command/signed_in.hpp"
#include "command/team.hpp"
#include "flag/flag.hpp"
#include "server/action/groups.hpp"
#include "server/action/vault_access.hpp"
#include "server/action/vaults.hpp"

namespace zu::command {
namespace {

using server::model::AccountAttr;
using server::model::UserAttr;

// The steps both commands share; `verb` and `preposition` fill the hints
// ("add"/"to", "remove"/"from").
class AccessCommand : public CommandBase {
 public:
  using CommandBase::CommandBase;

  // Needs two positionals, a user query and a target. They are checked before a session is opened.
  // The user is looked up in the account's list, then fetched again with more detail. The target
  // is tried both as a vault (among the decrypted vaults) and as a group. Only a target that
  // matches exactly one of the two reaches OnVault or OnGroup.
  int Run(const std::vector<std::string>& args) final {
    auto positional = flag::ArgsNoFlags(args);
    if (positional.empty()) return ReturnError(MissingArgument("<user>"));
    if (positional.size() < 2) return ReturnError(MissingArgument("<vault> or <group>"));
    const std::string& userQuery = positional[0];
    const std::string& target = positional[1];
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    // Adding asks the account for kMe as well; removing needs only the users and the groups.
    auto info = Adding() ? AccountWith(Log(), *session, {AccountAttr::kUsers, AccountAttr::kGroups, AccountAttr::kMe})
                         : AccountWith(Log(), *session, {AccountAttr::kUsers, AccountAttr::kGroups});
    if (!info) return ReturnError(info.error());
    // An unknown user ends the run here, before any keyset is decrypted or any vault fetched.
    const server::model::User* listed = info->FindUser(userQuery);
    if (listed == nullptr) return ReturnError(Error("User " + userQuery + " not found"));
    auto keysets = UserKeySets(Log(), *session);
    if (!keysets) return ReturnError(keysets.error());
    // The subclasses get this fuller record, with public key, groups and vault access, not the
    // entry from the account list.
    auto member = RefetchUser(Log(), *session, *listed, {UserAttr::kPubKey, UserAttr::kGroups, UserAttr::kVaultAccess});
    if (!member) return ReturnError(member.error());

    // The vaults are decrypted once; the grant or revocation looks the vault
    // up again among them.
    auto vaults = server::action::GetAllVaults(Log(), *session, *keysets);
    if (!vaults) return ReturnError(vaults.error());
    // Either lookup can fail on its own, and a success may still hold no match, so both results
    // are checked for errors before either match is used.
    auto vault = vaultAmong(*vaults, target);
    if (!vault) return ReturnError(vault.error());
    auto group = groupFromQuery(info->Groups, target);
    if (!group) return ReturnError(group.error());

    // A target that names both a vault and a group is refused, and neither action runs. Each hint
    // gives the command again with the UUID in place of the target. For example, adding user query
    // "ann" (first name Ann) with group Ops gives "To add Ann to the Ops group, run: zu add ann
    // <group UUID>".
    if (*vault && *group) {
      const std::string& first = listed->FirstName;
      std::string groupHint = Hint(first, (*group)->Name, "group", userQuery, (*group)->UUID);
      std::string vaultHint = Hint(first, (*vault)->Attrs.Name, "vault", userQuery, (*vault)->UUID);
      return ReturnError(Error("Group " + (*group)->Name + " and vault " + (*vault)->Attrs.Name + " found.\n\n" +
                               groupHint + "\n\n" + vaultHint));
    }
    // Starts as success; exactly one branch below assigns it.
    Status done;
    if (*vault) {
      done = OnVault(*session, *member, *vaults, (*vault)->UUID);
    } else if (*group) {
      done = OnGroup(*session, *keysets, *member, **group);
    } else {
      return ReturnError(Error("No vault or group found with query " + target));
    }
    if (!done) return ReturnError(done.error());
    return 0;
  }

 protected:
  // Chooses the account attributes fetched in Run and the wording of the hints.
  virtual bool Adding() const = 0;
  virtual Status OnVault(server::model::ZuSession& session, const server::model::User& member,
                         const std::vector<local::DecryptedVault>& vaults, const std::string& vaultUUID) = 0;
  virtual Status OnGroup(server::model::ZuSession& session, const crypto::KeySets& keysets,
                         const server::model::User& member, const server::model::Group& group) = 0;

 private:
  // The verb and the preposition both follow Adding(): "add"/"to the" or "remove"/"from the".
  std::string Hint(const std::string& firstName, const std::string& name, const char* kind,
                   const std::string& userQuery, const std::string& uuid) const {
    const char* verb = Adding() ? "add" : "remove";
    return std::string("To ") + verb + " " + firstName + (Adding() ? " to the " : " from the ") + name + " " + kind +
           ", run: zu " + verb + " " + userQuery + " " + uuid;
  }
};

// Grants access or membership; the record each action returns is dropped, and only its error is
// kept.
class AccessAddCommand final : public AccessCommand {
 public:
  using AccessCommand::AccessCommand;

 protected:
  bool Adding() const override { return true; }
  Status OnVault(server::model::ZuSession& session, const server::model::User& member,
                 const std::vector<local::DecryptedVault>& vaults, const std::string& vaultUUID) override {
    auto entry = server::action::AddUserVaultAccess(Log(), session, member, vaults, vaultUUID);
    if (!entry) return std::unexpected(std::move(entry.error()));
    return {};
  }
  Status OnGroup(server::model::ZuSession& session, const crypto::KeySets& keysets, const server::model::User& member,
                 const server::model::Group& group) override {
    auto membership = server::action::AddMemberToGroup(Log(), session, keysets, member, group);
    if (!membership) return std::unexpected(std::move(membership.error()));
    return {};
  }
};

// Takes access or membership away; the actions already give a Status, returned as it is.
class AccessRemoveCommand final : public AccessCommand {
 public:
  using AccessCommand::AccessCommand;

 protected:
  bool Adding() const override { return false; }
  Status OnVault(server::model::ZuSession& session, const server::model::User& member,
                 const std::vector<local::DecryptedVault>& vaults, const std::string& vaultUUID) override {
    return server::action::RemoveUserVaultAccess(Log(), session, member, vaults, vaultUUID);
  }
  // Removal ignores the keysets and names the group only by its UUID.
  Status OnGroup(server::model::ZuSession& session, const crypto::KeySets&, const server::model::User& member,
                 const server::model::Group& group) override {
    return server::action::RemoveMemberFromGroup(Log(), session, member, group.UUID);
  }
};

}  // namespace

// One factory per class, under the names the registration table uses.
ZU_DEFINE_COMMAND_FACTORY(AccessAddCommand)
ZU_DEFINE_COMMAND_FACTORY(AccessRemoveCommand)

}  // namespace zu::command
