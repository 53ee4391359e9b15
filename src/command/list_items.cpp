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

    // Each item is written as soon as it is decrypted, and only the output is
    // held; it goes out once the whole search succeeded.
    HeldOutput out;
    out.Tail() += '[';
    bool first = true;
    auto write = [&](local::DecryptedVaultItem&& item) {
      // Only items marked as in the Trash are hidden; any other marker stays.
      if (!includeTrash && item.Trashed == server::model::kTrashedYes) return;
      std::string& tail = out.Tail();
      if (!first) tail += ',';
      first = false;
      item.AppendJson(tail);
    };
    auto st = server::action::ForEachMatchingItemInVault(Log(), *session, "", vaultQuery, *keysets, write);
    if (!st) return ReturnError(st.error());
    out.Tail() += "]\n";
    out.Write();
    return 0;
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(ListItemsCommand)

}  // namespace zu::command
