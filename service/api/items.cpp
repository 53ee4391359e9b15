// Items of a vault: the overview list, one item in full, and item writes
// checked against the item and content versions.
#include <memory>
#include <set>
#include <utility>

#include "api/routes.hpp"
#include "api/signed_in.hpp"
#include "http/session.hpp"
#include "json/json.hpp"
#include "keys/keys.hpp"
#include "server/model/item.hpp"
#include "store/by_content_version.hpp"

namespace zu::service::api {

namespace {

// The item records of the vaults' lists (ByContentVersion). Reading 500 rows
// and writing their JSON was the larger half of a list's cost.
store::ByContentVersion<std::shared_ptr<const std::string>>& TheOverviewCache() {
  static store::ByContentVersion<std::shared_ptr<const std::string>> cache(64 << 20);  // bytes
  return cache;
}

// GET /api/v1/vault/{vault}/items/overviews: every item of the vault without
// its details, in one batch.
http::HResult<http::Reply> Overviews(http::Context& ctx) {
  auto user = SignedInUser(ctx);
  if (!user) return std::unexpected(user.error());
  auto vault = ReachReadableVault(ctx, *user);
  if (!vault) return std::unexpected(vault.error());
  const int64_t version = vault->vault.content_version;
  std::shared_ptr<const std::string> items = TheOverviewCache().Find(vault->vault.uuid, version).value_or(nullptr);
  if (!items) {
    auto text = std::make_shared<std::string>();
    if (auto n = store::AppendOverviewsOfVault(ctx.db, vault->vault.id, *text); !n) return http::Internal(n.error());
    items = text;
    TheOverviewCache().Keep(vault->vault.uuid, version, items, items->size());
  }
  std::string body = "{\"contentVersion\":" + std::to_string(version) + ",\"items\":[";
  body.reserve(body.size() + items->size() + 64);
  body += *items;
  body += "],\"deletedItemUuids\":[],\"batchComplete\":true}";
  return http::EncryptedReply(*ctx.session, body);
}

// GET /api/v1/vault/{vault}/item/{item}: one item with its details.
http::HResult<http::Reply> Item(http::Context& ctx) {
  auto user = SignedInUser(ctx);
  if (!user) return std::unexpected(user.error());
  auto vault = ReachReadableVault(ctx, *user);
  if (!vault) return std::unexpected(vault.error());
  auto item = store::FindItem(ctx.db, vault->vault.id, ctx.req.Param("item"));
  if (!item) return http::Internal(item.error());
  if (!*item) return http::NotFound("Item not found.");
  std::string body = "{\"contentVersion\":" + std::to_string(vault->vault.content_version) + ",\"item\":";
  store::AppendItemJson(body, (*item)->View(), true);
  body += '}';
  return http::EncryptedReply(*ctx.session, body);
}

// One item of a write request, checked for what the service relies on.
http::HResult<store::ItemWrite> ReadItemWrite(const json::Value& v, size_t index) {
  std::string where = "item " + std::to_string(index) + ": ";
  if (!v.is_object()) return http::BadRequest(where + "not a JSON object.");
  auto item = server::model::VaultItem::FromValue(v);
  if (!item) return http::BadRequest(where + item.error().Text());
  if (!IsIdentifier(item->UUID)) return http::BadRequest(where + "missing or invalid uuid.");
  if (!IsIdentifier(item->TemplateUUID)) return http::BadRequest(where + "missing or invalid templateUuid.");
  if (item->Trashed != "" && item->Trashed != "Y" && item->Trashed != "N") {
    return http::BadRequest(where + "trashed must be \"Y\" or \"N\".");
  }
  if (!item->EncOverview || !IsUsableMessage(*item->EncOverview)) {
    return http::BadRequest(where + "missing or invalid encOverview.");
  }
  if (item->EncDetails && !IsUsableMessage(*item->EncDetails)) {
    return http::BadRequest(where + "invalid encDetails.");
  }
  if (item->EncryptedBy.size() > 64) return http::BadRequest(where + "invalid encryptedBy.");
  store::ItemWrite w;
  w.uuid = item->UUID;
  w.template_uuid = item->TemplateUUID;
  w.fave_index = item->FaveIndex;
  w.scope = item->Scope;
  w.trashed = item->Trashed;
  w.item_version = item->ItemVersion;
  w.encrypted_by = item->EncryptedBy;
  if (!item->FileReferences.empty()) {
    json::Record refs = json::Record::array();
    for (const auto& ref : item->FileReferences) refs.push_back(ref.ToRecord());
    w.file_references = json::Write(refs);
  }
  w.enc_overview = item->EncOverview->ToJSON();
  if (item->EncDetails) w.enc_details = item->EncDetails->ToJSON();
  return w;
}

// PATCH /api/v2/vault/{vault}/{version}/items: a list of items, written as a
// whole or not at all. A stale batch is answered with failedItems (code 104).
http::HResult<http::Reply> UpdateItems(http::Context& ctx) {
  auto version = ParseUint32(ctx.req.Param("version"));
  if (!version) return http::BadRequest("The content version must be a whole number.");
  auto user = SignedInUser(ctx);
  if (!user) return std::unexpected(user.error());
  auto vault = ReachVault(ctx, *user);
  if (!vault) return std::unexpected(vault.error());
  if (auto ok = RequireWrite(*vault); !ok) return std::unexpected(ok.error());

  const http::Session& s = *ctx.session;
  auto plain = keys::DecryptFromSession(s.key, s.uuid, ctx.req.body);
  if (!plain) return http::BadRequest("The request body could not be decrypted.");
  auto list = json::Parse(*plain);
  if (!list || !list->is_array()) return http::BadRequest("The request body is not a JSON list of items.");
  std::vector<store::ItemWrite> writes;
  std::set<std::string> seen;
  for (size_t i = 0; i < list->size(); ++i) {
    auto w = ReadItemWrite((*list)[i], i);
    if (!w) return std::unexpected(w.error());
    if (!seen.insert(w->uuid).second) return http::BadRequest("The item " + w->uuid + " is listed twice.");
    // Clients create items without a trash marker; a new item is stored as
    // not in the Trash, so that the commands that act only on such items
    // (get item, delete item) reach it.
    if (w->trashed.empty()) {
      auto stored = store::FindItem(ctx.db, vault->vault.id, w->uuid);
      if (!stored) return http::Internal(stored.error());
      if (!*stored) w->trashed = "N";
    }
    writes.push_back(std::move(*w));
  }

  auto outcome = store::WriteItems(ctx.db, vault->vault, *version, writes, user->uuid);
  if (!outcome) return http::Internal(outcome.error());
  json::Record answer;
  answer["contentVersion"] = outcome->content_version;
  if (!outcome->updated.empty()) {
    json::Record updated = json::Record::object();
    for (const auto& [uuid, v] : outcome->updated) updated[uuid] = v;
    answer["updatedItems"] = std::move(updated);
  }
  if (!outcome->failed.empty()) {
    json::Record failed = json::Record::object();
    for (const auto& [uuid, code] : outcome->failed) failed[uuid] = code;
    answer["failedItems"] = std::move(failed);
  }
  return http::EncryptedReply(s, json::Write(answer));
}

}  // namespace

void AddItemRoutes(http::RouteTable& routes) {
  routes.Add({"GET", "/api/v1/vault/{vault}/items/overviews", http::Access::Session, {}, Overviews});
  routes.Add({"GET", "/api/v1/vault/{vault}/item/{item}", http::Access::Session, {}, Item});
  routes.Add({"PATCH", "/api/v2/vault/{vault}/{version}/items", http::Access::Session, {}, UpdateItems});
}

}  // namespace zu::service::api
