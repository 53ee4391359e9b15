// In-process floors of `zu create user`, `zu confirm user` and `zu list events`:
// the key and data work any client must do once the answers are in memory.
// create user: unwrap the administrator's keysets twice (master and the
// Owners, Recovery and member groups), one RSA key generation, the
// 100,000-iteration verifier, the keyset and vault key wraps, the vault's
// attributes. confirm user: unwrap the keysets once, decrypt and re-encrypt the
// personal vault, open the prepared keyset, and move one vault key and one
// group keyset over to the user's public key. list events: decrypt a page of
// 100 events, read it and write it out.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/account_key.hpp"
#include "crypto/keyset.hpp"
#include "json/json.hpp"
#include "local/vault.hpp"
#include "server/action/provision.hpp"
#include "server/model/audit_event.hpp"
#include "server/model/json_fields.hpp"
#include "server/model/keyset.hpp"
#include "server/model/provision.hpp"
#include "uuid/uuid.hpp"

namespace {

namespace model = zu::server::model;

template <class T>
T Must(zu::Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "provision_floor: %s\n", r.error().Text().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

// The administrator's keysets as the service holds them: the master keyset
// under the MUK, three group keysets under the master key pair.
struct Admin {
  zu::crypto::SymmetricKey muk = zu::crypto::NewSymmetricKey("mp", zu::Bytes(32, 7));
  model::EncryptedKeySet master;
  std::vector<model::EncryptedKeySet> groups;
  zu::crypto::KeySet open_master;
  zu::crypto::KeySet recovery;
  zu::crypto::KeySet member;
};

const Admin& TheAdmin() {
  static const Admin admin = [] {
    Admin a;
    a.open_master = Must(zu::crypto::NewRandomKeySet());
    a.master = Must(model::EncryptKeySetWithSymmetricKey(a.open_master, a.muk));
    for (int i = 0; i < 3; ++i) {
      auto g = Must(zu::crypto::NewRandomKeySet());
      a.groups.push_back(Must(model::EncryptKeySetWithKeyPair(g, a.open_master.KeyPair)));
      if (i == 1) a.recovery = g;
      if (i == 2) a.member = g;
    }
    return a;
  }();
  return admin;
}

// The unwrapping every command that uses keysets does.
zu::crypto::KeySets Unwrap(const Admin& a) {
  zu::crypto::KeySets all;
  all.push_back(Must(a.master.DecryptWithSymmetricKey(a.muk)));
  for (const auto& g : a.groups) all.push_back(Must(g.DecryptWithKeyPairKey(all.front().KeyPair)));
  return all;
}

void BM_CreateUserFloor(benchmark::State& state) {
  const Admin& a = TheAdmin();
  for (auto _ : state) {
    zu::crypto::KeySets keysets = Unwrap(a);
    auto accountKey = Must(zu::crypto::NewAccountKey(zu::crypto::AccountKeyFormat::A3));
    auto password = Must(zu::uuid::New()).Long();
    auto s = Must(zu::crypto::NewRandomKeySet());
    auto wrapped = Must(model::EncryptKeySetWithSymmetricKey(s, keysets.front().SymKey));
    auto auth = Must(zu::server::action::NewAuthRegistration("PBES2g-HS256", "new@example.com", password, *accountKey));
    auto vaultKey = Must(zu::crypto::NewRandomSymmetricKey());
    model::VaultAttrs attrs{"vaultuuid", "Ann Jones' Private Vault", "T", "Your individual vault", "", ""};
    auto encAttrs = Must(vaultKey.Encrypt(attrs.Bytes()));
    keysets = Unwrap(a);
    auto toUser = Must(s.KeyPair.Public().Encrypt(vaultKey.Bytes()));
    auto toAdmin = Must(keysets.front().KeyPair.Public().Encrypt(vaultKey.Bytes()));
    auto toRecovery = Must(a.recovery.KeyPair.Public().Encrypt(vaultKey.Bytes()));
    auto membership = Must(model::EncryptKeySetWithKeyPair(keysets.back(), s.KeyPair));
    benchmark::DoNotOptimize(wrapped);
    benchmark::DoNotOptimize(auth);
    benchmark::DoNotOptimize(encAttrs);
    benchmark::DoNotOptimize(toUser);
    benchmark::DoNotOptimize(toAdmin);
    benchmark::DoNotOptimize(toRecovery);
    benchmark::DoNotOptimize(membership);
  }
}
BENCHMARK(BM_CreateUserFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the service holds for a provisioned user, made once.
struct Prepared {
  model::EncryptedKeySet keyset;  // S under the administrator's symmetric key
  model::Vault vault;             // the personal vault, with the administrator's entry
  model::TransferableVaultKey vaultKey;
  model::EncryptedKeySet groupKeyset;  // the member group's keyset under S
  zu::crypto::jwk::PubKey user;        // the user's own public key
};

const Prepared& ThePrepared() {
  static const Prepared p = [] {
    const Admin& a = TheAdmin();
    Prepared out;
    auto s = Must(zu::crypto::NewRandomKeySet());
    out.keyset = Must(model::EncryptKeySetWithSymmetricKey(s, a.open_master.SymKey));
    zu::local::DecryptedVault v;
    v.UUID = "vaultuuid";
    v.Type = "T";
    v.Attrs = {v.UUID, "Ann Jones' Private Vault", "T", "Your individual vault", "", ""};
    v.Key = Must(zu::crypto::NewRandomSymmetricKey());
    out.vault = Must(v.Encrypt());
    model::VaultAccess entry;
    entry.VaultUUID = v.UUID;
    entry.AccessorType = "user";
    entry.EncryptedBy = a.open_master.KID;
    entry.EncVaultKey = Must(a.open_master.KeyPair.Public().Encrypt(v.Key.Bytes()));
    out.vault.Access = {entry};
    out.vaultKey = {v.UUID, 1, s.KID, Must(Must(s.KeyPair.Public().Encrypt(v.Key.Bytes())).ToMapStringInterface())};
    out.groupKeyset = Must(model::EncryptKeySetWithKeyPair(a.member, s.KeyPair));
    out.user = Must(zu::crypto::NewRandomKeySet()).KeyPair.Public();
    return out;
  }();
  return p;
}

void BM_ConfirmUserFloor(benchmark::State& state) {
  const Admin& a = TheAdmin();
  const Prepared& p = ThePrepared();
  for (auto _ : state) {
    zu::crypto::KeySets keysets = Unwrap(a);
    auto vault = Must(zu::local::DecryptVault(p.vault, keysets));
    model::VaultAttrs attrs = vault.Attrs;
    attrs.Name = "Private";
    attrs.Type = "P";
    (void)vault.UpdateAttrsData(attrs.Bytes());
    vault.Type = "P";
    auto personal = Must(vault.Encrypt());
    auto s = Must(p.keyset.DecryptWithSymmetricKey(keysets.front().SymKey));
    auto plain = Must(s.KeyPair.Decrypt(Must(p.vaultKey.EncVaultKeyMsg())));
    auto moved = Must(Must(p.user.Encrypt(plain)).ToMapStringInterface());
    auto group = Must(p.groupKeyset.DecryptWithKeyPairKey(s.KeyPair));
    auto movedGroup = Must(model::EncryptKeySetWithPubKey(group, p.user));
    model::TransferCompletionRequest request;
    request.TransferredKeys.VaultKeys.push_back({p.vaultKey.VaultUUID, 1, p.user.KID, std::move(moved)});
    request.TransferredKeys.GroupKeysets.push_back({"group", std::move(movedGroup)});
    request.PersonalVault = std::move(personal);
    auto body = zu::json::Write(request.ToRecord());
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_ConfirmUserFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// A page of 100 events as the service answers it, encrypted with the session key.
void BM_ListEventsFloor(benchmark::State& state) {
  auto key = Must(zu::crypto::NewRandomSymmetricKey());
  zu::json::Record page = zu::json::Record::array();
  for (int i = 0; i < 100; ++i) {
    model::AuditEvent e;
    e.ID = 10020 - i;
    e.Time = zu::json::Time::Now();
    e.ActorUUID = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    e.Action = "create";
    e.ObjectType = "item";
    e.ObjectUUID = "itemuuid" + std::to_string(i);
    e.AuxUUID = "benchvault20";
    page.push_back(e.ToRecord());
  }
  auto answer = Must(key.Encrypt(zu::json::Write(page)));
  for (auto _ : state) {
    auto plain = Must(key.Decrypt(answer));
    auto value = Must(zu::json::Parse(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size())));
    auto events = Must(model::ReadList<model::AuditEvent>(value, "events"));
    auto out = zu::json::Write(model::ListToRecord(events));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ListEventsFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
