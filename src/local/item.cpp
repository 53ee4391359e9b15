/*
 * Converts vault items between the encrypted form the server holds and the decrypted form the
 * program works with. DecryptVaultItem decrypts the overview and details parts into generic JSON
 * values and copies the item's metadata beside them. Encrypt reverses this, and it needs
 * FileReferencesForItem, which reads the overview's icon and, for document items, the details. The
 * typed overview structs read from and write to those generic values, so Match and the file
 * references can use named fields. AppendJson writes the decrypted item as compact JSON for
 * output.
 */
#include "local/item.hpp"

#include "base64/base64.hpp"
#include "local/domain.hpp"
#include "local/vault.hpp"
#include "server/model/codes.hpp"
#include "server/model/document.hpp"
#include "server/model/fold.hpp"
#include "server/model/json_fields.hpp"
#include "server/model/session.hpp"

namespace zu::local {

using server::model::FirstError;
using server::model::KindError;

// ---- typed overview ----

Result<DecryptedItemURL> DecryptedItemURL::FromValue(const json::Value& v) {
  DecryptedItemURL u;
  // A null value is treated like an absent one: the result is a default-constructed URL, not an
  // error.
  if (v.is_null()) return u;
  if (!v.is_object()) return std::unexpected(KindError(v, "DecryptedItemURL"));
  // Every reader in the list runs before the list is checked, so u may be partly filled when one
  // fails. It is thrown away in that case.
  auto s = FirstError({json::Get(v, "l", u.L), json::Get(v, "u", u.U)});
  if (!s) return std::unexpected(s.error());
  return u;
}

json::Record DecryptedItemURL::ToRecord() const {
  json::Record r;
  r["l"] = L;
  r["u"] = U;
  return r;
}

Result<DecryptedVaultItemIconsDetails> DecryptedVaultItemIconsDetails::FromValue(const json::Value& v) {
  DecryptedVaultItemIconsDetails d;
  if (v.is_null()) return d;
  if (!v.is_object()) return std::unexpected(KindError(v, "DecryptedVaultItemIconsDetails"));
  auto s = FirstError({json::Get(v, "fileId", d.FileID), json::Get(v, "nonce", d.Nonce),
                       server::model::GetRecord(v, "encryptionKey", d.EncryptionKey),
                       server::model::GetOptional(v, "signingKey", d.SigningKey)});
  if (!s) return std::unexpected(s.error());
  return d;
}

json::Record DecryptedVaultItemIconsDetails::ToRecord() const {
  json::Record r;
  r["fileId"] = FileID;
  r["nonce"] = Nonce;
  r["encryptionKey"] = EncryptionKey.ToRecord();
  // The signing key is left out when absent, so reading the record back through FromValue leaves
  // SigningKey empty again.
  if (SigningKey) r["signingKey"] = SigningKey->ToRecord();
  return r;
}

Result<DecryptedVaultItemIcons> DecryptedVaultItemIcons::FromValue(const json::Value& v) {
  DecryptedVaultItemIcons i;
  if (v.is_null()) return i;
  if (!v.is_object()) return std::unexpected(KindError(v, "DecryptedVaultItemIcons"));
  auto s = server::model::GetOptional(v, "details", i.Details);
  if (!s) return std::unexpected(s.error());
  return i;
}

json::Record DecryptedVaultItemIcons::ToRecord() const {
  // Starts as an empty object so that icons without details write {} rather than null.
  json::Record r = json::Record::object();
  if (Details) r["details"] = Details->ToRecord();
  return r;
}

Result<DecryptedVaultItemOverview> DecryptedVaultItemOverview::FromValue(const json::Value& v) {
  DecryptedVaultItemOverview o;
  if (v.is_null()) return o;
  if (!v.is_object()) return std::unexpected(KindError(v, "DecryptedVaultItemOverview"));
  auto s = FirstError({
      json::Get(v, "title", o.Title),
      server::model::GetOptional(v, "icons", o.Icons),
      json::Get(v, "ainfo", o.Ainfo),
      json::Get(v, "url", o.URL),
      server::model::GetList(v, "URLs", o.URLs),
      json::Get(v, "tags", o.Tags),
      json::Get(v, "scope", o.Scope),
      json::Get(v, "ps", o.PS),
      json::Get(v, "k7UserUUID", o.K7UserUUID),
  });
  if (!s) return std::unexpected(s.error());
  return o;
}

json::Record DecryptedVaultItemOverview::ToRecord() const {
  json::Record r;
  r["title"] = Title;
  if (Icons) r["icons"] = Icons->ToRecord();
  r["ainfo"] = Ainfo;
  // Optional members are written only when set. FromValue leaves missing members at these same
  // defaults, so a round trip keeps the values; title and ainfo are written even when empty.
  if (!URL.empty()) r["url"] = URL;
  if (!URLs.empty()) r["URLs"] = server::model::ListToRecord(URLs);
  if (!Tags.empty()) r["tags"] = Tags;
  if (!Scope.empty()) r["scope"] = Scope;
  if (PS != 0) r["ps"] = PS;
  if (!K7UserUUID.empty()) r["k7UserUUID"] = K7UserUUID;
  return r;
}

// ---- generic parts ----

namespace {

// A view over the bytes, made without copying; it must not outlive b.
std::string_view AsText(const zu::Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// A decrypted part: a JSON object, or null for none.
Result<json::Value> ParsePart(std::string_view text, std::string_view what) {
  // Numbers become 64-bit floats, as in every generic object the item holds.
  auto v = json::ParseGeneric(text);
  if (!v) return std::unexpected(std::move(v.error()));
  // Null is accepted and means the part has no content; arrays, strings and numbers are refused.
  if (!v->is_object() && !v->is_null()) return std::unexpected(KindError(*v, what));
  return std::move(*v);
}

Result<json::Value> DecryptPart(const crypto::jwk::JwkMessageView& message, const crypto::SymmetricKey& key,
                                std::string_view what) {
  auto plain = key.Decrypt(message);
  if (!plain) return std::unexpected(std::move(plain.error()));
  return ParsePart(AsText(*plain), what);
}

// Stores the members of `from` into `into` (made an object when it is none).
void MergeInto(json::Value& into, json::Value&& from) {
  // A null or non-object target is replaced by {} first. Members of the same name are overwritten
  // and the others kept: {"a":1,"b":2} merged with {"b":3} gives {"a":1,"b":3}.
  if (!into.is_object()) into = json::Value::object();
  for (auto it = from.begin(); it != from.end(); ++it) into[it.key()] = std::move(it.value());
}

}  // namespace

Result<std::pair<json::Value, json::Value>> decryptItemOverviewAndDetails(const server::model::VaultItemView& item,
                                                                          const crypto::SymmetricKey& key) {
  // Details stay null when the item carries no encrypted details.
  json::Value details = nullptr;
  if (item.EncDetails) {
    // Details are decrypted before the overview is checked, so a details failure is reported ahead
    // of a missing overview.
    auto d = DecryptPart(*item.EncDetails, key, "item details");
    if (!d) return std::unexpected(std::move(d.error()));
    details = std::move(*d);
  }
  // An item without an overview is damaged: refuse it rather than guess one.
  if (!item.EncOverview) return Fail("item " + std::string(item.UUID) + " has no encrypted overview");
  auto overview = DecryptPart(*item.EncOverview, key, "item overview");
  if (!overview) return std::unexpected(std::move(overview.error()));
  return std::pair{std::move(*overview), std::move(details)};
}

Result<std::pair<json::Value, json::Value>> decryptItemOverviewAndDetails(const server::model::VaultItem& item,
                                                                          const crypto::SymmetricKey& key) {
  return decryptItemOverviewAndDetails(server::model::ViewOf(item), key);
}

Result<DecryptedVaultItem> DecryptVaultItem(const server::model::VaultItem& item, const DecryptedVault& vault) {
  return DecryptVaultItem(server::model::ViewOf(item), vault);
}

Result<DecryptedVaultItem> DecryptVaultItem(const server::model::VaultItemView& item, const DecryptedVault& vault) {
  auto parts = decryptItemOverviewAndDetails(item, vault.Key);
  if (!parts) return std::unexpected(std::move(parts.error()));
  DecryptedVaultItem d;
  d.UUID = item.UUID;
  d.TemplateUUID = item.TemplateUUID;
  d.FaveIndex = item.FaveIndex;
  d.Scope = item.Scope;
  d.Trashed = item.Trashed;
  d.CreatedAt = item.CreatedAt;
  d.UpdatedAt = item.UpdatedAt;
  d.ChangerUUID = item.ChangerUUID;
  d.ItemVersion = item.ItemVersion;
  d.VaultUUID = vault.UUID;
  d.Overview = std::move(parts->first);
  d.Details = std::move(parts->second);
  return d;
}

Result<std::pair<crypto::jwk::JwkMessage, crypto::jwk::JwkMessage>> DecryptedVaultItem::encryptedOverviewAndDetails(
    const crypto::SymmetricKey& key) const {
  // Null details are refused. Details are encrypted before the overview, so their failure comes
  // first.
  if (Details.is_null()) return Fail("failed to encryptedOverviewAndDetails, item.Details is nil");
  auto details = key.Encrypt(json::Write(Details));
  if (!details) return std::unexpected(std::move(details.error()));
  auto overview = key.Encrypt(json::Write(Overview));
  if (!overview) return std::unexpected(std::move(overview.error()));
  return std::pair{std::move(*overview), std::move(*details)};
}

Result<server::model::VaultItem> DecryptedVaultItem::Encrypt(const crypto::SymmetricKey& key) const {
  auto parts = encryptedOverviewAndDetails(key);
  if (!parts) return std::unexpected(std::move(parts.error()));
  // The overview must parse as a typed overview here. A malformed icon member therefore makes the
  // whole encryption fail.
  auto refs = FileReferencesForItem(*this);
  if (!refs) return std::unexpected(std::move(refs.error()));
  server::model::VaultItem v;
  v.UUID = UUID;
  v.TemplateUUID = TemplateUUID;
  v.FaveIndex = FaveIndex;
  v.Scope = Scope;
  v.Trashed = Trashed;
  v.CreatedAt = CreatedAt;
  v.UpdatedAt = UpdatedAt;
  v.ChangerUUID = ChangerUUID;
  v.ItemVersion = ItemVersion;
  v.EncryptedBy = key.KID();
  v.FileReferences = std::move(*refs);
  v.EncOverview = std::move(parts->first);
  v.EncDetails = std::move(parts->second);
  return v;
}

Status DecryptedVaultItem::SetOverviewData(const zu::Bytes& data) {
  auto v = ParsePart(AsText(data), "item overview");
  if (!v) return std::unexpected(std::move(v.error()));
  // Null overview data leaves Overview as it was, whereas null details clear Details below.
  if (v->is_object()) MergeInto(Overview, std::move(*v));
  return {};
}

Status DecryptedVaultItem::SetDetailsData(const zu::Bytes& data) {
  auto v = json::ParseGeneric(AsText(data));
  // When the text is neither JSON nor decodable, the decoding error is returned, not the first
  // parse error.
  if (!v) {
    // Not JSON: the details may come as Base64url of the JSON.
    auto decoded = base64::RawURLDecode(AsText(data));
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    v = json::ParseGeneric(AsText(*decoded));
    if (!v) return std::unexpected(std::move(v.error()));
  }
  // Null data clears the details instead of merging.
  if (v->is_null()) {
    Details = nullptr;
    return {};
  }
  if (!v->is_object()) return std::unexpected(KindError(*v, "item details"));
  MergeInto(Details, std::move(*v));
  return {};
}

Result<DecryptedVaultItemOverview> DecryptedVaultItem::StrongOverview() const {
  return DecryptedVaultItemOverview::FromValue(Overview);
}

bool DecryptedVaultItem::Match(std::string_view query) const {
  auto overview = StrongOverview();
  // An overview that does not read as a typed overview matches no query.
  if (!overview) return false;
  using server::model::EqualFold;
  if (EqualFold(overview->Title, query)) return true;
  // With ainfo "me" and title "Mail", the query "me@Mail" matches through EqualFold.
  if (EqualFold(overview->Ainfo + "@" + overview->Title, query)) return true;
  for (const auto& url : overview->URLs) {
    auto domain = RegistrableDomain(url.U);
    if (!domain) continue;
    if (*domain == query || overview->Ainfo + "@" + *domain == query) return true;
  }
  return false;
}

Result<server::model::CustomItem> DecryptedVaultItem::ToZuItem() const {
  return server::model::CustomItem::FromValue(Details);
}

void DecryptedVaultItem::AppendJson(std::string& out) const {
  bool first = true;
  // Writes the comma before every member except the first, so members can be left out anywhere
  // without leaving stray commas.
  auto member = [&out, &first](std::string_view name) {
    out += first ? "\"" : ",\"";
    first = false;
    out += name;
    out += "\":";
  };
  auto text = [&](std::string_view name, const std::string& value) {
    member(name);
    json::AppendQuoted(out, value);
  };
  out += '{';
  text("uuid", UUID);
  if (!TemplateUUID.empty()) text("templateUuid", TemplateUUID);
  // The comma operator writes the member name and then its number in one statement.
  if (FaveIndex != 0) member("faveIndex"), out += std::to_string(FaveIndex);
  if (!Scope.empty()) text("scope", Scope);
  if (!Trashed.empty()) text("trashed", Trashed);
  // Both times are written even when unset, as 0001-01-01T00:00:00Z.
  text("createdAt", json::FormatTime(CreatedAt));
  text("updatedAt", json::FormatTime(UpdatedAt));
  if (!ChangerUUID.empty()) text("changerUuid", ChangerUUID);
  if (ItemVersion != 0) member("itemVersion"), out += std::to_string(ItemVersion);
  text("vaultUuid", VaultUUID);
  // Details are left out when null or an empty object. The overview is written in any case, as
  // null when it holds nothing.
  if (Details.is_object() && !Details.empty()) member("details"), out += json::Write(Details);
  member("overview");
  out += json::Write(Overview);
  out += '}';
}

std::string DecryptedVaultItem::String() const {
  std::string out;
  AppendJson(out);
  return out;
}

DecryptedVaultItem NewDecryptedVaultItem(std::string itemUUID, std::string vaultUUID, std::string templateUUID) {
  DecryptedVaultItem item;
  item.UUID = std::move(itemUUID);
  item.VaultUUID = std::move(vaultUUID);
  item.TemplateUUID = std::move(templateUUID);
  item.CreatedAt = server::model::Now();
  // A new item starts with its update time equal to its creation time.
  item.UpdatedAt = item.CreatedAt;
  return item;
}

Result<std::vector<server::model::FileReference>> FileReferencesForItem(const DecryptedVaultItem& item) {
  // The list holds at most two references: one for the icon and one for a document's file.
  std::vector<server::model::FileReference> refs;
  auto overview = item.StrongOverview();
  if (!overview) return std::unexpected(std::move(overview.error()));
  if (overview->Icons && overview->Icons->Details) {
    const auto& icon = *overview->Icons->Details;
    // An icon needs both a file identifier and a signing key to give a reference. Without the key
    // it is skipped, not refused.
    if (!icon.FileID.empty() && icon.SigningKey) {
      auto ref = server::model::FileReferenceForFile(icon.FileID, *icon.SigningKey, item.UUID, item.ItemVersion);
      if (!ref) return std::unexpected(std::move(ref.error()));
      refs.push_back(std::move(*ref));
    }
  }
  // Only items of the document template have their details read as a document, and details that do
  // not read as one make the whole call fail.
  if (item.TemplateUUID == server::model::kDocumentTemplateUUID) {
    auto doc = server::model::DocumentItem::FromValue(item.Details);
    if (!doc) return std::unexpected(std::move(doc.error()));
    const auto& attrs = doc->Attributes;
    // Like an icon, a document without a signing key has no reference to
    // sign; its file is fetched by its identifier alone.
    if (!attrs.DocumentID.empty() && attrs.SigningKey) {
      auto ref = server::model::FileReferenceForFile(attrs.DocumentID, *attrs.SigningKey, item.UUID, item.ItemVersion);
      if (!ref) return std::unexpected(std::move(ref.error()));
      refs.push_back(std::move(*ref));
    }
  }
  return refs;
}

}  // namespace zu::local
