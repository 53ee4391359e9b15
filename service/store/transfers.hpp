#pragma once
// Users being provisioned. An administrator's client prepares a keyset for
// the new user (encrypted with the administrator's own symmetric key), a
// personal vault whose key is encrypted to that keyset, and memberships whose
// group keysets are too. The user then sets up an own key, and the
// administrator hands everything over to it.
#include <cstdint>
#include <optional>
#include <string>

#include "db/db.hpp"

namespace zu::service::store {

// Stages of a transfer.
inline constexpr const char* kTransferCreated = "created";      // the user exists
inline constexpr const char* kTransferStarted = "started";      // the user was invited to set up
inline constexpr const char* kTransferReady = "ready";          // the user has an own key (user state "4")
inline constexpr const char* kTransferCompleted = "completed";  // the keys were handed over

struct Transfer {
  int64_t user_id = 0;
  int64_t admin_id = 0;
  std::string state;
  std::string keyset_uuid;
  std::string keyset;  // EncryptedKeySet JSON as the administrator's client sent it
  std::optional<int64_t> vault_id;
  std::string groups;  // JSON list of {"groupUuid","keyset"}
};

Result<std::optional<Transfer>> FindTransfer(db::Db& db, int64_t user_id);
Status InsertTransfer(db::Db& db, const Transfer& t, int64_t now_ms);
Status SetTransferState(db::Db& db, int64_t user_id, const char* state);

}  // namespace zu::service::store
