// `zu list users`: every user of the account.
#include "command/factories.hpp"
#include "command/output.hpp"
#include "command/signed_in.hpp"
#include "server/action/users.hpp"
#include "server/model/json_fields.hpp"

namespace zu::command {
namespace {

class ListUsersCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>&) override {
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    auto users = server::action::GetUsers(Log(), *session, "", "", "");
    if (!users) return ReturnError(users.error());
    WriteOut(json::Write(server::model::ListToRecord(*users)) + "\n");
    return 0;
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(ListUsersCommand)

}  // namespace zu::command
