// The JSON reader and the typed record readers the client fills from the
// service's answers (items, vaults, keysets, account records).
#include "fuzz_input.hpp"
#include "json/json.hpp"
#include "server/model/account.hpp"
#include "server/model/item.hpp"
#include "server/model/keyset.hpp"
#include "server/model/vault.hpp"

using namespace zu;
using namespace zu::server::model;

namespace {

template <class T>
void Read(const json::Value& v) {
  (void)T::FromValue(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  (void)json::ParseRecord(text);
  (void)json::ParseGeneric(text);
  (void)ReadVaultItemsResponse(text);
  {
    json::Scanner in(text);
    if (in.Skip()) (void)in.AtEnd();
  }
  auto value = json::Parse(text);
  if (!value) return 0;
  // What was read is written back and reads again as the same value.
  std::string written = json::Write(*value);
  auto again = json::Parse(written);
  ZU_FUZZ_CHECK(again.has_value());
  ZU_FUZZ_CHECK(json::Write(*again) == written);

  Read<VaultItem>(*value);
  Read<VaultItemsResponse>(*value);
  Read<VaultItemResponse>(*value);
  Read<UpdateVaultItemsResponse>(*value);
  Read<Vault>(*value);
  Read<VaultAttrs>(*value);
  Read<EncryptedKeySet>(*value);
  Read<EncryptedKeySets>(*value);
  Read<EncryptedSymmetricKey>(*value);
  Read<AccountInfo>(*value);
  Read<AccountOverview>(*value);
  Read<User>(*value);
  Read<Group>(*value);
  Read<Person>(*value);
  std::string s;
  json::Time t;
  (void)json::Get(*value, "createdAt", t);
  (void)json::Get(*value, "uuid", s);
  if (value->is_string()) (void)json::ParseTime(value->get<std::string>());
  return 0;
}
