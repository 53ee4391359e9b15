// Documents' files: the upload of encrypted bytes, and their download by
// identifier (V1) or through the item that refers to them (V2).
#include "store/files.hpp"

#include "api/routes.hpp"
#include "api/signed_in.hpp"
#include "crypto/symmetric_key.hpp"
#include "http/session.hpp"
#include "json/json.hpp"
#include "keys/keys.hpp"
#include "server/model/document.hpp"
#include "server/model/item.hpp"

namespace zu::service::api {

namespace {

// POST /api/v2/file: the body is the encrypted file as it is; the answer,
// encrypted to the session, names the file and the key that signs items'
// references to it.
http::HResult<http::Reply> UploadFile(http::Context& ctx) {
  auto user = SignedInUser(ctx);
  if (!user) return std::unexpected(user.error());
  auto limit = store::FileLimit(ctx.db);
  if (!limit) return http::Internal(limit.error());
  if (static_cast<int64_t>(ctx.req.body.size()) > *limit) {
    return std::unexpected(http::Failure{
        413, 118, "The file is larger than the service accepts (at most " + std::to_string(*limit) + " bytes)."});
  }
  auto key = crypto::NewRandomSymmetricKey();
  if (!key) return http::Internal(key.error());
  auto file = store::AddFile(ctx.db, user->account_id, user->id, ctx.req.body, key->ToJSON());
  if (!file) return http::Internal(file.error());
  server::model::PostFileResponse answer{file->uuid, std::move(*key)};
  return http::EncryptedReply(*ctx.session, json::Write(answer.ToRecord()));
}

http::Reply FileReply(std::string bytes) { return http::Reply{200, "application/octet-stream", std::move(bytes)}; }

// The file of the path's {file} segment, if it belongs to the user's account:
// files of other accounts are not found, like missing ones.
http::HResult<store::FileRow> AccountFile(http::Context& ctx, const store::User& user) {
  auto file = store::FindFile(ctx.db, ctx.req.Param("file"));
  if (!file) return http::Internal(file.error());
  if (!*file || (*file)->account_id != user.account_id) return http::NotFound("File not found.");
  return std::move(**file);
}

http::HResult<http::Reply> SendFile(http::Context& ctx, const store::FileRow& file) {
  auto bytes = store::ReadFileBytes(ctx.db, file);
  if (!bytes) return http::Internal(bytes.error());
  return FileReply(std::move(*bytes));
}

// GET /api/v1/file/{file}: a file that no item signs for, fetched by its
// identifier alone. A file with a signing key is only given out through an
// item whose reference it signs (V2).
http::HResult<http::Reply> DownloadV1(http::Context& ctx) {
  auto user = SignedInUser(ctx);
  if (!user) return std::unexpected(user.error());
  auto file = AccountFile(ctx, *user);
  if (!file) return std::unexpected(file.error());
  if (!file->signing_key.empty()) {
    return http::Forbidden("This file can only be downloaded through the item that refers to it.");
  }
  return SendFile(ctx, *file);
}

// Whether the item's references include one for the file, signed with the
// file's key for the item's UUID and the version the item was written from.
bool ItemSignsFor(const store::ItemRow& item, const store::FileRow& file) {
  if (item.file_references.empty() || file.signing_key.empty()) return false;
  auto refs = json::Parse(item.file_references);
  auto key = crypto::SymmetricKey::FromJSON(file.signing_key);
  if (!refs || !refs->is_array() || !key || item.item_version < 1) return false;
  auto expected =
      server::model::FileReferenceForFile(file.uuid, *key, item.uuid, static_cast<uint32_t>(item.item_version - 1));
  if (!expected) return false;
  for (const auto& v : *refs) {
    auto ref = server::model::FileReference::FromValue(v);
    if (ref && ref->FileID == file.uuid && keys::ConstantTimeEquals(ref->Signature, expected->Signature)) return true;
  }
  return false;
}

// GET /api/v2/file/{vault}/{item}/{file}: the file of an item the user may
// read, when the item's reference to it carries a valid signature.
http::HResult<http::Reply> DownloadV2(http::Context& ctx) {
  auto user = SignedInUser(ctx);
  if (!user) return std::unexpected(user.error());
  auto vault = ReachReadableVault(ctx, *user);
  if (!vault) return std::unexpected(vault.error());
  auto item = store::FindItem(ctx.db, vault->vault.id, ctx.req.Param("item"));
  if (!item) return http::Internal(item.error());
  if (!*item) return http::NotFound("Item not found.");
  auto file = AccountFile(ctx, *user);
  if (!file) return std::unexpected(file.error());
  if (!ItemSignsFor(**item, *file)) return http::Forbidden("The item does not refer to this file.");
  return SendFile(ctx, *file);
}

}  // namespace

void AddFileRoutes(http::RouteTable& routes) {
  routes.Add({"POST", "/api/v2/file", http::Access::Session, {}, UploadFile});
  routes.Add({"GET", "/api/v1/file/{file}", http::Access::Session, {}, DownloadV1});
  routes.Add({"GET", "/api/v2/file/{vault}/{item}/{file}", http::Access::Session, {}, DownloadV2});
}

}  // namespace zu::service::api
