/*
 * Reads, adds and advances the transfer row kept for a provisioned user, keyed by user_id. The
 * state column takes the stage names from the header, and the vault is optional.
 */
#include "store/transfers.hpp"

namespace zu::service::store {

Result<std::optional<Transfer>> FindTransfer(db::Db& db, int64_t user_id) {
  auto st = db.Prepare(
      "SELECT user_id, admin_id, state, keyset_uuid, keyset, vault_id, groups FROM transfers WHERE user_id = ?");
  if (!st) return std::unexpected(st.error());
  st->Bind(1, user_id);
  auto row = st->Step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<Transfer>();
  // A NULL vault_id column becomes an empty optional, matching InsertTransfer, which writes NULL
  // when there is no vault.
  Transfer t{st->Int(0),  st->Int(1),  st->Text(2),
             st->Text(3), st->Text(4), st->IsNull(5) ? std::nullopt : std::optional<int64_t>(st->Int(5)),
             st->Text(6)};
  return std::optional<Transfer>(std::move(t));
}

Status InsertTransfer(db::Db& db, const Transfer& t, int64_t now_ms) {
  auto st = db.Prepare(
      "INSERT INTO transfers(user_id, admin_id, state, keyset_uuid, keyset, vault_id, groups, created_at) "
      "VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
  if (!st) return std::unexpected(st.error());
  st->Bind(1, t.user_id).Bind(2, t.admin_id).Bind(3, t.state).Bind(4, t.keyset_uuid).Bind(5, t.keyset);
  if (t.vault_id) {
    st->Bind(6, *t.vault_id);
  } else {
    st->BindNull(6);
  }
  return st->Bind(7, t.groups).Bind(8, now_ms).Run();
}

Status SetTransferState(db::Db& db, int64_t user_id, const char* state) {
  // No check of the current stage is made here, and a user with no transfer row matches nothing.
  auto st = db.Prepare("UPDATE transfers SET state = ? WHERE user_id = ?");
  if (!st) return std::unexpected(st.error());
  return st->Bind(1, state).Bind(2, user_id).Run();
}

}  // namespace zu::service::store
