/*
 * Reads and writes item records and the answers that carry them, and builds signed file
 * references. Answers to the item-overview request take two routes. ItemListReader scans the usual
 * shape directly, either into owned VaultItem records or into VaultItemView records that point
 * into the answer text, and gives up on anything else. After it gives up, the text is parsed into
 * a json::Value and read by the FromValue readers. VaultItemList keeps whichever storage its views
 * point into, the raw text or heap-held records, next to the views; the other answers are plain
 * FromValue and ToRecord pairs.
 */
#include "server/model/item.hpp"

#include "base64/base64.hpp"
#include "crypto/primitives.hpp"
#include "server/model/json_fields.hpp"

namespace zu::server::model {

Result<FileReference> FileReference::FromValue(const json::Value& v) {
  FileReference r;
  // A null value, including a null element of a list, reads as an empty reference.
  if (v.is_null()) return r;
  if (!v.is_object()) return std::unexpected(KindError(v, "FileReference"));
  auto s = FirstError({json::Get(v, "fileId", r.FileID), json::Get(v, "signature", r.Signature)});
  if (!s) return std::unexpected(s.error());
  return r;
}

json::Record FileReference::ToRecord() const {
  json::Record r;
  r["fileId"] = FileID;
  r["signature"] = Signature;
  return r;
}

Result<FileReference> FileReferenceForFile(const std::string& fileID, const crypto::SymmetricKey& signingKey,
                                           const std::string& itemUUID, uint32_t itemVersion) {
  // The version is signed as its decimal digits: version 12 signs "1" and "2".
  std::string signed_text = signingKey.KID() + fileID + itemUUID + std::to_string(itemVersion);
  // The MAC is keyed with the raw key bytes and returned as unpadded Base64url; a failing HMAC
  // passes its error through unchanged.
  auto mac = crypto::HmacSha256(signingKey.RawKey(), ToBytes(signed_text));
  if (!mac) return std::unexpected(std::move(mac.error()));
  return FileReference{fileID, base64::RawURLEncode(*mac)};
}

Result<VaultItem> VaultItem::FromValue(const json::Value& v) {
  VaultItem i;
  if (v.is_null()) return i;
  if (!v.is_object()) return std::unexpected(KindError(v, "VaultItem"));
  // Every reader in the list runs, since all the list's elements are evaluated before FirstError
  // looks at them; the error reported is the first in this order, and the partly filled item is
  // dropped.
  auto s = FirstError({
      json::Get(v, "uuid", i.UUID),
      json::Get(v, "templateUuid", i.TemplateUUID),
      GetU32(v, "faveIndex", i.FaveIndex),
      json::Get(v, "scope", i.Scope),
      json::Get(v, "trashed", i.Trashed),
      json::Get(v, "createdAt", i.CreatedAt),
      json::Get(v, "updatedAt", i.UpdatedAt),
      json::Get(v, "changerUuid", i.ChangerUUID),
      GetU32(v, "itemVersion", i.ItemVersion),
      json::Get(v, "encryptedBy", i.EncryptedBy),
      GetList(v, "fileReferences", i.FileReferences),
      GetOptional(v, "encOverview", i.EncOverview),
      GetOptional(v, "encDetails", i.EncDetails),
  });
  if (!s) return std::unexpected(s.error());
  return i;
}

json::Record VaultItem::ToRecord() const {
  json::Record r;
  r["uuid"] = UUID;
  r["templateUuid"] = TemplateUUID;
  // Zero and empty members are left out of the written record, so an item read back gets the same
  // defaults.
  if (FaveIndex != 0) r["faveIndex"] = FaveIndex;
  if (!Scope.empty()) r["scope"] = Scope;
  if (!Trashed.empty()) r["trashed"] = Trashed;
  r["createdAt"] = json::FormatTime(CreatedAt);
  r["updatedAt"] = json::FormatTime(UpdatedAt);
  if (!ChangerUUID.empty()) r["changerUuid"] = ChangerUUID;
  r["itemVersion"] = ItemVersion;
  r["encryptedBy"] = EncryptedBy;
  if (!FileReferences.empty()) r["fileReferences"] = ListToRecord(FileReferences);
  // Unlike encDetails, an absent overview is written as an explicit null rather than left out.
  r["encOverview"] = EncOverview ? EncOverview->ToRecord() : json::Record(nullptr);
  if (EncDetails) r["encDetails"] = EncDetails->ToRecord();
  return r;
}

Result<VaultItemsResponse> VaultItemsResponse::FromValue(const json::Value& v) {
  VaultItemsResponse r;
  if (v.is_null()) return r;
  if (!v.is_object()) return std::unexpected(KindError(v, "VaultItemsResponse"));
  auto s = FirstError({GetU32(v, "contentVersion", r.ContentVersion), GetList(v, "items", r.Items),
                       json::Get(v, "deletedItemUuids", r.DeletedItemUUIDs),
                       json::Get(v, "batchComplete", r.BatchComplete)});
  if (!s) return std::unexpected(s.error());
  return r;
}

namespace {

// The list read into views instead of records: the members besides the items
// are read all the same, so that both readings accept the same texts.
struct VaultItemViewsResponse {
  uint32_t ContentVersion = 0;
  std::vector<VaultItemView> Items;
  std::vector<std::string> DeletedItemUUIDs;
  bool BatchComplete = false;
};

// The quick reading of an item list, into records or views. Any member or
// value outside the plain shape (escapes, a wrong kind, a repeated member, a
// name that matches a known one only when letter case is ignored) makes it
// give up, so that the general reading decides.
template <class Response>
class ItemListReader {
 public:
  explicit ItemListReader(std::string_view text) : in_(text) {}

  // A whole text of null is accepted only when nothing follows it, giving the default response, as
  // the general reading gives for a null value.
  bool Read(Response& out) {
    if (in_.Null()) return in_.AtEnd();
    Seen seen;
    // Each branch reads the member's value from in_ and returns false to give up.
    bool ok = in_.Object([&](std::string_view name) {
      if (name == "contentVersion") return seen.First(0) && U32(out.ContentVersion);
      if (name == "items") {
        // Each element is appended before it is read, so a failed element leaves partial entries;
        // that does not matter because the caller drops the whole result when Read fails.
        return seen.First(1) && (in_.Null() || in_.Array([&] { return Item(out.Items.emplace_back()); }));
      }
      if (name == "deletedItemUuids") {
        return seen.First(2) && (in_.Null() || in_.Array([&] {
                 std::string_view uuid;  // a list of texts holds no nulls
                 if (!in_.String(uuid)) return false;
                 out.DeletedItemUUIDs.emplace_back(uuid);
                 return true;
               }));
      }
      if (name == "batchComplete") return seen.First(3) && (in_.Null() || in_.Bool(out.BatchComplete));
      // Members with other names go to SkipUnknown together with the four known names, the same
      // list the branches above test.
      return in_.SkipUnknown(name, {"contentVersion", "items", "deletedItemUuids", "batchComplete"});
    });
    // Trailing text after the object also makes the quick reading give up.
    return ok && in_.AtEnd();
  }

 private:
  // Which members were read, so that a repeated one gives up.
  struct Seen {
    uint32_t bits = 0;
    // Bit i marks member i; indexes go up to 12 for an item, well inside 32 bits. Calling First(3)
    // twice returns true, then false.
    bool First(int i) {
      if (bits & (1u << i)) return false;
      bits |= 1u << i;
      return true;
    }
  };

  // A null value leaves the target as it was, as the json readers do for a null member.
  bool Text(std::string& out) {
    std::string_view v;
    if (in_.Null()) return true;
    if (!in_.String(v)) return false;
    out.assign(v);
    return true;
  }

  // The view points into the scanned text, which is why VaultItemList keeps that text alongside
  // its views.
  bool Text(std::string_view& out) { return in_.Null() || in_.String(out); }

  bool U32(uint32_t& out) {
    uint64_t v;
    if (in_.Null()) return true;
    // A number above the 32-bit range, such as 4294967296, gives up rather than failing, so the
    // general reading words the error.
    if (!in_.Uint(v) || v > UINT32_MAX) return false;
    out = static_cast<uint32_t>(v);
    return true;
  }

  bool Time(json::Time& out) {
    std::string_view v;
    if (in_.Null()) return true;
    if (!in_.String(v)) return false;
    auto t = json::ParseTime(v);
    // A text that json::ParseTime rejects makes the quick reading give up.
    if (!t) return false;
    out = *t;
    return true;
  }

  bool Message(std::optional<crypto::jwk::JwkMessage>& out) {
    if (in_.Null()) return true;
    crypto::jwk::JwkMessageView v;
    if (!crypto::jwk::ScanJwkMessage(in_, v)) return false;
    // The record form copies each scanned part into its own string.
    out.emplace(crypto::jwk::JwkMessage{std::string(v.kid), std::string(v.enc), std::string(v.cty), std::string(v.iv),
                                        std::string(v.data)});
    return true;
  }

  bool Message(std::optional<crypto::jwk::JwkMessageView>& out) {
    if (in_.Null()) return true;
    // The view form scans straight into the engaged optional; after a failure its contents do not
    // matter, since the read gives up.
    return crypto::jwk::ScanJwkMessage(in_, out.emplace());
  }

  bool Reference(FileReference& r) {
    Seen seen;
    return in_.Object([&](std::string_view name) {
      if (name == "fileId") return seen.First(0) && Text(r.FileID);
      if (name == "signature") return seen.First(1) && Text(r.Signature);
      return in_.SkipUnknown(name, {"fileId", "signature"});
    });
  }

  // One template serves both VaultItem and VaultItemView: the Text and Message overloads are
  // chosen by the field types of Record.
  template <class Record>
  bool Item(Record& i) {
    Seen seen;
    return in_.Object([&](std::string_view name) {
      if (name == "uuid") return seen.First(0) && Text(i.UUID);
      if (name == "templateUuid") return seen.First(1) && Text(i.TemplateUUID);
      if (name == "faveIndex") return seen.First(2) && U32(i.FaveIndex);
      if (name == "scope") return seen.First(3) && Text(i.Scope);
      if (name == "trashed") return seen.First(4) && Text(i.Trashed);
      if (name == "createdAt") return seen.First(5) && Time(i.CreatedAt);
      if (name == "updatedAt") return seen.First(6) && Time(i.UpdatedAt);
      if (name == "changerUuid") return seen.First(7) && Text(i.ChangerUUID);
      if (name == "itemVersion") return seen.First(8) && U32(i.ItemVersion);
      if (name == "encryptedBy") return seen.First(9) && Text(i.EncryptedBy);
      if (name == "fileReferences") {
        // File references are owned FileReference records in both forms, so they are copied out of
        // the text even for views.
        return seen.First(10) && (in_.Null() || in_.Array([&] { return Reference(i.FileReferences.emplace_back()); }));
      }
      if (name == "encOverview") return seen.First(11) && Message(i.EncOverview);
      if (name == "encDetails") return seen.First(12) && Message(i.EncDetails);
      return in_.SkipUnknown(
          name, {"uuid", "templateUuid", "faveIndex", "scope", "trashed", "createdAt", "updatedAt", "changerUuid",
                 "itemVersion", "encryptedBy", "fileReferences", "encOverview", "encDetails"});
    });
  }

  json::Scanner in_;
};

}  // namespace

Result<VaultItemsResponse> ReadVaultItemsResponse(std::string_view text) {
  // The quick result is returned only when the whole text was read; otherwise it is dropped and
  // the text is parsed afresh, with the errors that FromValue words.
  if (VaultItemsResponse quick; ItemListReader<VaultItemsResponse>(text).Read(quick)) return quick;
  auto v = json::Parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return VaultItemsResponse::FromValue(*v);
}

// The views point into item's strings and messages, so item must outlive the returned view and
// stay unmodified.
VaultItemView ViewOf(const VaultItem& item) {
  VaultItemView v;
  v.UUID = item.UUID;
  v.TemplateUUID = item.TemplateUUID;
  v.FaveIndex = item.FaveIndex;
  v.Scope = item.Scope;
  v.Trashed = item.Trashed;
  v.CreatedAt = item.CreatedAt;
  v.UpdatedAt = item.UpdatedAt;
  v.ChangerUUID = item.ChangerUUID;
  v.ItemVersion = item.ItemVersion;
  v.EncryptedBy = item.EncryptedBy;
  // File references are copied, as VaultItemView owns them.
  v.FileReferences = item.FileReferences;
  auto view = [](const crypto::jwk::JwkMessage& m) {
    return crypto::jwk::JwkMessageView{m.kid, m.enc, m.cty, m.iv, m.data};
  };
  if (item.EncOverview) v.EncOverview = view(*item.EncOverview);
  if (item.EncDetails) v.EncDetails = view(*item.EncDetails);
  return v;
}

Result<VaultItemList> VaultItemList::Read(zu::Bytes&& text) {
  const std::string_view t(reinterpret_cast<const char*>(text.data()), text.size());
  VaultItemViewsResponse quick;
  // A record of the usual shape takes over 500 characters; room for that many
  // views spares growing the list step by step.
  quick.Items.reserve(t.size() / 512);
  if (ItemListReader<VaultItemViewsResponse>(t).Read(quick)) {
    VaultItemList list;
    list.text_ = std::move(text);  // the buffer, and so what the views point at, stays where it is
    list.items_ = std::move(quick.Items);
    return list;
  }
  auto v = json::Parse(t);
  if (!v) return std::unexpected(std::move(v.error()));
  // The fallback owns its data as records, so the views are built over them by Of.
  auto records = VaultItemsResponse::FromValue(*v);
  if (!records) return std::unexpected(std::move(records.error()));
  return Of(std::move(*records));
}

VaultItemList VaultItemList::Of(VaultItemsResponse&& records) {
  VaultItemList list;
  // The records are moved to the heap before any view is made, since the views must point into
  // their final location.
  list.records_ = std::make_unique<VaultItemsResponse>(std::move(records));
  list.items_.reserve(list.records_->Items.size());
  for (const auto& item : list.records_->Items) list.items_.push_back(ViewOf(item));
  return list;
}

json::Record VaultItemsResponse::ToRecord() const {
  json::Record r;
  r["contentVersion"] = ContentVersion;
  r["items"] = ListToRecord(Items);
  // Deleted UUIDs and the item list are always written, even when empty.
  r["deletedItemUuids"] = DeletedItemUUIDs;
  r["batchComplete"] = BatchComplete;
  return r;
}

Result<VaultItemResponse> VaultItemResponse::FromValue(const json::Value& v) {
  VaultItemResponse r;
  if (v.is_null()) return r;
  if (!v.is_object()) return std::unexpected(KindError(v, "VaultItemResponse"));
  auto s = FirstError({GetU32(v, "contentVersion", r.ContentVersion), GetRecord(v, "item", r.Item)});
  if (!s) return std::unexpected(s.error());
  return r;
}

json::Record VaultItemResponse::ToRecord() const {
  json::Record r;
  r["contentVersion"] = ContentVersion;
  r["item"] = Item.ToRecord();
  return r;
}

namespace {

// An object from item UUID to a number, read member by member.
template <class N>
Status GetNumberMap(const json::Value& obj, std::string_view name, std::map<std::string, N>& out) {
  // The map is read into a local copy and assigned only at the end, so an error leaves out
  // unchanged.
  const json::Value* m = json::Find(obj, name);
  if (!m || m->is_null()) return {};
  if (!m->is_object()) return std::unexpected(KindError(*m, "map of " + std::string(name)));
  std::map<std::string, N> read;
  for (auto it = m->begin(); it != m->end(); ++it) {
    if constexpr (std::is_same_v<N, uint32_t>) {
      uint64_t n = 0;
      // For uint32 values the bound is UINT32_MAX: 4294967295 is kept, 4294967296 is an error
      // naming the member.
      if (auto s = ReadUint(it.value(), name, n, UINT32_MAX, "uint32"); !s) return s;
      read[it.key()] = static_cast<uint32_t>(n);
    } else {
      int64_t n = 0;
      if (auto s = ReadInt(it.value(), name, n); !s) return s;
      read[it.key()] = n;
    }
  }
  out = std::move(read);
  return {};
}

}  // namespace

// UUIDs come out in the map's sorted key order, not the order of the answer.
std::vector<std::string> UpdateVaultItemsResponse::FailedUUIDs() const {
  std::vector<std::string> out;
  for (const auto& [uuid, code] : FailedItems) out.push_back(uuid);
  return out;
}

std::vector<std::string> UpdateVaultItemsResponse::UpdatedUUIDs() const {
  std::vector<std::string> out;
  for (const auto& [uuid, version] : UpdatedItems) out.push_back(uuid);
  return out;
}

Result<UpdateVaultItemsResponse> UpdateVaultItemsResponse::FromValue(const json::Value& v) {
  UpdateVaultItemsResponse r;
  if (v.is_null()) return r;
  if (!v.is_object()) return std::unexpected(KindError(v, "UpdateVaultItemsResponse"));
  auto s = FirstError({GetU32(v, "contentVersion", r.ContentVersion), GetNumberMap(v, "updatedItems", r.UpdatedItems),
                       GetNumberMap(v, "failedItems", r.FailedItems)});
  if (!s) return std::unexpected(s.error());
  return r;
}

json::Record UpdateVaultItemsResponse::ToRecord() const {
  json::Record r;
  r["contentVersion"] = ContentVersion;
  // Empty maps are left out, so a read of the written record keeps them empty.
  if (!UpdatedItems.empty()) {
    json::Record m = json::Record::object();
    for (const auto& [uuid, version] : UpdatedItems) m[uuid] = version;
    r["updatedItems"] = std::move(m);
  }
  if (!FailedItems.empty()) {
    json::Record m = json::Record::object();
    for (const auto& [uuid, code] : FailedItems) m[uuid] = code;
    r["failedItems"] = std::move(m);
  }
  return r;
}

}  // namespace zu::server::model
