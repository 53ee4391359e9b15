// The in-process floor of `zu list vaults`, `zu get vault <name>` and
// `zu add <user> <vault>` on an account with 20 vaults: the key operations
// any client must do once the answers are in memory. All three open the
// master keyset (AES-GCM under the master unlock key) and the three group
// keysets the user holds (one RSA-OAEP unwrap each), unwrap the 20 vault
// keys and decrypt their attributes; list vaults writes the list, get vault
// one vault's attributes, and add encrypts the vault key to the new member's
// public key (one RSA-OAEP wrap).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_vaults.hpp"
#include "crypto/jwk/rsa.hpp"
#include "crypto/keyset.hpp"
#include "crypto/symmetric_key.hpp"
#include "json/json.hpp"
#include "local/vault.hpp"
#include "server/model/keyset.hpp"
#include "server/model/vault.hpp"

namespace {

constexpr int kVaults = 20;
constexpr int kGroups = 3;
constexpr char kWanted[] = "Bench 13";

struct Data {
  zu::crypto::SymmetricKey muk;
  zu::server::model::EncryptedKeySet master;
  std::vector<zu::server::model::EncryptedKeySet> groups;  // encrypted to the master keyset
  std::vector<zu::server::model::Vault> vaults;
  zu::crypto::jwk::PubKey member;  // the new member's public key
};

using bench::Must;

const Data& TheData() {
  static const Data data = [] {
    Data d;
    d.muk = zu::crypto::NewSymmetricKey("mp", zu::Bytes(32, 7));
    auto master = Must(zu::crypto::NewRandomKeySet());
    d.master = Must(zu::server::model::EncryptKeySetWithSymmetricKey(master, d.muk));
    for (int g = 0; g < kGroups; ++g) {
      d.groups.push_back(
          Must(zu::server::model::EncryptKeySetWithKeyPair(Must(zu::crypto::NewRandomKeySet()), master.KeyPair)));
    }
    for (int v = 1; v <= kVaults; ++v) {
      zu::local::DecryptedVault vault;
      d.vaults.push_back(bench::SealedBenchVault(v, master, vault));
    }
    d.member = Must(zu::crypto::NewRandomKeySet()).KeyPair.Public();
    return d;
  }();
  return data;
}

// Opens the keysets and every vault.
std::vector<zu::local::DecryptedVault> OpenAll(const Data& d, benchmark::State& state) {
  zu::crypto::KeySets keysets;
  keysets.push_back(Must(d.master.DecryptWithSymmetricKey(d.muk)));
  for (const auto& g : d.groups) keysets.push_back(Must(g.DecryptWithKeyPairKey(keysets.front().KeyPair)));
  std::vector<zu::local::DecryptedVault> out;
  out.reserve(d.vaults.size());
  for (const auto& sealed : d.vaults) {
    auto vault = zu::local::DecryptVault(sealed, keysets);
    if (!vault) {
      state.SkipWithError(vault.error().Text().c_str());
      return out;
    }
    out.push_back(std::move(*vault));
  }
  return out;
}

void BM_ListVaultsFloor(benchmark::State& state) {
  const Data& d = TheData();
  for (auto _ : state) {
    auto vaults = OpenAll(d, state);
    zu::json::Record list = zu::json::Record::array();
    for (const auto& v : vaults) {
      zu::json::Record r;
      r["uuid"] = v.UUID;
      r["name"] = v.Attrs.Name;
      list.push_back(std::move(r));
    }
    std::string out = zu::json::Write(list) + "\n";
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ListVaultsFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetVaultFloor(benchmark::State& state) {
  const Data& d = TheData();
  for (auto _ : state) {
    auto vaults = OpenAll(d, state);
    auto found = zu::local::VaultsMatchingQuery(vaults, kWanted);
    if (found.size() != 1) state.SkipWithError("the wanted vault was not found");
    std::string out = found.empty() ? "" : found.front().Attrs.String() + "\n";
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_GetVaultFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AddVaultAccessFloor(benchmark::State& state) {
  const Data& d = TheData();
  for (auto _ : state) {
    auto vaults = OpenAll(d, state);
    auto found = zu::local::VaultsMatchingQuery(vaults, kWanted);
    if (found.size() != 1) {
      state.SkipWithError("the wanted vault was not found");
      break;
    }
    auto wrapped = d.member.Encrypt(found.front().Key.Bytes());
    if (!wrapped) state.SkipWithError(wrapped.error().Text().c_str());
    std::string out = wrapped ? wrapped->ToJSON() : "";
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_AddVaultAccessFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
