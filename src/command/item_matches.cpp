#include "command/item_matches.hpp"

#include "common/quote.hpp"
#include "server/action/vaults.hpp"

namespace zu::command {
namespace {

// The lines differ only in their words: (what the line calls the item, the command).
Result<std::string> matchesMessage(log::ZULogger& log, server::model::ZuSession& session,
                                   const crypto::KeySets& keysets, const ItemMatches& items, std::string_view query,
                                   std::string_view noun, std::string_view command) {
  std::string text =
      "multiple items found with query " + Quote(query) + ", please choose one of the following matches: \n";
  for (const auto& item : items) {
    auto vault = server::action::GetVault(log, session, keysets, item.VaultUUID);
    if (!vault) return std::unexpected(std::move(vault.error()));
    auto overview = item.StrongOverview();
    if (!overview) return std::unexpected(std::move(overview.error()));
    text += "\tfor the " + std::string(noun) + " " + overview->Title + " in vault " + vault->Attrs.Name + ", run `zu " +
            std::string(command) + " " + item.UUID + "`\n";
  }
  return text;
}

}  // namespace

Result<std::string> multipleGetItemMatchesErrorString(log::ZULogger& log, server::model::ZuSession& session,
                                                      const crypto::KeySets& keysets, const ItemMatches& items,
                                                      std::string_view query) {
  return matchesMessage(log, session, keysets, items, query, "item", "get item");
}

Result<std::string> multipleDeleteItemMatchesErrorString(log::ZULogger& log, server::model::ZuSession& session,
                                                         const crypto::KeySets& keysets, const ItemMatches& items,
                                                         std::string_view query) {
  return matchesMessage(log, session, keysets, items, query, "item", "delete item");
}

Result<std::string> multipleGetTOTPMatchesErrorString(log::ZULogger& log, server::model::ZuSession& session,
                                                      const crypto::KeySets& keysets, const ItemMatches& items,
                                                      std::string_view query) {
  return matchesMessage(log, session, keysets, items, query, "item", "get totp");
}

Result<std::string> multipleGetDocumentMatchesErrorString(log::ZULogger& log, server::model::ZuSession& session,
                                                          const crypto::KeySets& keysets, const ItemMatches& items,
                                                          std::string_view query) {
  return matchesMessage(log, session, keysets, items, query, "document", "get document");
}

}  // namespace zu::command
