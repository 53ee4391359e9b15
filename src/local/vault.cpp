/*
 * Turns a server vault into a DecryptedVault and back again. DecryptVault first unwraps the vault
 * key with decryptedKeyForVault, because the attributes can only be decrypted with that key. It
 * then decrypts and parses the attributes and copies every other field as it is. Encrypt
 * re-encrypts only the attributes with the held key and copies the rest. UpdateAttrsData replaces
 * the attributes from JSON text, and two filters select vaults by type or by UUID and name.
 */
#include "local/vault.hpp"

#include "server/model/codes.hpp"
#include "server/model/fold.hpp"

namespace zu::local {

namespace {

// A view over the bytes, not a copy, so it is valid only while `b` lives.
std::string_view AsText(const zu::Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Errors from parsing pass through unchanged; only a parsed value reaches VaultAttrs::FromValue.
Result<server::model::VaultAttrs> ParseAttrs(std::string_view text) {
  auto v = json::Parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return server::model::VaultAttrs::FromValue(*v);
}

}  // namespace

Result<crypto::SymmetricKey> decryptedKeyForVault(const server::model::Vault& vault, const crypto::KeySets& keysets) {
  std::optional<crypto::KeySet> keyset;
  const crypto::jwk::JwkMessage* message = nullptr;
  // "combinedAccess" is tried first. If it names a keyset the user does not hold, the search falls
  // back to the "access" list.
  if (vault.CombinedAccess) {
    keyset = keysets.KeySetWithKID(vault.CombinedAccess->EncryptedBy);
    if (keyset) message = &vault.CombinedAccess->EncVaultKey;
  }
  if (!keyset) {
    // User and group entries alike: what counts is holding the named keyset.
    for (const auto& access : vault.Access) {
      // The first entry naming a held keyset wins. With entries for keysets A and B and only B
      // held, B's wrapped key is used.
      keyset = keysets.KeySetWithKID(access.EncryptedBy);
      if (keyset) {
        message = &access.EncVaultKey;
        break;
      }
    }
  }
  // Reached when nothing matches, including an empty "access" list with no usable
  // "combinedAccess".
  if (!keyset) return Fail("Unable to decrypt vault with UUID " + vault.UUID);
  // `message` is set together with `keyset` in both branches, so it is not null here.
  auto raw = keyset->KeyPair.Decrypt(*message);
  if (!raw) return std::unexpected(std::move(raw.error()));
  // The unwrapped bytes are the key's JSON form, read into a SymmetricKey.
  return crypto::SymmetricKey::FromJSON(AsText(*raw));
}

Result<server::model::VaultAttrs> decryptedAttrsForVault(const server::model::Vault& vault,
                                                         const crypto::SymmetricKey& key) {
  // A vault without encrypted attributes is an error, not one with empty attributes.
  if (!vault.EncAttrs) return Fail("vault " + vault.UUID + " has no encrypted attributes");
  auto plain = key.Decrypt(*vault.EncAttrs);
  if (!plain) return std::unexpected(std::move(plain.error()));
  return ParseAttrs(AsText(*plain));
}

// Either failure stops the decryption, and no partial vault is returned.
Result<DecryptedVault> DecryptVault(const server::model::Vault& vault, const crypto::KeySets& keysets) {
  auto key = decryptedKeyForVault(vault, keysets);
  if (!key) return std::unexpected(std::move(key.error()));
  auto attrs = decryptedAttrsForVault(vault, *key);
  if (!attrs) return std::unexpected(std::move(attrs.error()));
  DecryptedVault d;
  d.UUID = vault.UUID;
  d.Type = vault.Type;
  d.CreatedAt = vault.CreatedAt;
  d.UpdatedAt = vault.UpdatedAt;
  d.AttrVersion = vault.AttrVersion;
  d.ContentVersion = vault.ContentVersion;
  d.ArchivedKeys = vault.ArchivedKeys;
  d.ActiveItemCount = vault.ActiveItemCount;
  d.ClientAccess = vault.ClientAccess;
  d.UserUUIDs = vault.UserUUIDs;
  d.GroupUUIDs = vault.GroupUUIDs;
  d.AccessorCount = vault.AccessorCount;
  d.Access = vault.Access;
  d.CombinedAccess = vault.CombinedAccess;
  d.Activities = vault.Activities;
  // The attributes and key are moved in last, once both have succeeded.
  d.Attrs = std::move(*attrs);
  d.Key = std::move(*key);
  return d;
}

// The key is not written back into the result. The wrapped copies stay in the copied Access and
// CombinedAccess entries.
Result<server::model::Vault> DecryptedVault::Encrypt() const {
  auto message = Key.Encrypt(Attrs.Bytes());
  if (!message) return std::unexpected(std::move(message.error()));
  server::model::Vault v;
  v.UUID = UUID;
  v.Type = Type;
  v.CreatedAt = CreatedAt;
  v.UpdatedAt = UpdatedAt;
  v.AttrVersion = AttrVersion;
  v.ContentVersion = ContentVersion;
  v.EncAttrs = std::move(*message);
  v.ArchivedKeys = ArchivedKeys;
  v.ActiveItemCount = ActiveItemCount;
  v.ClientAccess = ClientAccess;
  v.UserUUIDs = UserUUIDs;
  v.GroupUUIDs = GroupUUIDs;
  v.AccessorCount = AccessorCount;
  v.Access = Access;
  v.CombinedAccess = CombinedAccess;
  v.Activities = Activities;
  return v;
}

Status DecryptedVault::UpdateAttrsData(const zu::Bytes& data) {
  // Members absent from `data` are not kept from the old attributes, since the whole object is
  // replaced.
  auto attrs = ParseAttrs(AsText(data));
  if (!attrs) return std::unexpected(std::move(attrs.error()));
  Attrs = std::move(*attrs);
  return {};
}

bool DecryptedVault::AllowsReadAccess(const server::model::User&) const {
  // When "combinedAccess" exists, it alone decides. A combined ACL without the read bit gives
  // false even if an "access" entry has it.
  if (CombinedAccess) return (CombinedAccess->ACL & server::model::kAclRead) != 0;
  for (const auto& a : Access)
    if ((a.ACL & server::model::kAclRead) != 0) return true;
  return false;
}

std::vector<DecryptedVault> VaultsOfType(const std::vector<DecryptedVault>& vaults, std::string_view type) {
  std::vector<DecryptedVault> out;
  for (const auto& v : vaults)
    if (v.Type == type) out.push_back(v);
  return out;
}

std::vector<DecryptedVault> VaultsMatchingQuery(const std::vector<DecryptedVault>& vaults, std::string_view query) {
  std::vector<DecryptedVault> out;
  for (const auto& v : vaults)
    if (v.UUID == query || server::model::EqualFold(v.Attrs.Name, query)) out.push_back(v);
  return out;
}

}  // namespace zu::local
