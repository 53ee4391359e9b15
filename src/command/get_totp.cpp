// `zu get totp`: prints the current one-time password of an item.
#include <ctime>

#include "command/factories.hpp"
#include "command/item_matches.hpp"
#include "command/output.hpp"
#include "command/signed_in.hpp"
#include "command/totp.hpp"
#include "crypto/totp.hpp"
#include "flag/flag.hpp"
#include "server/action/items.hpp"

namespace zu::command {
namespace {

class GetTOTPCommand final : public CommandBase {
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

    // Every readable vault, the Trash included.
    auto found = server::action::ListMatchingItemsInVault(Log(), *session, query, "", *keysets);
    if (!found) return ReturnError(found.error());
    if (found->empty()) return ReturnError(Error("item " + query + " not found"));
    if (found->size() > 1) {
      auto message = multipleGetTOTPMatchesErrorString(Log(), *session, *keysets, *found, query);
      return ReturnError(message ? Error(*message) : message.error());
    }

    auto item = server::action::GetItemDetails(Log(), *session, found->front(), *keysets);
    if (!item) return ReturnError(item.error());
    auto body = item->ToZuItem();
    if (!body) return ReturnError(body.error());
    const std::string value = body->GetTOTP();
    if (value.empty()) return ReturnError(Error("Item " + query + " does not contain a one-time password"));
    auto secret = getTotpOpts(value);
    if (!secret) return ReturnError(secret.error());
    auto code = crypto::TotpCode(secret->Secret, secret->Options, static_cast<int64_t>(std::time(nullptr)));
    if (!code) return ReturnError(code.error());
    WriteOut(*code + "\n");
    return 0;
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(GetTOTPCommand)

}  // namespace zu::command
