// `zu create item`: encrypts and stores a new item of a category.
#include <algorithm>
#include <optional>
#include <thread>

#include "command/factories.hpp"
#include "command/item_write.hpp"
#include "command/output.hpp"
#include "command/signed_in.hpp"
#include "common/quote.hpp"
#include "flag/flag.hpp"
#include "local/vault.hpp"
#include "server/action/items.hpp"
#include "server/action/keysets.hpp"
#include "server/action/templates.hpp"
#include "server/action/vaults.hpp"
#include "server/model/codes.hpp"
#include "server/model/fold.hpp"

namespace zu::command {
namespace {

// The vault named by --vault, or else the first personal vault.
Result<local::DecryptedVault> chooseVault(const std::vector<local::DecryptedVault>& vaults) {
  auto [query, given] = flag::CheckFlag("vault");
  if (given) {
    auto matching = local::VaultsMatchingQuery(vaults, query);
    if (matching.empty()) return Fail("Vault " + query + " not found");
    if (matching.size() > 1) {
      return Fail(std::to_string(matching.size()) + " vaults found with query " + Quote(query) +
                  ", please reference with UUID");
    }
    return std::move(matching.front());
  }
  auto personal = local::VaultsOfType(vaults, server::model::kVaultTypePersonal);
  if (personal.empty()) return Fail("No Personal vault found");
  return std::move(personal.front());
}

// Whether chooseVault can find anything among these vaults before they are
// decrypted: --vault may name any of them, otherwise a personal vault is needed.
bool mayChooseVault(const std::vector<server::model::Vault>& listed) {
  if (flag::CheckFlag("vault").second) return !listed.empty();
  return std::any_of(listed.begin(), listed.end(),
                     [](const auto& v) { return v.Type == server::model::kVaultTypePersonal; });
}

class CreateItemCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>& args) override {
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    auto positional = flag::ArgsNoFlags(args);
    if (positional.empty()) return ReturnError(MissingArgument("<category>"));
    if (positional.size() < 2) return ReturnError(MissingArgument("<encodeditem>"));
    const std::string& category = positional[0];
    const std::string& encodedItem = positional[1];
    if (server::model::EqualFold(category, "document")) {
      return ReturnError(Error("To create a Document item, use `zu create document`"));
    }

    // The keysets are decrypted while the vaults' list is fetched, and the
    // templates fetched while the vault keys are unwrapped (unless the list
    // already shows that no vault can be chosen). Errors keep their order:
    // keysets, vaults, the vault chosen, templates.
    auto encryptedKeySets = server::action::GetEncryptedKeySets(Log(), *session);
    if (!encryptedKeySets) return ReturnError(encryptedKeySets.error());
    std::optional<Result<server::action::DecryptedKeySets>> keysets;
    std::thread opening(
        [&] { keysets.emplace(server::action::DecryptEncryptedKeySets(Log(), *session, *encryptedKeySets)); });
    auto listed = server::action::GetEncryptedVaults(Log(), *session);
    opening.join();
    if (!*keysets) return ReturnError((*keysets).error());
    if (!listed) return ReturnError(listed.error());
    std::optional<Result<server::model::Templates>> fetched;
    auto vaults = server::action::DecryptAllVaults(Log(), *listed, (**keysets).all, [&](const auto& all) {
      if (mayChooseVault(all)) fetched.emplace(server::action::GetTemplates(Log(), *session));
    });
    auto vault = chooseVault(vaults);
    if (!vault) return ReturnError(vault.error());

    // The user is told that the categories could not be read; the cause is
    // only logged at the informational level.
    auto templates = fetched ? std::move(*fetched) : server::action::GetTemplates(Log(), *session);
    if (!templates) {
      Log().LogInfo(templates.error().Text());
      return ReturnError(Error("Unable to build list of item categories"));
    }
    const server::model::Template* chosen = templates->TemplateWithName(category);
    if (chosen == nullptr) return ReturnError(Error("Item category \"" + category + "\" not found"));

    auto overview =
        constructItemOverview(category, flag::GetFlag("title"), flag::GetFlag("url"), flag::GetFlag("tags"));
    if (!overview) return ReturnError(overview.error());
    auto answer =
        server::action::CreateVaultItem(Log(), *session, *vault, chosen->UUID, *overview, ToBytes(encodedItem));
    if (!answer) return ReturnError(answer.error());
    auto out = CreatedItemOutput(*answer, vault->UUID);
    if (!out) return ReturnError(out.error());
    if (!*out) return 1;
    WriteOut(**out);
    return 0;
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(CreateItemCommand)

}  // namespace zu::command
