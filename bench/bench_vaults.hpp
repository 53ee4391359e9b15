#pragma once
// What the in-process floors share: failing loudly on setup errors, and the
// vaults of `zu-service seed-bench` ("Bench NN"), sealed as the service sends
// them, each vault key wrapped to the user's keyset.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crypto/keyset.hpp"
#include "crypto/symmetric_key.hpp"
#include "local/vault.hpp"
#include "server/model/vault.hpp"

namespace bench {

template <class T>
T Must(zu::Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "floor set-up: %s\n", r.error().Text().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

// Vault number v (from 1), with a new key; `vault` receives it decrypted.
inline zu::server::model::Vault SealedBenchVault(int v, const zu::crypto::KeySet& user,
                                                 zu::local::DecryptedVault& vault) {
  char name[32];
  vault.UUID = "benchvault" + std::to_string(v);
  vault.Type = "U";
  std::snprintf(name, sizeof name, "Bench %02d", v);
  vault.Attrs = {vault.UUID, name, "U", "", "", ""};
  vault.Key = Must(zu::crypto::NewRandomSymmetricKey());
  auto sealed = Must(vault.Encrypt());
  zu::server::model::VaultAccess access;
  access.VaultUUID = vault.UUID;
  access.AccessorType = "user";
  access.AccessorUUID = "benchuser";
  access.ACL = 0x7FFFFFFF;
  access.VaultKeySN = 1;
  access.EncryptedBy = user.KID;
  access.EncVaultKey = Must(user.KeyPair.Public().Encrypt(vault.Key.Bytes()));
  sealed.CombinedAccess = access;
  sealed.Access = {access};
  return sealed;
}

}  // namespace bench
