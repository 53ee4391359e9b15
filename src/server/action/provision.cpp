/*
 * Provisions a transfer user and later hands that user their keys. CreateTransferUser builds a
 * random-password registration, a new keyset wrapped by the administrator's master, and a transfer
 * vault whose key is encrypted to three accessors: the new user, the administrator and the
 * Recovery group. It also builds a membership of the provisioned group and posts all of it in one
 * request. CompleteTransferForUser opens the user's transferable keyset with the master,
 * re-encrypts every vault key and group keyset it carries to the user's public key, and sends them
 * with the renamed personal vault. StartTransfer only asks the service to begin.
 */
#include "server/action/provision.hpp"

#include "base64/base64.hpp"
#include "crypto/primitives.hpp"
#include "crypto/srp.hpp"
#include "crypto/user_auth.hpp"
#include "server/action/account.hpp"
#include "server/action/groups.hpp"
#include "server/action/keysets.hpp"
#include "server/action/request.hpp"
#include "server/model/codes.hpp"
#include "uuid/uuid.hpp"

namespace zu::server::action {

namespace {

// The SRP method and iteration count are written into every registration, while the algorithm
// comes in as a parameter.
constexpr std::string_view kSrpMethod = "SRPg-4096";
constexpr std::string_view kRegistrationAlg = "PBES2g-HS256";
constexpr uint32_t kRegistrationIterations = 100000;
constexpr uint64_t kAllClients = 0xFFFFFFFF;

// The user's master keyset, which must be there.
Result<DecryptedKeySets> KeySetsWithMaster(log::ZULogger& log, model::ZuSession& session) {
  auto keysets = GetKeySets(log, session);
  if (!keysets) return std::unexpected(std::move(keysets.error()));
  // Unlike DecryptEncryptedKeySets, which returns an empty result, a missing master is an error
  // for every caller here.
  if (!keysets->master) return Fail("Cannot find master keyset.");
  return keysets;
}

// An entry of the new vault for one accessor, the vault key encrypted to its key.
Result<model::VaultAccess> AccessEntry(std::string_view vaultUUID, std::string_view accessorType,
                                       std::string_view accessorUUID, uint64_t acl, const crypto::jwk::PubKey& key,
                                       const crypto::SymmetricKey& vaultKey) {
  // The encryption of the vault key is the only step that can fail, and nothing is built if it
  // does.
  auto encrypted = key.Encrypt(vaultKey.Bytes());
  if (!encrypted) return std::unexpected(std::move(encrypted.error()));
  model::VaultAccess e;
  e.VaultUUID = vaultUUID;
  e.AccessorType = accessorType;
  e.AccessorUUID = accessorUUID;
  // A new vault's access version and key serial number both start at 1.
  e.AccessVersion = 1;
  e.ACL = acl;
  e.VaultKeySN = 1;
  // The KID tells the accessor which of its keys opens EncVaultKey.
  e.EncryptedBy = key.KID;
  e.EncVaultKey = std::move(*encrypted);
  return e;
}

// The Recovery group's entry: the group's public key as the service has it.
Result<model::VaultAccess> RecoveryEntry(log::ZULogger& log, model::ZuSession& session, const model::AccountInfo& info,
                                         std::string_view vaultUUID, const crypto::SymmetricKey& vaultKey) {
  const model::Group* recovery = info.FindGroupByType(model::kGroupTypeRecovery);
  if (recovery == nullptr) return Fail("Unable to fetch recovery group");
  // Only the public key attribute is requested.
  auto group = GetGroup(log, session, recovery->UUID, model::GroupAttrs::kPubKey);
  if (!group) return std::unexpected(std::move(group.error()));
  // An error from the call and an absent group are reported apart.
  if (!*group) return Fail("Unable to find Recovery group");
  if (!(*group)->PubKey) return Fail("The Recovery group has no public key");
  auto key = (*group)->PubKey->Key();
  if (!key) return std::unexpected(std::move(key.error()));
  return AccessEntry(vaultUUID, "group", (*group)->UUID, model::kAclRecoveryGroup, *key, vaultKey);
}

// The "M" group's membership for the new user: the group's keyset, as the
// administrator holds it, encrypted with the new user's keyset.
Result<model::GroupMembership> ProvisionedMembership(const model::AccountInfo& info, const crypto::KeySets& keysets,
                                                     const crypto::KeySet& newKeySet) {
  const model::Group* group = info.FindGroupByType(model::kGroupTypeProvisioned);
  if (group == nullptr) return Fail("group " + std::string(model::kGroupTypeProvisioned) + " not found");
  const crypto::KeySet* groupKeySet = nullptr;
  // With no break, the last keyset whose KID matches the group's active keyset is the one used.
  for (const crypto::KeySet& k : keysets) {
    if (k.KID == group->ActiveKeysetUUID) groupKeySet = &k;
  }
  if (groupKeySet == nullptr) return Fail("Unable to find the keyset of group " + group->UUID);
  // The group keyset is wrapped to the new user's keypair so that the new keyset can open it.
  auto wrapped = model::EncryptKeySetWithKeyPair(*groupKeySet, newKeySet.KeyPair);
  if (!wrapped) return std::unexpected(std::move(wrapped.error()));
  model::GroupMembership m;
  m.GroupUUID = group->UUID;
  // The new user has no UUID yet, so the same placeholder as its own vault entry is used.
  m.MemberUUID = model::kTransferUserPlaceholder;
  // Both times are the same instant.
  m.CreatedAt = json::Time::Now();
  m.UpdatedAt = m.CreatedAt;
  m.Version = 1;
  m.State = model::kMembershipStateActive;
  m.Role = model::kMembershipRoleRegular;
  m.Keyset = std::move(*wrapped);
  return m;
}

}  // namespace

Result<model::AuthRegistration> NewAuthRegistration(std::string_view alg, std::string_view email,
                                                    std::string_view password, const crypto::AccountKey& accountKey) {
  // The salt is 16 random bytes, sent as unpadded Base64url.
  auto salt = crypto::RandomBytes(16);
  if (!salt) return std::unexpected(std::move(salt.error()));
  model::AuthRegistration r;
  r.Method = kSrpMethod;
  r.Alg = alg;
  r.Iterations = kRegistrationIterations;
  r.Salt = base64::RawURLEncode(*salt);
  // The verifier is derived from the same method, alg, iterations and salt that are sent, so they
  // match.
  crypto::UserAuth auth{r.Method, r.Alg, r.Iterations, r.Salt};
  auto v = crypto::VerifierForEmailPasswordAccountKeyUserAuth(email, password, accountKey, auth);
  if (!v) return std::unexpected(std::move(v.error()));
  r.V = v->ToHex();
  return r;
}

// "Ann", "Lee" and "Private" give "Ann Lee's Private Vault", while "Ann", "Jones" and "Private"
// give "Ann Jones' Private Vault".
std::string TransferVaultName(std::string_view firstName, std::string_view lastName, std::string_view word) {
  std::string name = std::string(firstName) + " " + std::string(lastName);
  name += !lastName.empty() && lastName.back() == 's' ? "' " : "'s ";
  return name + std::string(word) + " Vault";
}

// The word "Private" gives "Your individual vault for all your Private items."
std::string TransferVaultDescription(std::string_view word) {
  return "Your individual vault for all your " + std::string(word) + " items.";
}

Result<model::User> CreateTransferUser(log::ZULogger& log, model::ZuSession& session, std::string_view email,
                                       std::string_view firstName, std::string_view lastName) {
  // Me supplies the administrator's UUID, groups supplies the Recovery and provisioned groups, and
  // the account type picks the vault word.
  const model::AccountAttr attrs[] = {model::AccountAttr::kMe, model::AccountAttr::kGroups,
                                      model::AccountAttr::kVaults};
  auto info = GetAccountInfo(log, session, attrs);
  if (!info) return std::unexpected(std::move(info.error()));
  auto keysets = KeySetsWithMaster(log, session);
  if (!keysets) return std::unexpected(std::move(keysets.error()));
  const crypto::KeySet& master = *keysets->master;

  // Registered with a random password and a new account key, both dropped
  // at once: the user sets up their own later.
  auto accountKey = crypto::NewAccountKey(crypto::AccountKeyFormat::A3);
  if (!accountKey) return std::unexpected(std::move(accountKey.error()));
  // The password is a fresh UUID in its long form.
  auto password = uuid::New();
  if (!password) return std::unexpected(std::move(password.error()));

  auto newKeySet = crypto::NewRandomKeySet();
  if (!newKeySet) return std::unexpected(std::move(newKeySet.error()));
  // The new keyset is stored wrapped with the master's symmetric key.
  auto wrappedKeySet = model::EncryptKeySetWithSymmetricKey(*newKeySet, master.SymKey);
  if (!wrappedKeySet) return std::unexpected(std::move(wrappedKeySet.error()));

  std::string longPassword = password->Long();
  auto auth = NewAuthRegistration(kRegistrationAlg, email, longPassword, **accountKey);
  // The password is wiped before the result is checked, so it is cleared on success and on failure
  // alike.
  crypto::Cleanse(longPassword);
  if (!auth) return std::unexpected(std::move(auth.error()));

  // The personal vault.
  auto vaultKey = crypto::NewRandomSymmetricKey();
  if (!vaultKey) return std::unexpected(std::move(vaultKey.error()));
  auto vaultID = uuid::New();
  if (!vaultID) return std::unexpected(std::move(vaultID.error()));
  // The short form of the UUID names the vault in its record and in every access entry.
  const std::string vaultUUID = vaultID->Short();
  const std::string_view word = model::PersonalVaultWord(info->GetAccountType());
  model::VaultAttrs vaultAttrs;
  vaultAttrs.UUID = vaultUUID;
  vaultAttrs.Name = TransferVaultName(firstName, lastName, word);
  vaultAttrs.Type = model::kVaultTypeTransfer;
  vaultAttrs.Desc = TransferVaultDescription(word);
  // Only the encrypted attributes go out, under the new vault key.
  auto encAttrs = vaultKey->Encrypt(vaultAttrs.Bytes());
  if (!encAttrs) return std::unexpected(std::move(encAttrs.error()));
  model::Vault vault;
  vault.UUID = vaultUUID;
  vault.Type = model::kVaultTypeTransfer;
  vault.AttrVersion = 0;
  vault.ContentVersion = 1;
  vault.EncAttrs = std::move(*encAttrs);
  vault.ClientAccess = kAllClients;

  model::TransferUserRequest request;
  // The first entry is the new user's own, encrypted to the new keyset's public key.
  auto own = AccessEntry(vaultUUID, "user", model::kTransferUserPlaceholder, model::kAclProvisioned,
                         newKeySet->KeyPair.Public(), *vaultKey);
  if (!own) return std::unexpected(std::move(own.error()));
  request.Access.Vaults.push_back(std::move(*own));

  // The administrator's entry, to the master keyset as decrypted afresh.
  if (!info->Me) return Fail("The account information does not name the signed-in user");
  auto again = KeySetsWithMaster(log, session);
  if (!again) return std::unexpected(std::move(again.error()));
  auto admin = AccessEntry(vaultUUID, "user", info->Me->UUID, model::kAclProvisioned, again->master->KeyPair.Public(),
                           *vaultKey);
  if (!admin) return std::unexpected(std::move(admin.error()));
  request.Access.Vaults.push_back(std::move(*admin));

  // The Recovery entry comes third, after the user's and the administrator's.
  auto recovery = RecoveryEntry(log, session, *info, vaultUUID, *vaultKey);
  if (!recovery) return std::unexpected(std::move(recovery.error()));
  request.Access.Vaults.push_back(std::move(*recovery));

  // The membership uses every keyset from the first decryption, not only the master.
  auto membership = ProvisionedMembership(*info, keysets->all, *newKeySet);
  if (!membership) return std::unexpected(std::move(membership.error()));
  request.Access.Groups.push_back(std::move(*membership));

  request.User.Email = email;
  request.User.FirstName = firstName;
  request.User.LastName = lastName;
  // Only the account key's format and UUID are sent, never the key itself.
  request.User.AccountKeyFormat = (*accountKey)->Format();
  request.User.AccountKeyUUID = (*accountKey)->UUID();
  request.KeySet = std::move(*wrappedKeySet);
  request.UserAuth = std::move(*auth);
  request.Vault = std::move(vault);
  // Up to here nothing has been sent, so any earlier error leaves the service untouched.
  return sendTransferUser(log, session, request);
}

Result<model::User> sendTransferUser(log::ZULogger& log, model::ZuSession& session,
                                     const model::TransferUserRequest& request) {
  // The record is encrypted for the session, posted to the transfer address, and the answer is
  // parsed as the created User.
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  auto body = encryptRequestBody(session, request.ToRecord());
  if (!body) return std::unexpected(std::move(body.error()));
  return requestRecord<model::User>(log, session, transport::Method::kPost, u->Transfer(), std::move(*body));
}

Status StartTransfer(log::ZULogger& log, model::ZuSession& session, const model::User& user) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  // A PUT with no body, and no record is expected back.
  return requestNoRecord(log, session, transport::Method::kPut, u->StartTransfer(user.UUID));
}

Result<model::TransferableKeys> getUserTransferableKeys(log::ZULogger& log, model::ZuSession& session,
                                                        std::string_view userUUID) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  // The GET answer is parsed as the user's transferable keys.
  return requestRecord<model::TransferableKeys>(log, session, transport::Method::kGet,
                                                u->UserTransferableKeys(userUUID));
}

Result<std::optional<local::DecryptedVault>> GetTransferPersonalVault(log::ZULogger& log, model::ZuSession& session,
                                                                      std::string_view userUUID,
                                                                      const crypto::KeySets& keysets) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  auto vault =
      requestRecord<model::Vault>(log, session, transport::Method::kGet, u->GetTransferPersonalVault(userUUID));
  if (!vault) return std::unexpected(std::move(vault.error()));
  // A vault that does not decrypt gives a warning and an empty optional, not an error.
  // CompleteTransferForUser turns that empty optional into a failure.
  auto decrypted = local::DecryptVault(*vault, keysets);
  if (!decrypted) {
    log.LogWarn("Unable to decrypt vault with uuid " + vault->UUID);
    return std::optional<local::DecryptedVault>();
  }
  return std::optional<local::DecryptedVault>(std::move(*decrypted));
}

Status CompleteTransferForUser(log::ZULogger& log, model::ZuSession& session, const model::User* user) {
  if (user == nullptr) return Fail("Provided user is nil");
  auto keysets = KeySetsWithMaster(log, session);
  if (!keysets) return std::unexpected(std::move(keysets.error()));
  auto userKey = user->PubKey.Key();
  if (!userKey) return std::unexpected(std::move(userKey.error()));
  auto transferable = getUserTransferableKeys(log, session, user->UUID);
  if (!transferable) return std::unexpected(std::move(transferable.error()));
  // No attributes are requested; only the account type is read.
  auto info = GetAccountInfo(log, session, {});
  if (!info) return std::unexpected(std::move(info.error()));

  auto vault = GetTransferPersonalVault(log, session, user->UUID, keysets->all);
  if (!vault) return std::unexpected(std::move(vault.error()));
  if (!*vault) return Fail("Unable to get personal vault for user " + user->UUID);
  // The attributes are copied, renamed to the personal word and retyped. The record's Type is then
  // set too, and the whole vault is re-encrypted.
  model::VaultAttrs attrs = (*vault)->Attrs;
  attrs.Name = model::PersonalVaultWord(info->GetAccountType());
  attrs.Type = model::kVaultTypePersonal;
  if (auto s = (*vault)->UpdateAttrsData(attrs.Bytes()); !s) return s;
  (*vault)->Type = model::kVaultTypePersonal;
  auto personalVault = (*vault)->Encrypt();
  if (!personalVault) return std::unexpected(std::move(personalVault.error()));

  // The transferable keyset opens with the master's symmetric key. Its keypair then opens each
  // vault key and group keyset below.
  auto prepared = transferable->Keyset.DecryptWithSymmetricKey(keysets->master->SymKey);
  if (!prepared) return std::unexpected(std::move(prepared.error()));

  model::TransferCompletionRequest request;
  // Each vault key is decrypted and re-encrypted to the user's public key, in the service's order.
  for (const model::TransferableVaultKey& k : transferable->VaultKeys) {
    auto message = k.EncVaultKeyMsg();
    if (!message) return std::unexpected(std::move(message.error()));
    auto plain = prepared->KeyPair.Decrypt(*message);
    if (!plain) return std::unexpected(std::move(plain.error()));
    auto encrypted = userKey->Encrypt(*plain);
    // The plaintext key is wiped before the result is checked, on both paths.
    crypto::Cleanse(*plain);
    if (!encrypted) return std::unexpected(std::move(encrypted.error()));
    auto object = encrypted->ToMapStringInterface();
    if (!object) return std::unexpected(std::move(object.error()));
    request.TransferredKeys.VaultKeys.push_back({k.VaultUUID, k.VaultKeySN, userKey->KID, std::move(*object)});
  }
  for (const model::TransferableGroupKeyset& g : transferable->GroupKeysets) {
    // Each group keyset is opened with the transferable keypair and wrapped again to the user's
    // public key.
    auto keyset = g.Keyset.DecryptWithKeyPairKey(prepared->KeyPair);
    if (!keyset) return std::unexpected(std::move(keyset.error()));
    auto wrapped = model::EncryptKeySetWithPubKey(*keyset, *userKey);
    if (!wrapped) return std::unexpected(std::move(wrapped.error()));
    request.TransferredKeys.GroupKeysets.push_back({g.GroupUUID, std::move(*wrapped)});
  }
  request.PersonalVault = std::move(*personalVault);
  // The first failing key ends the call before anything is sent.
  return completeUserTransfer(log, session, user->UUID, request);
}

Status completeUserTransfer(log::ZULogger& log, model::ZuSession& session, std::string_view userUUID,
                            const model::TransferCompletionRequest& request) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  // The completion request goes as a record in a PUT to the user's completion address.
  return sendRecord(log, session, transport::Method::kPut, u->CompleteUserTransfer(userUUID), request.ToRecord());
}

}  // namespace zu::server::action
