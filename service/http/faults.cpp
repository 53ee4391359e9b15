/*
 * Looks up the stored fault for a request, spends one of its uses, and damages a real answer for
 * faults that ask for it.
 */
#include "http/faults.hpp"

#include <fnmatch.h>

namespace zu::service::http {

Result<std::optional<Fault>> MatchFault(db::Db& db, const std::string& method, const std::string& raw_path) {
  // Rows come in id order, so when several faults match, the one with the lowest id wins.
  auto st = db.Prepare("SELECT id, method, path, status, body, remaining, encrypted, damage FROM faults ORDER BY id");
  if (!st) return std::unexpected(st.error());
  for (;;) {
    auto row = st->Step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<Fault>();
    std::string m = st->Text(1);
    std::string pattern = st->Text(2);
    if (m != "*" && m != method) continue;
    if (fnmatch(pattern.c_str(), raw_path.c_str(), 0) != 0) continue;
    int64_t id = st->Int(0);
    Fault fault{Reply{static_cast<int>(st->Int(3)), "application/json", st->Text(4)}, st->Int(6) != 0, st->Text(7)};
    // A NULL count means the fault never runs out; a count of 3 becomes 2, while a count of 1
    // drops to 0 and the row is deleted.
    if (!st->IsNull(5)) {
      int64_t remaining = st->Int(5) - 1;
      auto upd = remaining > 0 ? db.Prepare("UPDATE faults SET remaining = ?1 WHERE id = ?2")
                               : db.Prepare("DELETE FROM faults WHERE id = ?2");
      if (!upd) return std::unexpected(upd.error());
      // The delete statement has only ?2, so ?1 is bound only for the update.
      if (remaining > 0) upd->Bind(1, remaining);
      if (auto r = upd->Bind(2, id).Run(); !r) return std::unexpected(r.error());
    }
    return std::optional<Fault>(std::move(fault));
  }
}

void Damage(const Fault& fault, Request& req, Reply& reply) {
  // An empty body has no middle byte to change or to cut at.
  if (reply.body.empty()) return;
  if (fault.damage == kFlipByte) {
    // For a 10-byte body, byte 5 has its lowest bit flipped.
    char& c = reply.body[reply.body.size() / 2];
    c = static_cast<char>(c ^ 0x01);
  } else if (fault.damage == kTruncate) {
    req.cut_answer_at = reply.body.size() / 2;
  }
}

}  // namespace zu::service::http
