#pragma once
// The message that lists the items a query matched, one line each with the
// command that picks that item.
#include <string>
#include <string_view>
#include <vector>

#include "crypto/keyset.hpp"
#include "error/error.hpp"
#include "local/item.hpp"
#include "log/log.hpp"
#include "server/model/session.hpp"

namespace zu::command {

using ItemMatches = std::vector<local::DecryptedVaultItem>;

Result<std::string> multipleGetItemMatchesErrorString(log::ZULogger& log, server::model::ZuSession& session,
                                                      const crypto::KeySets& keysets, const ItemMatches& items,
                                                      std::string_view query);
Result<std::string> multipleDeleteItemMatchesErrorString(log::ZULogger& log, server::model::ZuSession& session,
                                                         const crypto::KeySets& keysets, const ItemMatches& items,
                                                         std::string_view query);
Result<std::string> multipleGetTOTPMatchesErrorString(log::ZULogger& log, server::model::ZuSession& session,
                                                      const crypto::KeySets& keysets, const ItemMatches& items,
                                                      std::string_view query);
Result<std::string> multipleGetDocumentMatchesErrorString(log::ZULogger& log, server::model::ZuSession& session,
                                                          const crypto::KeySets& keysets, const ItemMatches& items,
                                                          std::string_view query);

}  // namespace zu::command
