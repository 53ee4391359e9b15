#include "server/action/items.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "common/quote.hpp"
#include "server/action/account.hpp"
#include "server/action/request.hpp"
#include "server/action/vaults.hpp"
#include "server/model/codes.hpp"
#include "uuid/uuid.hpp"

namespace zu::server::action {

namespace {

// The item-list request of one vault, sent and answered; its answer is read
// separately (ReadItemList, ReadItemListInPlace), so the two can run on
// different threads.
Result<transport::Response> SendItemListRequest(log::ZULogger& log, model::ZuSession& session,
                                                std::string_view vaultUUID) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  auto request = transport::InitRequest(session, transport::Method::kGet, u->Overviews(vaultUUID), std::nullopt);
  if (!request) return std::unexpected(std::move(request.error()));
  return sendRequest(log, *request);
}

Result<Bytes> ItemListText(const model::ZuSession& session, transport::Response&& answer) {
  auto plain = decryptAnswer(session, answer);
  std::string().swap(answer.body);  // its memory serves the records that follow
  return plain;
}

Result<model::VaultItemsResponse> ReadItemList(const model::ZuSession& session, transport::Response&& answer) {
  auto plain = ItemListText(session, std::move(answer));
  if (!plain) return std::unexpected(std::move(plain.error()));
  return model::ReadVaultItemsResponse(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
}

// The same read in place, for a search.
Result<model::VaultItemList> ReadItemListInPlace(const model::ZuSession& session, transport::Response&& answer) {
  auto plain = ItemListText(session, std::move(answer));
  if (!plain) return std::unexpected(std::move(plain.error()));
  return model::VaultItemList::Read(std::move(*plain));
}

}  // namespace

Result<model::VaultItemsResponse> GetItemsInVault(log::ZULogger& log, model::ZuSession& session,
                                                  std::string_view vaultUUID) {
  if (vaultUUID == model::kAllVaultsUUID) return GetAllVaultItems(log, session);
  auto answer = SendItemListRequest(log, session, vaultUUID);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return ReadItemList(session, std::move(*answer));
}

Result<model::VaultItemsResponse> GetAllVaultItems(log::ZULogger& log, model::ZuSession& session) {
  auto overview = GetAccountOverview(log, session);
  if (!overview) return std::unexpected(std::move(overview.error()));
  model::VaultItemsResponse all;
  if (!overview->Vaults) return all;
  for (const auto& vault : *overview->Vaults) {
    // The pseudo-vault is not fetched again from within itself.
    if (vault.UUID == model::kAllVaultsUUID) continue;
    auto items = GetItemsInVault(log, session, vault.UUID);
    if (!items) return std::unexpected(std::move(items.error()));
    all.Items.insert(all.Items.end(), std::make_move_iterator(items->Items.begin()),
                     std::make_move_iterator(items->Items.end()));
  }
  return all;
}

namespace {

// Decrypts the vault's items in server order and hands each match to the
// sink; answers the number of matches. One item that does not decrypt fails
// the whole search (the sink's caller must drop what it was given).
Result<size_t> MatchItems(const model::VaultItemList& items, const local::DecryptedVault& vault,
                          std::string_view itemQuery, const ItemSink& sink) {
  size_t matched = 0;
  for (const auto& item : items.Items()) {
    auto d = local::DecryptVaultItem(item, vault);
    if (!d) return std::unexpected(std::move(d.error()));
    if (itemQuery.empty() || d->UUID == itemQuery || d->Match(itemQuery)) {
      ++matched;
      sink(std::move(*d));
    }
  }
  return matched;
}

// A sink that keeps every item it is given.
ItemSink KeepIn(std::vector<local::DecryptedVaultItem>& kept) {
  return [&kept](local::DecryptedVaultItem&& item) { kept.push_back(std::move(item)); };
}

// The search of every vault, pipelined. A second thread sends the requests,
// takes the answers and reads each into records: first the signed-in user,
// then the item list of each vault that decrypted and that the user may read.
// The caller decrypts. So the first lists are on their way while the vault
// keys are still being unwrapped, and each list while the one before it is
// decrypted. Requests still go one after another over the run's one
// connection, in the same order and only for the same vaults as one step
// after the other would send them: a vault's list waits until the vault is
// settled (Settle), and at most kAhead lists are under way beyond the one the
// caller has taken. An answer is read on the thread that received it, while
// it is in that processor's cache, rather than handed on to a third thread.
// Stop() ends the work early (after an error).
class ItemListPipeline {
 public:
  static constexpr size_t kAhead = 2;

  // `decrypted` is filled by the caller; its i-th entry is read only after
  // Settle(i).
  ItemListPipeline(log::ZULogger& log, model::ZuSession& session, const std::vector<model::Vault>& vaults,
                   const std::vector<std::optional<local::DecryptedVault>>& decrypted)
      : vaults_(vaults), decrypted_(decrypted), settled_(vaults.size()), lists_(vaults.size()) {
    worker_ = std::thread([this, &log, &session] { Work(log, session); });
  }
  ~ItemListPipeline() {
    Stop();
    worker_.join();
  }
  ItemListPipeline(const ItemListPipeline&) = delete;
  ItemListPipeline& operator=(const ItemListPipeline&) = delete;

  // The i-th vault is decrypted, or known not to decrypt.
  void Settle(size_t i) {
    {
      std::lock_guard lock(mu_);
      settled_[i] = true;
    }
    changed_.notify_all();
  }

  // Whether Me() or Take(i) would answer without waiting.
  bool MeReady() {
    std::lock_guard lock(mu_);
    return me_.has_value();
  }
  bool Ready(size_t i) {
    std::lock_guard lock(mu_);
    return lists_[i].has_value();
  }

  // The signed-in user, as the service answered.
  Result<model::User> Me() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return me_.has_value(); });
    return *me_;
  }

  // The list of the i-th vault, or nothing for a vault whose list is not
  // fetched. Each vault is taken once, in order.
  std::optional<Result<model::VaultItemList>> Take(size_t i) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return lists_[i].has_value(); });
    std::optional<Result<model::VaultItemList>> r = std::move(*lists_[i]);
    lists_[i].reset();
    taken_ = i + 1;
    changed_.notify_all();
    return r;
  }

  void Stop() {
    std::lock_guard lock(mu_);
    stop_ = true;
    changed_.notify_all();
  }

  // Hands back a list the caller is done with. Its memory was allocated by
  // the other thread, which frees it faster (and off the caller's path) than
  // the caller could.
  void Discard(model::VaultItemList&& spent) {
    {
      std::lock_guard lock(mu_);
      spent_.push_back(std::move(spent));
    }
    changed_.notify_all();
  }

 private:
  void Work(log::ZULogger& log, model::ZuSession& session) {
    std::optional<model::User> me;
    {
      auto answer = GetSignedInUser(log, session);
      if (answer) me = *answer;
      std::lock_guard lock(mu_);
      me_.emplace(std::move(answer));
    }
    changed_.notify_all();
    if (!me) return;  // the caller stops there
    for (size_t i = 0; i < vaults_.size(); ++i) {
      for (;;) {
        std::vector<model::VaultItemList> spent;
        {
          std::unique_lock lock(mu_);
          changed_.wait(lock, [&] { return stop_ || !spent_.empty() || (settled_[i] && i < taken_ + kAhead); });
          if (stop_) return;
          if (spent_.empty()) break;
          spent.swap(spent_);
        }
        // Freed here, outside the lock.
      }
      std::optional<Result<model::VaultItemList>> list;
      if (!decrypted_[i] || !decrypted_[i]->AllowsReadAccess(*me)) {
        // Passed over: nothing is requested for it.
      } else if (vaults_[i].UUID == model::kAllVaultsUUID) {
        auto items = GetItemsInVault(log, session, vaults_[i].UUID);
        if (items) {
          list = model::VaultItemList::Of(std::move(*items));
        } else {
          list = std::unexpected(std::move(items.error()));
        }
      } else if (auto answer = SendItemListRequest(log, session, vaults_[i].UUID)) {
        list = ReadItemListInPlace(session, std::move(*answer));
      } else {
        list = std::unexpected(std::move(answer.error()));
      }
      const bool failed = list && !list->has_value();
      {
        std::lock_guard lock(mu_);
        lists_[i].emplace(std::move(list));
      }
      changed_.notify_all();
      if (failed) return;  // the caller stops at this vault
    }
  }

  const std::vector<model::Vault>& vaults_;
  const std::vector<std::optional<local::DecryptedVault>>& decrypted_;
  std::vector<bool> settled_;
  std::optional<Result<model::User>> me_;
  std::vector<std::optional<std::optional<Result<model::VaultItemList>>>> lists_;
  std::vector<model::VaultItemList> spent_;
  std::mutex mu_;
  std::condition_variable changed_;
  size_t taken_ = 0;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace

namespace {

Result<size_t> forEachMatchingItemInVault(log::ZULogger& log, model::ZuSession& session,
                                          const local::DecryptedVault& vault, std::string_view itemQuery,
                                          const ItemSink& sink) {
  auto items = GetItemsInVault(log, session, vault.UUID);
  if (!items) return std::unexpected(std::move(items.error()));
  return MatchItems(model::VaultItemList::Of(std::move(*items)), vault, itemQuery, sink);
}

}  // namespace

Result<std::vector<local::DecryptedVaultItem>> listMatchingItemsInVault(log::ZULogger& log, model::ZuSession& session,
                                                                        const local::DecryptedVault& vault,
                                                                        std::string_view itemQuery) {
  std::vector<local::DecryptedVaultItem> kept;
  if (auto n = forEachMatchingItemInVault(log, session, vault, itemQuery, KeepIn(kept)); !n) {
    return std::unexpected(std::move(n.error()));
  }
  return kept;
}

namespace {

Result<size_t> forEachMatchingItemInAllVaults(log::ZULogger& log, model::ZuSession& session, std::string_view itemQuery,
                                              const crypto::KeySets& keysets, const ItemSink& sink) {
  auto vaults = GetEncryptedVaults(log, session);
  if (!vaults) return std::unexpected(std::move(vaults.error()));
  const size_t count = vaults->size();
  std::vector<std::optional<local::DecryptedVault>> decrypted(count);
  ItemListPipeline pipeline(log, session, *vaults, decrypted);

  // The vaults are decrypted here, in order, whenever this thread would
  // otherwise wait for an answer, and always far enough ahead for the
  // requests: the other core meanwhile serves the requests and reads the
  // answers. A vault that does not decrypt is left out after a warning.
  size_t settled = 0;
  auto settleNext = [&] {
    if (auto vault = local::DecryptVault((*vaults)[settled], keysets)) {
      decrypted[settled].emplace(std::move(*vault));
    } else {
      WarnUndecryptable(log, (*vaults)[settled]);
    }
    pipeline.Settle(settled++);
  };
  auto settleUpTo = [&](size_t n) {
    while (settled < std::min(n, count)) settleNext();
  };
  auto settleWhile = [&](auto waiting) {
    while (settled < count && waiting()) settleNext();
  };

  // After a failure every vault is still settled, so that each one that
  // does not decrypt is warned about, as a search that decrypted them all
  // first would have.
  auto fail = [&](Error e) -> Result<size_t> {
    settleUpTo(count);
    return std::unexpected(std::move(e));
  };

  settleWhile([&] { return !pipeline.MeReady(); });
  if (auto me = pipeline.Me(); !me) return fail(std::move(me.error()));
  size_t matched = 0;
  for (size_t i = 0; i < count; ++i) {
    settleUpTo(i + ItemListPipeline::kAhead + 1);
    settleWhile([&] { return !pipeline.Ready(i); });
    auto list = pipeline.Take(i);
    if (!list) continue;  // not decrypted, or not readable
    if (!*list) return fail(std::move(list->error()));
    auto n = MatchItems(**list, *decrypted[i], itemQuery, sink);
    if (!n) return fail(std::move(n.error()));
    matched += *n;
    pipeline.Discard(std::move(**list));
  }
  if (matched == 0) return Fail("item " + std::string(itemQuery) + " not found");
  return matched;
}

}  // namespace

Result<std::vector<local::DecryptedVaultItem>> listMatchingItemsInAllVaults(log::ZULogger& log,
                                                                            model::ZuSession& session,
                                                                            std::string_view itemQuery,
                                                                            const crypto::KeySets& keysets) {
  std::vector<local::DecryptedVaultItem> found;
  if (auto n = forEachMatchingItemInAllVaults(log, session, itemQuery, keysets, KeepIn(found)); !n) {
    return std::unexpected(std::move(n.error()));
  }
  return found;
}

Status ForEachMatchingItemInVault(log::ZULogger& log, model::ZuSession& session, std::string_view itemQuery,
                                  std::string_view vaultQuery, const crypto::KeySets& keysets, const ItemSink& sink) {
  if (vaultQuery.empty()) {
    auto n = forEachMatchingItemInAllVaults(log, session, itemQuery, keysets, sink);
    if (!n) return std::unexpected(std::move(n.error()));
    return {};
  }
  auto vaults = GetAllVaults(log, session, keysets);
  if (!vaults) return std::unexpected(std::move(vaults.error()));
  auto me = GetSignedInUser(log, session);
  if (!me) return std::unexpected(std::move(me.error()));
  auto matching = local::VaultsMatchingQuery(*vaults, vaultQuery);
  if (matching.empty()) return Fail("vault " + std::string(vaultQuery) + " not found");
  if (matching.size() > 1) {
    return Fail(std::to_string(matching.size()) + " vaults found with query " + Quote(vaultQuery) +
                ", please reference by UUID");
  }
  const auto& vault = matching.front();
  if (!vault.AllowsReadAccess(*me)) return Fail("User does not have read access to vault " + vault.Attrs.Name);
  auto n = forEachMatchingItemInVault(log, session, vault, itemQuery, sink);
  if (!n) return std::unexpected(std::move(n.error()));
  if (*n == 0) return Fail("item with query " + Quote(itemQuery) + " not found");
  return {};
}

Result<std::vector<local::DecryptedVaultItem>> ListMatchingItemsInVault(log::ZULogger& log, model::ZuSession& session,
                                                                        std::string_view itemQuery,
                                                                        std::string_view vaultQuery,
                                                                        const crypto::KeySets& keysets) {
  std::vector<local::DecryptedVaultItem> found;
  if (auto st = ForEachMatchingItemInVault(log, session, itemQuery, vaultQuery, keysets, KeepIn(found)); !st) {
    return std::unexpected(std::move(st.error()));
  }
  return found;
}

Result<local::DecryptedVaultItem> GetItemFromVault(log::ZULogger& log, model::ZuSession& session,
                                                   const local::DecryptedVault& vault, std::string_view itemUUID) {
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  auto answer =
      requestRecord<model::VaultItemResponse>(log, session, transport::Method::kGet, u->Item(vault.UUID, itemUUID));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return local::DecryptVaultItem(answer->Item, vault);
}

Result<local::DecryptedVaultItem> GetItemDetails(log::ZULogger& log, model::ZuSession& session,
                                                 const local::DecryptedVaultItem& item,
                                                 const crypto::KeySets& keysets) {
  auto vault = GetVault(log, session, keysets, item.VaultUUID);
  if (!vault) return std::unexpected(std::move(vault.error()));
  return GetItemFromVault(log, session, *vault, item.UUID);
}

namespace {

// The item write: the item encrypted with the vault key, sent as a one-item
// list at the vault's content version.
Result<model::UpdateVaultItemsResponse> writeVaultItem(log::ZULogger& log, model::ZuSession& session,
                                                       const local::DecryptedVault& vault,
                                                       const local::DecryptedVaultItem& item) {
  auto encrypted = item.Encrypt(vault.Key);
  if (!encrypted) return std::unexpected(std::move(encrypted.error()));
  json::Record list = json::Record::array();
  list.push_back(encrypted->ToRecord());
  auto body = encryptRequestBody(session, list);
  if (!body) return std::unexpected(std::move(body.error()));
  auto u = sessionURL(session);
  if (!u) return std::unexpected(std::move(u.error()));
  return requestRecord<model::UpdateVaultItemsResponse>(
      log, session, transport::Method::kPatch, u->UpdateVaultItems(vault.UUID, vault.ContentVersion), std::move(*body));
}

}  // namespace

Result<model::UpdateVaultItemsResponse> UpdateVaultItem(log::ZULogger& log, model::ZuSession& session,
                                                        const local::DecryptedVault& vault,
                                                        local::DecryptedVaultItem item) {
  item.UpdatedAt = model::Now();
  return writeVaultItem(log, session, vault, item);
}

Result<model::UpdateVaultItemsResponse> CreateVaultItem(log::ZULogger& log, model::ZuSession& session,
                                                        const local::DecryptedVault& vault,
                                                        std::string_view templateUUID, const Bytes& overview,
                                                        const Bytes& details) {
  auto id = uuid::New();
  if (!id) return std::unexpected(std::move(id.error()));
  auto item = local::NewDecryptedVaultItem(id->Short(), vault.UUID, std::string(templateUUID));
  if (auto s = item.SetDetailsData(details); !s) return std::unexpected(std::move(s.error()));
  if (auto s = item.SetOverviewData(overview); !s) return std::unexpected(std::move(s.error()));
  return writeVaultItem(log, session, vault, item);
}

}  // namespace zu::server::action
