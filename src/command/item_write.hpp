#pragma once
// What the commands that write items share: the overview of a new item, and
// the reading of the service's answer to a write.
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "error/error.hpp"
#include "server/model/item.hpp"

namespace zu::command {

// The overview JSON of a new item. Without a title it is "Untitled " and the
// category with the first letter of every word in upper case. An address is
// only allowed for logins and passwords; it becomes both "url" and the one
// "URLs" entry. Tags are split at every comma, the pieces kept as they are.
Result<Bytes> constructItemOverview(std::string_view category, std::string_view title, std::string_view address,
                                    std::string_view tags);

// The text with the first letter of every word (words are separated by white
// space and punctuation) in title case; other letters stay as typed.
std::string TitleWords(std::string_view text);

// The service error for the first failed item of a write answer, with the
// message of its code; none when no item failed.
std::optional<Error> FailedItemError(const server::model::UpdateVaultItemsResponse& answer);

// The output line of a creation: the new item as JSON, holding only its UUID
// and the vault's. A failed item is its error; an answer that names no
// updated item gives none (the command then ends with status 1, silently).
Result<std::optional<std::string>> CreatedItemOutput(const server::model::UpdateVaultItemsResponse& answer,
                                                     std::string_view vaultUUID);

}  // namespace zu::command
