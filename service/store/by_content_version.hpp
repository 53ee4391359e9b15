#pragma once
// Values worked out from a vault's items, kept by vault UUID and content
// version. Every write of a vault's items goes through WriteItems, which
// raises the vault's content version in the same transaction, from this
// process or any other, so a kept value is never stale: a changed vault is
// looked up under its new version.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zu::service::store {

template <class T>
class ByContentVersion {
 public:
  // Everything kept is dropped when the values' costs would pass max_cost.
  explicit ByContentVersion(size_t max_cost) : max_cost_(max_cost) {}

  std::optional<T> Find(const std::string& vault_uuid, int64_t content_version) {
    std::lock_guard lock(mu_);
    auto it = entries_.find({vault_uuid, content_version});
    if (it == entries_.end()) return std::nullopt;
    return it->second.value;
  }

  void Keep(const std::string& vault_uuid, int64_t content_version, T value, size_t cost) {
    std::lock_guard lock(mu_);
    // Older versions of the vault are of no more use.
    std::erase_if(entries_, [&](const auto& e) {
      if (e.first.first != vault_uuid) return false;
      cost_ -= e.second.cost;
      return true;
    });
    if (cost_ + cost > max_cost_) {
      entries_.clear();
      cost_ = 0;
    }
    cost_ += cost;
    entries_[{vault_uuid, content_version}] = Entry{std::move(value), cost};
  }

 private:
  struct Entry {
    T value;
    size_t cost;
  };
  const size_t max_cost_;
  std::mutex mu_;
  std::map<std::pair<std::string, int64_t>, Entry> entries_;
  size_t cost_ = 0;
};

}  // namespace zu::service::store
