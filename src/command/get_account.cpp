// `zu get account`: prints the account information.
#include "command/factories.hpp"
#include "command/output.hpp"
#include "command/signed_in.hpp"
#include "server/action/account.hpp"

namespace zu::command {
namespace {

class GetAccountCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>&) override {
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    auto info = server::action::GetAccountInfo(Log(), *session, {});
    if (!info) return ReturnError(info.error());
    WriteOut(info->String() + "\n");
    return 0;
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(GetAccountCommand)

}  // namespace zu::command
