/*
 * Handlers of the signed-in user's data call these checks before touching anything. They usually
 * start with SignedInUser and pass the user it returns into the vault and permission checks. Each
 * helper turns a store lookup into an HResult whose error is already an HTTP refusal, so a handler
 * can hand it straight back through std::unexpected. Database failures become internal errors.
 * Missing, suspended or forbidden cases become Unauthorized, NotFound or Forbidden answers.
 */
#include "api/signed_in.hpp"

#include "http/router.hpp"
#include "http/session.hpp"
#include "store/groups.hpp"

namespace zu::service::api {

// A session with no user, as a lookup of an unknown address creates, gets the same refusal as a
// user row that no longer exists; only a database failure becomes an internal error.
http::HResult<store::User> SignedInUser(http::Context& ctx) {
  if (!ctx.session || !ctx.session->user_id) return http::Unauthorized("Not authenticated.");
  auto user = store::FindUserById(ctx.db, *ctx.session->user_id);
  if (!user) return http::Internal(user.error());
  if (!*user) return http::Unauthorized("Not authenticated.");
  // A suspended user's sessions reach nothing until the user is reactivated.
  if ((*user)->state == "S") return http::Unauthorized("The user is suspended.");
  return std::move(**user);
}

// Walks the query as &-separated pairs, and repeated parameters add to one list: "a=x,y&a=z" asked
// for "a" gives x, y, z. The <= bound also visits a trailing empty pair, which matches nothing. A
// pair without "=" is skipped even when its key matches.
http::HResult<std::vector<std::string>> QueryList(const std::string& raw_query, const std::string& name) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= raw_query.size()) {
    size_t end = raw_query.find('&', start);
    if (end == std::string::npos) end = raw_query.size();
    std::string pair = raw_query.substr(start, end - start);
    size_t eq = pair.find('=');
    // Keys are decoded before the comparison, so an escaped key matches its plain form, and a
    // malformed escape in any key refuses the whole query, including parameters other than `name`.
    auto key = http::DecodeSegment(pair.substr(0, eq));
    if (!key) return http::BadRequest("The query string is malformed.");
    if (*key == name && eq != std::string::npos) {
      std::string value = pair.substr(eq + 1);
      size_t from = 0;
      while (from <= value.size()) {
        size_t comma = value.find(',', from);
        if (comma == std::string::npos) comma = value.size();
        // The value is split at raw commas before each piece is decoded, so an escaped comma stays
        // inside one piece.
        auto piece = http::DecodeSegment(value.substr(from, comma - from));
        if (!piece) return http::BadRequest("The query string is malformed.");
        if (!piece->empty()) out.push_back(std::move(*piece));
        from = comma + 1;
      }
    }
    start = end + 1;
  }
  return out;
}

bool IsIdentifier(const std::string& s) {
  // One to 64 characters, each an ASCII letter, digit, '-' or '_', so no dot, slash or space gets
  // through.
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool IsUsableMessage(const crypto::jwk::JwkMessage& m) { return !m.kid.empty() && !m.enc.empty() && !m.data.empty(); }

std::optional<int64_t> ParseUint32(const std::string& text) {
  // Ten digits is the longest a 32-bit value can be, and the cap keeps n well inside int64_t until
  // the range check. Leading zeros count toward the ten: "00000000001" is refused, "4294967295"
  // passes and "4294967296" fails below.
  if (text.empty() || text.size() > 10) return std::nullopt;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > 0xFFFFFFFFLL) return std::nullopt;
  return n;
}

http::HResult<store::ReachedVault> ReachVault(http::Context& ctx, const store::User& user) {
  const std::string& uuid = ctx.req.Param("vault");
  auto found = store::VaultReachedBy(ctx.db, user.id, uuid);
  if (!found) return http::Internal(found.error());
  if (!*found) return http::NotFound("Vault not found.");
  return std::move(**found);
}

http::HResult<void> RequirePermission(db::Db& db, const store::User& user, std::string_view permission) {
  auto held = store::PermissionsOf(db, user.id);
  if (!held) return http::Internal(held.error());
  // The held permissions form a bit mask that is ANDed with the named permission's mask; zero
  // means no held bit matches it.
  if ((*held & store::Permission(permission)) == 0) {
    return http::Forbidden("You do not have the " + std::string(permission) + " permission.");
  }
  return {};
}

http::HResult<void> Record(db::Db& db, const store::User& actor, const std::string& action,
                           const std::string& object_type, const std::string& object_uuid, const std::string& aux_uuid,
                           const std::string& aux_info) {
  // store::Event takes aux_info before aux_uuid, which is the reverse of this function's parameter
  // order.
  auto st = store::AddEvent(db, actor.account_id,
                            store::Event{actor.uuid, action, object_type, object_uuid, aux_info, aux_uuid});
  if (!st) return http::Internal(st.error());
  return {};
}

// Encrypts "{}" with the session's key, so it is used only on requests that carry a session.
http::HResult<http::Reply> Done(const http::Context& ctx) { return http::EncryptedReply(*ctx.session, "{}"); }

http::HResult<void> RequireRead(const store::ReachedVault& v) {
  if (!v.CanRead()) return http::Forbidden("You do not have permission to read the items of this vault.");
  return {};
}

http::HResult<void> RequireWrite(const store::ReachedVault& v) {
  if (!v.CanWriteItems()) return http::Forbidden("You do not have permission to change the items of this vault.");
  return {};
}

// Runs the lookup first and then the read check, and returns the first refusal; a vault the user
// cannot reach is therefore not found rather than forbidden.
http::HResult<store::ReachedVault> ReachReadableVault(http::Context& ctx, const store::User& user) {
  auto vault = ReachVault(ctx, user);
  if (!vault) return vault;
  // RequireRead's error is rewrapped because its void result cannot be returned as a ReachedVault
  // result.
  if (auto ok = RequireRead(*vault); !ok) return std::unexpected(ok.error());
  return vault;
}

}  // namespace zu::service::api
