#include "command/item_write.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "json/json.hpp"
#include "local/item.hpp"
#include "server/errors/errors.hpp"
#include "server/model/fold.hpp"

namespace zu::command {

std::string TitleWords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool wordStart = true;
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // Invalid bytes pass through unchanged and count as part of a word.
      out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
      wordStart = false;
      continue;
    }
    if (wordStart) c = u_totitle(c);
    wordStart = u_isUWhiteSpace(c) || u_ispunct(c);
    char buf[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Result<Bytes> constructItemOverview(std::string_view category, std::string_view title, std::string_view address,
                                    std::string_view tags) {
  using server::model::EqualFold;
  local::DecryptedVaultItemOverview overview;
  if (!address.empty()) {
    if (!EqualFold(category, "login") && !EqualFold(category, "password")) {
      return Fail("Optional flag --url only allowed for Login and Password items");
    }
    overview.URLs.push_back({"", std::string(address)});
    overview.URL = address;
  }
  if (!tags.empty()) {
    for (size_t start = 0;;) {
      size_t comma = tags.find(',', start);
      overview.Tags.emplace_back(tags.substr(start, comma == std::string_view::npos ? comma : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  overview.Title = title.empty() ? "Untitled " + TitleWords(category) : std::string(title);
  return ToBytes(json::Write(overview.ToRecord()));
}

std::optional<Error> FailedItemError(const server::model::UpdateVaultItemsResponse& answer) {
  if (answer.FailedItems.empty()) return std::nullopt;
  int code = static_cast<int>(answer.FailedItems.begin()->second);
  return server::errors::ZuError(code, std::string(server::errors::MessageForCode(code)));
}

Result<std::optional<std::string>> CreatedItemOutput(const server::model::UpdateVaultItemsResponse& answer,
                                                     std::string_view vaultUUID) {
  if (auto failed = FailedItemError(answer)) return std::unexpected(std::move(*failed));
  if (answer.UpdatedItems.empty()) return std::nullopt;
  local::DecryptedVaultItem created;
  created.UUID = answer.UpdatedItems.begin()->first;
  created.VaultUUID = vaultUUID;
  return created.String() + "\n";
}

}  // namespace zu::command
