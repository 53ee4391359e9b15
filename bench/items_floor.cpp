// The in-process floor of `zu list items` and `zu get item <title>` over 20
// vaults of 500 items (the data of `zu-service seed-bench`): what any client
// must do with the answers once they are in memory. list items: unwrap the 20
// vault keys, decrypt and parse the 10,000 overviews, write the output JSON.
// get item: the same decryption, the title match, then one item decrypted
// with its details and written.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_vaults.hpp"
#include "crypto/jwk/rsa.hpp"
#include "crypto/keyset.hpp"
#include "json/json.hpp"
#include "local/item.hpp"
#include "local/vault.hpp"
#include "server/model/item.hpp"
#include "server/model/vault.hpp"

namespace {

constexpr int kVaults = 20;
constexpr int kItemsPerVault = 500;
constexpr char kWanted[] = "Item 13-0250";

// The user's keyset and the vaults and items as the service sends them,
// made once with the client's own encryption.
struct Data {
  zu::crypto::KeySets keysets;
  std::vector<zu::server::model::Vault> vaults;
  std::vector<std::vector<zu::server::model::VaultItem>> overviews;  // without details
  std::vector<std::vector<zu::server::model::VaultItem>> full;       // with details
};

using bench::Must;

const Data& TheData() {
  static const Data data = [] {
    Data d;
    d.keysets.push_back(Must(zu::crypto::NewRandomKeySet()));
    const zu::crypto::KeySet& user = d.keysets.front();
    char title[32], url[96];
    for (int v = 1; v <= kVaults; ++v) {
      zu::local::DecryptedVault vault;
      auto sealed = bench::SealedBenchVault(v, user, vault);
      d.vaults.push_back(std::move(sealed));

      d.overviews.emplace_back();
      d.full.emplace_back();
      for (int i = 1; i <= kItemsPerVault; ++i) {
        std::snprintf(title, sizeof title, "Item %02d-%04d", v, i);
        std::snprintf(url, sizeof url, "https://site%04d.bench%02d.example.com/login", i, v);
        auto item = zu::local::NewDecryptedVaultItem("item" + std::to_string(v * 10000 + i), vault.UUID, "001");
        item.Trashed = "N";
        item.ItemVersion = 1;
        item.Overview = zu::json::Value{{"title", title},
                                        {"ainfo", "user" + std::to_string(i) + "@example.com"},
                                        {"url", url},
                                        {"URLs", zu::json::Value::array({zu::json::Value{{"l", ""}, {"u", url}}})}};
        item.Details = zu::json::Value{
            {"notesPlain", ""},
            {"sections", zu::json::Value::array()},
            {"passwordHistory", zu::json::Value::array()},
            {"fields", zu::json::Value::array({zu::json::Value{{"value", "user" + std::to_string(i) + "@example.com"},
                                                               {"name", "username"},
                                                               {"type", "T"},
                                                               {"designation", "username"}},
                                               zu::json::Value{{"value", "pw-" + std::to_string(i)},
                                                               {"name", "password"},
                                                               {"type", "P"},
                                                               {"designation", "password"}}})}};
        auto sealed_item = Must(item.Encrypt(vault.Key));
        d.full.back().push_back(sealed_item);
        sealed_item.EncDetails.reset();
        d.overviews.back().push_back(std::move(sealed_item));
      }
    }
    return d;
  }();
  return data;
}

// Unwraps every vault key and decrypts every overview.
std::vector<std::pair<zu::local::DecryptedVault, std::vector<zu::local::DecryptedVaultItem>>> DecryptAll(
    const Data& d, benchmark::State& state) {
  std::vector<std::pair<zu::local::DecryptedVault, std::vector<zu::local::DecryptedVaultItem>>> out;
  out.reserve(d.vaults.size());
  for (size_t v = 0; v < d.vaults.size(); ++v) {
    auto vault = zu::local::DecryptVault(d.vaults[v], d.keysets);
    if (!vault) {
      state.SkipWithError(vault.error().Text().c_str());
      return out;
    }
    std::vector<zu::local::DecryptedVaultItem> items;
    items.reserve(d.overviews[v].size());
    for (const auto& sealed : d.overviews[v]) {
      auto item = zu::local::DecryptVaultItem(sealed, *vault);
      if (!item) {
        state.SkipWithError(item.error().Text().c_str());
        return out;
      }
      items.push_back(std::move(*item));
    }
    out.emplace_back(std::move(*vault), std::move(items));
  }
  return out;
}

void BM_ListItemsFloor(benchmark::State& state) {
  const Data& d = TheData();
  for (auto _ : state) {
    auto all = DecryptAll(d, state);
    std::string out = "[";
    bool first = true;
    for (const auto& [vault, items] : all) {
      for (const auto& item : items) {
        if (!first) out += ',';
        first = false;
        item.AppendJson(out);
      }
    }
    out += "]\n";
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ListItemsFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetItemFloor(benchmark::State& state) {
  const Data& d = TheData();
  for (auto _ : state) {
    auto all = DecryptAll(d, state);
    std::string out;
    for (size_t v = 0; v < all.size(); ++v) {
      for (size_t i = 0; i < all[v].second.size(); ++i) {
        if (!all[v].second[i].Match(kWanted)) continue;
        auto full = zu::local::DecryptVaultItem(d.full[v][i], all[v].first);
        if (!full) state.SkipWithError(full.error().Text().c_str());
        if (full) out = full->String() + "\n";
      }
    }
    if (out.empty()) state.SkipWithError("the wanted item was not found");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_GetItemFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
