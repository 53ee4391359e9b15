// The in-process floor of `zu list items`, `zu get item <title>`, `zu get
// totp <title>` and `zu create item` over 20 vaults of 500 items (the data of
// `zu-service seed-bench`, plus one login with a one-time password that
// bench/items.sh adds): what any client must do with the answers once they
// are in memory. list items: unwrap the 20 vault keys, decrypt and parse the
// 10,000 overviews, write the output JSON. get item: the same decryption, the
// title match, then one item decrypted with its details and written. get
// totp: the same, then the secret read and the code computed. create item:
// unwrap the 20 vault keys, build the overview, read the details and encrypt
// the new item.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "command/item_write.hpp"
#include "command/totp.hpp"
#include "bench_vaults.hpp"
#include "crypto/jwk/rsa.hpp"
#include "crypto/keyset.hpp"
#include "crypto/totp.hpp"
#include "json/json.hpp"
#include "local/item.hpp"
#include "local/vault.hpp"
#include "server/model/item.hpp"
#include "server/model/vault.hpp"
#include "uuid/uuid.hpp"

namespace {

constexpr int kVaults = 20;
constexpr int kItemsPerVault = 500;
constexpr char kWanted[] = "Item 13-0250";
constexpr char kWithTotp[] = "Bench TOTP";  // one more item of vault 13
constexpr char kTotpValue[] = "otpauth://totp/Bench:bench@example.com?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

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
      for (int i = 1; i <= kItemsPerVault + (v == 13 ? 1 : 0); ++i) {
        std::snprintf(title, sizeof title, "Item %02d-%04d", v, i);
        if (i > kItemsPerVault) std::snprintf(title, sizeof title, "%s", kWithTotp);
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
        if (i > kItemsPerVault) {
          item.Details["sections"].push_back(zu::json::Value{
              {"title", "Security"},
              {"name", "security"},
              {"fields",
               zu::json::Value::array({zu::json::Value{
                   {"k", "concealed"}, {"n", "TOTP_code"}, {"v", kTotpValue}, {"t", "one-time password"}}})}});
        }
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

// The search of the get commands: every overview decrypted and matched, and
// the matching item decrypted in full (the last, if several match).
std::optional<zu::local::DecryptedVaultItem> FindFull(const Data& d, benchmark::State& state, const char* title) {
  auto all = DecryptAll(d, state);
  std::optional<zu::local::DecryptedVaultItem> found;
  for (size_t v = 0; v < all.size(); ++v) {
    for (size_t i = 0; i < all[v].second.size(); ++i) {
      if (!all[v].second[i].Match(title)) continue;
      auto full = zu::local::DecryptVaultItem(d.full[v][i], all[v].first);
      if (!full) {
        state.SkipWithError(full.error().Text().c_str());
        return std::nullopt;
      }
      found = std::move(*full);
    }
  }
  if (!found) state.SkipWithError("the wanted item was not found");
  return found;
}

void BM_GetItemFloor(benchmark::State& state) {
  const Data& d = TheData();
  for (auto _ : state) {
    auto full = FindFull(d, state, kWanted);
    if (!full) return;
    std::string out = full->String() + "\n";
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_GetItemFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetTotpFloor(benchmark::State& state) {
  const Data& d = TheData();
  for (auto _ : state) {
    auto full = FindFull(d, state, kWithTotp);
    if (!full) return;
    auto body = full->ToZuItem();
    if (!body) return state.SkipWithError(body.error().Text().c_str());
    auto secret = zu::command::getTotpOpts(body->GetTOTP());
    if (!secret) return state.SkipWithError(secret.error().Text().c_str());
    auto code = zu::crypto::TotpCode(secret->Secret, secret->Options, std::time(nullptr));
    if (!code) return state.SkipWithError(code.error().Text().c_str());
    std::string out = *code + "\n";
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_GetTotpFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CreateItemFloor(benchmark::State& state) {
  const Data& d = TheData();
  const zu::Bytes details =
      zu::ToBytes(R"({"notesPlain":"","sections":[],"passwordHistory":[],"fields":[)"
                  R"({"value":"bench@example.com","name":"username","type":"T","designation":"username"},)"
                  R"({"value":"pw","name":"password","type":"P","designation":"password"}]})");
  for (auto _ : state) {
    std::vector<zu::local::DecryptedVault> vaults;
    for (const auto& sealed : d.vaults) {
      auto vault = zu::local::DecryptVault(sealed, d.keysets);
      if (!vault) return state.SkipWithError(vault.error().Text().c_str());
      vaults.push_back(std::move(*vault));
    }
    auto overview = zu::command::constructItemOverview("login", "Bench new", "https://new.example.com/", "");
    if (!overview) return state.SkipWithError(overview.error().Text().c_str());
    auto id = zu::uuid::New();
    if (!id) return state.SkipWithError(id.error().Text().c_str());
    auto item = zu::local::NewDecryptedVaultItem(id->Short(), vaults[6].UUID, "001");
    if (!item.SetDetailsData(details) || !item.SetOverviewData(*overview)) {
      return state.SkipWithError("the new item does not read");
    }
    auto sealed = item.Encrypt(vaults[6].Key);
    if (!sealed) return state.SkipWithError(sealed.error().Text().c_str());
    std::string body = zu::json::Write(zu::json::Record::array({sealed->ToRecord()}));
    benchmark::DoNotOptimize(body.data());
  }
}
BENCHMARK(BM_CreateItemFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
