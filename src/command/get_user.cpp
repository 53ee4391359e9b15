// `zu get user`: one user of the account, or only the user's public key or
// its fingerprint.
#include "command/factories.hpp"
#include "command/output.hpp"
#include "command/signed_in.hpp"
#include "command/team.hpp"
#include "flag/flag.hpp"

namespace zu::command {
namespace {

using server::model::AccountAttr;

class GetUserCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>& args) override {
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    auto positional = flag::ArgsNoFlags(args);
    const bool me = flag::CheckFlag("me").second;
    if (!me && positional.empty()) return ReturnError(MissingArgument("<user>"));
    const bool fingerprint = flag::CheckFlag("fingerprint").second;
    const bool publicKey = flag::CheckFlag("publickey").second;
    if (fingerprint && publicKey) {
      return ReturnError(Error("Only one of --publickey or --fingerprint can be used at once"));
    }
    auto info = me ? AccountWith(Log(), *session, {AccountAttr::kUsers, AccountAttr::kMe})
                   : AccountWith(Log(), *session, {AccountAttr::kUsers});
    if (!info) return ReturnError(info.error());

    server::model::User user;
    if (me) {
      if (!info->Me) return ReturnError(Error("The account information does not name the signed-in user"));
      user = *info->Me;
      user.VaultAccess.clear();  // not printed
    } else {
      const server::model::User* found = info->FindUser(positional[0]);
      if (found == nullptr) return ReturnError(Error("User " + positional[0] + " not found."));
      user = *found;
    }

    if (publicKey || fingerprint) {
      auto withKey = RefetchUser(Log(), *session, user, {server::model::UserAttr::kPubKey});
      if (!withKey) return ReturnError(withKey.error());
      WriteOut((publicKey ? withKey->PubKey.ToJSON() : withKey->PubKey.Fingerprint().Legible) + "\n");
      return 0;
    }
    WriteOut(json::Write(user.ToRecord()) + "\n");
    return 0;
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(GetUserCommand)

}  // namespace zu::command
