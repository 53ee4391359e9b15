// `zu get document`: downloads a document and writes its bytes, unchanged,
// on standard output.
#include <unistd.h>

#include <csignal>

#include "command/factories.hpp"
#include "command/item_matches.hpp"
#include "command/progress.hpp"
#include "command/signed_in.hpp"
#include "common/quote.hpp"
#include "common/stdin.hpp"
#include "flag/flag.hpp"
#include "server/action/documents.hpp"
#include "server/action/items.hpp"
#include "server/action/vaults.hpp"

namespace zu::command {
namespace {

class GetDocumentCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>& args) override {
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    auto positional = flag::ArgsNoFlags(args);
    if (positional.empty()) return ReturnError(MissingArgument("<document>"));
    const std::string& query = positional[0];
    auto keysets = UserKeySets(Log(), *session);
    if (!keysets) return ReturnError(keysets.error());
    std::string vaultQuery = flag::GetFlag("vault");

    auto found = server::action::ListMatchingItemsInVault(Log(), *session, query, vaultQuery, *keysets);
    if (!found) return ReturnError(found.error());
    if (found->empty()) return ReturnError(Error("item with query " + Quote(query) + " not found"));
    if (found->size() > 1) {
      auto message = multipleGetDocumentMatchesErrorString(Log(), *session, *keysets, *found, query);
      return ReturnError(message ? Error(*message) : message.error());
    }

    auto item = server::action::GetItemDetails(Log(), *session, found->front(), *keysets);
    if (!item) return ReturnError(item.error());
    auto vault = server::action::GetVault(Log(), *session, *keysets, item->VaultUUID);
    if (!vault) return ReturnError(vault.error());
    ProgressLine progress("Downloading", DocumentSize(*item));
    auto file = server::action::Download(Log(), *session, *vault, *item, *keysets, progress.Callback());
    progress.Clear();
    if (!file) return ReturnError(file.error());

    // A closed pipe is reported like any other failed write, not met with
    // the signal that would end the run without a word.
    std::signal(SIGPIPE, SIG_IGN);
    std::fflush(stdout);
    if (auto st = WriteAll(STDOUT_FILENO, *file, "write to standard output"); !st) return ReturnError(st.error());
    return 0;
  }

 private:
  // The encrypted size the item announces (0 when it does not read).
  static uint64_t DocumentSize(const local::DecryptedVaultItem& item) {
    auto document = server::model::DocumentItem::FromValue(item.Details);
    return document ? document->Attributes.EncryptedSize : 0;
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(GetDocumentCommand)

}  // namespace zu::command
