// `zu list items`: prints the items of one vault or of every readable vault.
#include "command/factories.hpp"
#include "command/output.hpp"
#include "command/signed_in.hpp"
#include "flag/flag.hpp"
#include "server/action/items.hpp"
#include "server/model/codes.hpp"

namespace zu::command {
namespace {

class ListItemsCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>&) override {
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    std::string vaultQuery = flag::GetFlag("vault");
    auto keysets = UserKeySets(Log(), *session);
    if (!keysets) return ReturnError(keysets.error());
    bool includeTrash = flag::CheckFlag("include-trash").second;

    auto found = server::action::ListMatchingItemsInVault(Log(), *session, "", vaultQuery, *keysets);
    if (!found) return ReturnError(found.error());

    // Written in pieces: the whole list of a large account is never held twice.
    constexpr size_t kChunk = 1 << 16;
    std::string out = "[";
    bool first = true;
    for (const auto& item : *found) {
      // Only items marked as in the Trash are hidden; any other marker stays.
      if (!includeTrash && item.Trashed == server::model::kTrashedYes) continue;
      if (!first) out += ',';
      first = false;
      item.AppendJson(out);
      if (out.size() >= kChunk) {
        WriteOut(out);
        out.clear();
      }
    }
    out += "]\n";
    WriteOut(out);
    return 0;
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(ListItemsCommand)

}  // namespace zu::command
