// The vaults a user reaches through the user's own access entries and those
// of the user's groups.
#include "api/routes.hpp"
#include "api/signed_in.hpp"
#include "http/session.hpp"
#include "json/json.hpp"

namespace zu::service::api {

namespace {

// GET /api/v1/vaults: every vault the user reaches, with the user's entries.
http::HResult<http::Reply> Vaults(http::Context& ctx) {
  auto user = SignedInUser(ctx);
  if (!user) return std::unexpected(user.error());
  auto vaults = store::VaultsReachedBy(ctx.db, user->id);
  if (!vaults) return http::Internal(vaults.error());
  json::Record list = json::Record::array();
  for (const store::ReachedVault& v : *vaults) {
    auto record = store::VaultRecord(ctx.db, v, user->uuid, false);
    if (!record) return http::Internal(record.error());
    list.push_back(std::move(*record));
  }
  return http::EncryptedReply(*ctx.session, json::Write(list));
}

// GET /api/v2/vault/{vault}[?attrs=combined-access]
http::HResult<http::Reply> Vault(http::Context& ctx) {
  auto attrs = QueryList(ctx.req.query, "attrs");
  if (!attrs) return std::unexpected(attrs.error());
  bool combined = false;
  for (const std::string& a : *attrs) {
    if (a != "combined-access") return http::BadRequest("Unknown vault attribute " + a + ".");
    combined = true;
  }
  auto user = SignedInUser(ctx);
  if (!user) return std::unexpected(user.error());
  auto vault = ReachVault(ctx, *user);
  if (!vault) return std::unexpected(vault.error());
  auto record = store::VaultRecord(ctx.db, *vault, user->uuid, combined);
  if (!record) return http::Internal(record.error());
  return http::EncryptedReply(*ctx.session, json::Write(*record));
}

}  // namespace

void AddVaultRoutes(http::RouteTable& routes) {
  routes.Add({"GET", "/api/v1/vaults", http::Access::Session, {}, Vaults});
  routes.Add({"GET", "/api/v2/vault/{vault}", http::Access::Session, {}, Vault});
}

}  // namespace zu::service::api
