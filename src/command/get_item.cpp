// `zu get item`: prints one item in full.
#include <algorithm>

#include "command/factories.hpp"
#include "command/item_matches.hpp"
#include "command/output.hpp"
#include "command/signed_in.hpp"
#include "common/quote.hpp"
#include "flag/flag.hpp"
#include "server/action/items.hpp"
#include "server/model/codes.hpp"

namespace zu::command {
namespace {

class GetItemCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>& args) override {
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    auto positional = flag::ArgsNoFlags(args);
    if (positional.empty()) return ReturnError(MissingArgument("<item>"));
    const std::string& query = positional[0];
    auto keysets = UserKeySets(Log(), *session);
    if (!keysets) return ReturnError(keysets.error());
    std::string vaultQuery = flag::GetFlag("vault");
    bool includeTrash = flag::CheckFlag("include-trash").second;

    auto found = server::action::ListMatchingItemsInVault(Log(), *session, query, vaultQuery, *keysets);
    if (!found) return ReturnError(found.error());
    if (!includeTrash) {
      // Only items marked as not in the Trash count; an empty marker does not.
      std::erase_if(*found, [](const auto& item) { return item.Trashed != server::model::kTrashedNo; });
    }
    if (found->empty()) return ReturnError(Error("item with query " + Quote(query) + " not found"));
    if (found->size() > 1) {
      auto message = multipleGetItemMatchesErrorString(Log(), *session, *keysets, *found, query);
      return ReturnError(message ? Error(*message) : message.error());
    }

    auto item = server::action::GetItemDetails(Log(), *session, found->front(), *keysets);
    if (!item) return ReturnError(item.error());
    std::string out = item->String();
    out += '\n';
    WriteOut(out);
    return 0;
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(GetItemCommand)

}  // namespace zu::command
