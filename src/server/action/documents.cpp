/*
 * Moves document files to and from the service and lists document items. Upload sends bytes that
 * are already encrypted as an octet-stream body and parses the decrypted answer. Download picks a
 * v1 or v2 address, fetches the whole encrypted file, checks its SHA-256 against the stored
 * integrity hash, and only then decrypts it in place with the item's file key and nonce. Both
 * report progress in one direction through Watch. GetDocuments runs the general item search and
 * keeps only document templates.
 */
#include "server/action/documents.hpp"

#include <algorithm>

#include "base64/base64.hpp"
#include "crypto/aes_gcm.hpp"
#include "crypto/sha/sha.hpp"
#include "server/action/api.hpp"
#include "server/action/items.hpp"
#include "server/action/keysets.hpp"
#include "server/action/request.hpp"
#include "server/model/codes.hpp"
#include "transport/request.hpp"

namespace zu::server::action {

namespace {

// Room enough for an error body in place of a small file.
constexpr uint64_t kErrorBodyBound = 64 << 10;

// A writable byte view over the string's own buffer, so decryption overwrites the ciphertext
// without a copy; the view is valid only while the string is not resized.
std::span<uint8_t> Writable(std::string& s) { return std::span(reinterpret_cast<uint8_t*>(s.data()), s.size()); }

// The transport's counters for one direction, handed on only when they move.
transport::Request::Progress Watch(const TransferProgress& progress, bool upload) {
  if (!progress) return {};
  // The callback is copied into the closure and `last` starts at 0, so repeated counts are
  // swallowed: received 0, 512, 512, 1024 reaches it only as 512 and 1024.
  return [progress, upload, last = uint64_t{0}](uint64_t sent, uint64_t send_total, uint64_t received,
                                                uint64_t receive_total) mutable {
    uint64_t done = upload ? sent : received;
    if (done == last) return;
    last = done;
    progress(done, upload ? send_total : receive_total);
  };
}

}  // namespace

std::string NormalizedBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Padding is dropped wherever it occurs, and '+' and '/' become '-' and '_': "ab+/c==" becomes
    // "ab-_c".
    if (c == '=') continue;
    out += c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return out;
}

Result<model::PostFileResponse> Upload(log::ZULogger& log, model::ZuSession& session, std::string encrypted,
                                       const TransferProgress& progress) {
  auto base = sessionURL(session);
  if (!base) return std::unexpected(std::move(base.error()));
  // The size is taken before the string is moved into the request, after which `encrypted` can no
  // longer be measured.
  const size_t length = encrypted.size();
  auto request = transport::InitRequest(session, transport::Method::kPost, base->Upload(), std::move(encrypted));
  if (!request) return std::unexpected(std::move(request.error()));
  request->SetHeader("Content-Type", "application/octet-stream");
  request->SetHeader("Content-Length", std::to_string(length));
  request->progress = Watch(progress, true);
  json::Value answer;
  if (auto s = encryptedRequest(log, session, *request, &answer); !s) return std::unexpected(std::move(s.error()));
  return model::PostFileResponse::FromValue(answer);
}

Result<std::string> Download(log::ZULogger& log, model::ZuSession& session, const local::DecryptedVault& vault,
                             const local::DecryptedVaultItem& item, const crypto::KeySets&,
                             const TransferProgress& progress) {
  auto document = model::DocumentItem::FromValue(item.Details);
  if (!document) return std::unexpected(std::move(document.error()));
  const model::DocumentAttributes& attrs = document->Attributes;
  // An item without a document ID fails here, before any request is made.
  if (attrs.DocumentID.empty()) return Fail(item.UUID + " is not a document");

  auto base = sessionURL(session);
  if (!base) return std::unexpected(std::move(base.error()));
  // A signing key selects the v2 address, which names the vault and the item; otherwise the v1
  // address uses the document ID alone.
  std::string address =
      attrs.SigningKey ? base->DownloadV2(vault.UUID, item.UUID, attrs.DocumentID) : base->DownloadV1(attrs.DocumentID);
  auto request = transport::InitRequest(session, transport::Method::kGet, address, std::nullopt);
  if (!request) return std::unexpected(std::move(request.error()));
  request->SetHeader("Accept", "application/octet-stream, application/json");
  request->progress = Watch(progress, false);
  // The file's announced size bounds the answer (an error body is small).
  request->maxAnswerBytes = std::max<uint64_t>(attrs.EncryptedSize, kErrorBodyBound);
  auto response = sendRequest(log, *request);
  if (!response) return std::unexpected(std::move(response.error()));
  std::string body = std::move(response->body);

  // The whole body is checked before anything of it is decrypted.
  if (base64::RawURLEncode(crypto::sha::Sha256(body)) != NormalizedBase64(attrs.IntegrityHash)) {
    return Fail("File is incomplete or damaged: download canceled");
  }
  auto nonce = base64::RawURLDecode(NormalizedBase64(attrs.Nonce));
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  // OpenInPlace answers the plaintext length, and the resize drops the buffer's bytes past it.
  auto length = attrs.EncryptionKey.OpenInPlace(Writable(body), *nonce);
  if (!length) return std::unexpected(std::move(length.error()));
  body.resize(*length);
  return body;
}

Result<std::vector<local::DecryptedVaultItem>> GetDocuments(log::ZULogger& log, model::ZuSession& session,
                                                            std::string_view vaultQuery) {
  auto keysets = GetKeySets(log, session);
  if (!keysets) return std::unexpected(std::move(keysets.error()));
  // An empty item query makes every item match, so the vault query alone decides which items are
  // searched.
  auto items = ListMatchingItemsInVault(log, session, "", vaultQuery, keysets->all);
  if (!items) return std::unexpected(std::move(items.error()));
  std::erase_if(*items,
                [](const local::DecryptedVaultItem& i) { return i.TemplateUUID != model::kDocumentTemplateUUID; });
  return items;
}

}  // namespace zu::server::action
