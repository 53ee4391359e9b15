// `zu delete item`: moves one item to the Trash.
#include "command/factories.hpp"
#include "command/item_matches.hpp"
#include "command/item_write.hpp"
#include "command/signed_in.hpp"
#include "common/quote.hpp"
#include "flag/flag.hpp"
#include "server/action/items.hpp"
#include "server/action/vaults.hpp"
#include "server/model/codes.hpp"

namespace zu::command {
namespace {

class DeleteItemCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>& args) override {
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    auto positional = flag::ArgsNoFlags(args);
    if (positional.empty()) return ReturnError(MissingArgument("<item>"));
    const std::string& query = positional[0];
    std::string vaultQuery = flag::GetFlag("vault");
    auto keysets = UserKeySets(Log(), *session);
    if (!keysets) return ReturnError(keysets.error());

    auto found = server::action::ListMatchingItemsInVault(Log(), *session, query, vaultQuery, *keysets);
    if (!found) return ReturnError(found.error());
    if (found->empty()) return ReturnError(Error("item with query " + Quote(query) + " not found"));
    if (found->size() > 1) {
      auto message = multipleDeleteItemMatchesErrorString(Log(), *session, *keysets, *found, query);
      return ReturnError(message ? Error(*message) : message.error());
    }

    auto item = server::action::GetItemDetails(Log(), *session, found->front(), *keysets);
    if (!item) return ReturnError(item.error());
    // Only an item marked as not in the Trash is moved; anything else is left alone.
    if (item->Trashed != server::model::kTrashedNo) return 0;
    item->Trashed = server::model::kTrashedYes;

    auto vault = server::action::GetVault(Log(), *session, *keysets, item->VaultUUID);
    if (!vault) return ReturnError(vault.error());
    auto answer = server::action::UpdateVaultItem(Log(), *session, *vault, std::move(*item));
    if (!answer) return ReturnError(answer.error());
    if (auto failed = FailedItemError(*answer)) return ReturnError(*failed);
    return 0;
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(DeleteItemCommand)

}  // namespace zu::command
