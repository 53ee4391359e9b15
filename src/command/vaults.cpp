// The vault commands: `zu create vault`, `zu delete vault`, `zu get vault`
// and `zu list vaults`.
#include "server/action/vaults.hpp"

#include "command/factories.hpp"
#include "command/output.hpp"
#include "command/signed_in.hpp"
#include "command/team.hpp"
#include "crypto/symmetric_key.hpp"
#include "flag/flag.hpp"
#include "server/action/groups.hpp"
#include "server/action/keysets.hpp"
#include "server/action/vault_access.hpp"
#include "uuid/uuid.hpp"

namespace zu::command {
namespace {

using server::model::AccountAttr;
using server::model::VaultAccess;

// Every vault the signed-in user can decrypt.
Result<std::vector<local::DecryptedVault>> DecryptedVaults(log::ZULogger& log, server::model::ZuSession& session) {
  // The keysets come first because GetAllVaults needs them to decrypt; a failure of either step
  // passes its error on unchanged.
  auto keysets = UserKeySets(log, session);
  if (!keysets) return std::unexpected(std::move(keysets.error()));
  return server::action::GetAllVaults(log, session, *keysets);
}

// The vault key encrypted to the public key of a special group of the
// account (Owners, Recovery); none when the account has no such group.
Result<std::optional<VaultAccess>> GroupEntry(log::ZULogger& log, server::model::ZuSession& session,
                                              const server::model::AccountInfo& info, const char* type,
                                              const std::string& groupName, const server::model::Vault& vault,
                                              const crypto::SymmetricKey& key, uint64_t acl) {
  // A group type the account lacks is not an error: the empty optional tells the caller to add no
  // entry for it.
  const server::model::Group* listed = info.FindGroupByType(type);
  if (listed == nullptr) return std::optional<VaultAccess>();
  // The listed group serves only for its UUID; the group is fetched again asking just for its
  // public key.
  auto group = server::action::GetGroup(log, session, listed->UUID, server::model::GroupAttrs::kPubKey);
  if (!group) return std::unexpected(std::move(group.error()));
  // Two separate failures: the fetch found no group at all, or it found one without a public key.
  if (!*group) return Fail("Unable to find " + groupName + " group");
  if (!(*group)->PubKey) return Fail("The service sent the " + groupName + " group without its public key");
  auto pub = (*group)->PubKey->Key();
  if (!pub) return std::unexpected(std::move(pub.error()));
  // The raw bytes of the vault key are encrypted with the group's public key, and the entry
  // records that key's KID.
  auto encrypted = pub->Encrypt(key.Bytes());
  if (!encrypted) return std::unexpected(std::move(encrypted.error()));
  return std::optional<VaultAccess>(
      VaultAccess{vault.UUID, "group", (*group)->UUID, 1, acl, 0, 1, pub->KID, std::move(*encrypted)});
}

class CreateVaultCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  // Steps in order: session, name, master keyset, a new random vault key, that key encrypted to
  // the master public key, a new UUID, attributes encrypted with the vault key, account
  // information, group entries. CreateVault is the only creating call and comes last, so a failure
  // at any earlier step creates no vault.
  int Run(const std::vector<std::string>& args) override {
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    auto positional = flag::ArgsNoFlags(args);
    if (positional.empty()) return ReturnError(MissingArgument("<name>"));
    auto keysets = server::action::GetKeySets(Log(), *session);
    if (!keysets) return ReturnError(keysets.error());
    // GetKeySets can succeed without a master keyset; the creator's copy of the vault key needs
    // its public key, so that case fails here.
    if (!keysets->master) return ReturnError(Error("Cannot find master keyset."));
    const crypto::jwk::RsaOaep& master = keysets->master->KeyPair;

    // One fresh symmetric key per vault: it encrypts the attributes and is itself kept only in
    // encrypted form in the access entries.
    auto key = crypto::NewRandomSymmetricKey();
    if (!key) return ReturnError(key.error());
    auto creatorKey = master.Public().Encrypt(key->Bytes());
    if (!creatorKey) return ReturnError(creatorKey.error());
    auto id = uuid::New();
    if (!id) return ReturnError(id.error());
    server::model::VaultAttrs attrs;
    // The short form of the new UUID is the attributes' UUID, the vault's UUID and the vault UUID
    // of every access entry.
    attrs.UUID = id->Short();
    attrs.Name = positional[0];
    // Copied from a string rather than the literal: GCC 12 at -O3 warns falsely
    // (-Wrestrict) on assigning the literal here.
    const std::string personal = "U";
    // Type "U" goes both into the encrypted attributes and into the plain vault record.
    attrs.Type = personal;
    auto encAttrs = key->Encrypt(attrs.Bytes());
    if (!encAttrs) return ReturnError(encAttrs.error());
    server::model::Vault vault;
    vault.UUID = attrs.UUID;
    vault.Type = personal;
    vault.AttrVersion = 1;
    vault.ContentVersion = 1;
    vault.EncAttrs = std::move(*encAttrs);
    vault.ClientAccess = 0xFFFFFFFF;

    auto info = AccountWith(Log(), *session, {AccountAttr::kGroups, AccountAttr::kMe});
    if (!info) return ReturnError(info.error());
    // The creator's access entry needs the signed-in user's UUID, hence kMe; kGroups lets
    // GroupEntry find the Owners and Recovery groups.
    if (!info->Me) return ReturnError(Error("The account information does not name the signed-in user"));
    vault.Access.push_back(VaultAccess{vault.UUID, "user", info->Me->UUID, 0, server::model::kAclGrantedUser, 0, 1,
                                       master.KID, std::move(*creatorKey)});
    // Owners first, then Recovery, each with its own ACL; either failing stops the command before
    // creation. Example: an account with Owners but no Recovery group ends with two entries, the
    // user's and the Owners'.
    for (auto [type, name, acl] : {std::tuple{"O", "Owners", server::model::kAclOwnersGroup},
                                   std::tuple{"R", "Recovery", server::model::kAclRecoveryGroup}}) {
      auto entry = GroupEntry(Log(), *session, *info, type, name, vault, *key, acl);
      if (!entry) return ReturnError(entry.error());
      if (*entry) vault.Access.push_back(std::move(**entry));
    }
    auto created = server::action::CreateVault(Log(), *session, vault);
    if (!created) return ReturnError(created.error());
    // Prints the plain attributes of the new vault (UUID, name, type "U").
    WriteOut(attrs.String() + "\n");
    return 0;
  }
};

// The commands on the one vault the first argument names.
class OneVaultCommand : public CommandBase {
 public:
  using CommandBase::CommandBase;

  // Shared by delete and get: all decryptable vaults are matched against the first argument, and
  // the one match goes to the subclass's Act.
  int Run(const std::vector<std::string>& args) final {
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    auto positional = flag::ArgsNoFlags(args);
    if (positional.empty()) return ReturnError(MissingArgument("<vault>"));
    auto vaults = DecryptedVaults(Log(), *session);
    if (!vaults) return ReturnError(vaults.error());
    // Matching() only shapes the error text: "matching query" for delete, "found with query" for
    // get. OneVaultMatching's error is returned as it is.
    auto vault = server::action::OneVaultMatching(*vaults, positional[0], Matching());
    if (!vault) return ReturnError(vault.error());
    if (auto st = Act(*session, *vault); !st) return ReturnError(st.error());
    return 0;
  }

 protected:
  // How the message for several matches reads: "<n> vaults <Matching> <query>, ...".
  virtual const char* Matching() const = 0;
  virtual Status Act(server::model::ZuSession& session, const local::DecryptedVault& vault) = 0;
};

class DeleteVaultCommand final : public OneVaultCommand {
 public:
  using OneVaultCommand::OneVaultCommand;

 protected:
  const char* Matching() const override { return "matching query"; }
  Status Act(server::model::ZuSession& session, const local::DecryptedVault& vault) override {
    // Deletes by the match's UUID; its decrypted attributes are not used.
    return server::action::DeleteVault(Log(), session, vault.UUID);
  }
};

class GetVaultCommand final : public OneVaultCommand {
 public:
  using OneVaultCommand::OneVaultCommand;

 protected:
  const char* Matching() const override { return "found with query"; }
  Status Act(server::model::ZuSession&, const local::DecryptedVault& vault) override {
    // No call to the service beyond the listing; prints the decrypted attributes of the match.
    WriteOut(vault.Attrs.String() + "\n");
    return {};
  }
};

class ListVaultsCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>&) override {
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    auto vaults = DecryptedVaults(Log(), *session);
    if (!vaults) return ReturnError(vaults.error());
    // Built as an array from the start, so an account without decryptable vaults still prints an
    // array.
    json::Record list = json::Record::array();
    for (const auto& v : *vaults) {
      json::Record out;  // vaultOutput
      // Each vault is listed by its UUID and name only.
      out["uuid"] = v.UUID;
      out["name"] = v.Attrs.Name;
      list.push_back(std::move(out));
    }
    WriteOut(json::Write(list) + "\n");
    return 0;
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(CreateVaultCommand)
ZU_DEFINE_COMMAND_FACTORY(DeleteVaultCommand)
ZU_DEFINE_COMMAND_FACTORY(GetVaultCommand)
ZU_DEFINE_COMMAND_FACTORY(ListVaultsCommand)

}  // namespace zu::command
