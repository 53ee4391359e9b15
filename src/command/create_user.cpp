// `zu create user`: provisions a new team member (beta).
#include "command/factories.hpp"
#include "command/output.hpp"
#include "command/signed_in.hpp"
#include "json/json.hpp"
#include "server/action/provision.hpp"

namespace zu::command {
namespace {

class CreateUserCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  // The arguments are taken as typed, flags included, and none is checked here.
  int Run(const std::vector<std::string>& args) override {
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    static constexpr std::string_view kPlaceholders[] = {"<emailaddress>", "<firstname>", "<lastname>"};
    if (args.size() < 3) return ReturnError(MissingArgument(kPlaceholders[args.size()]));

    auto user = server::action::CreateTransferUser(Log(), *session, args[0], args[1], args[2]);
    if (!user) return ReturnError(user.error());
    if (auto started = server::action::StartTransfer(Log(), *session, *user); !started) {
      return ReturnError(started.error());
    }
    WriteOut(json::Write(user->ToRecord()) + "\n");
    return 0;
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(CreateUserCommand)

}  // namespace zu::command
