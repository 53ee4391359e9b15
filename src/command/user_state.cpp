// `zu suspend`, `zu reactivate` and `zu delete user`: a change of a user's
// state, asked of the service for the user the query names.
#include "command/factories.hpp"
#include "command/signed_in.hpp"
#include "command/team.hpp"
#include "flag/flag.hpp"
#include "server/action/users.hpp"

namespace zu::command {
namespace {

// The session, then the user the first argument names.
class UserStateCommand : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>& args) final {
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    auto positional = flag::ArgsNoFlags(args);
    if (positional.empty()) return ReturnError(MissingArgument("<user>"));
    auto user = LookUpUser(Log(), *session, positional[0], "User ", ".");
    if (!user) return ReturnError(user.error());
    if (auto st = Change(*session, *user, positional[0]); !st) return ReturnError(st.error());
    return 0;
  }

 protected:
  virtual Status Change(server::model::ZuSession& session, const server::model::User& user,
                        const std::string& query) = 0;
};

class SuspendCommand final : public UserStateCommand {
 public:
  using UserStateCommand::UserStateCommand;

 protected:
  Status Change(server::model::ZuSession& session, const server::model::User& user, const std::string&) override {
    return server::action::SuspendUser(Log(), session, user);
  }
};

class ReactivateCommand final : public UserStateCommand {
 public:
  using UserStateCommand::UserStateCommand;

 protected:
  Status Change(server::model::ZuSession& session, const server::model::User& user, const std::string&) override {
    return server::action::ReactivateUser(Log(), session, user);
  }
};

class DeleteUserCommand final : public UserStateCommand {
 public:
  using UserStateCommand::UserStateCommand;

 protected:
  // Only a suspended user (as the account's list shows it) can be removed.
  Status Change(server::model::ZuSession& session, const server::model::User& user, const std::string& query) override {
    if (user.State != "S") {
      return Fail("User must be in suspended state to be deleted. Run `zu suspend " + query + "` and try again");
    }
    return server::action::DeleteUser(Log(), session, user);
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(SuspendCommand)
ZU_DEFINE_COMMAND_FACTORY(ReactivateCommand)
ZU_DEFINE_COMMAND_FACTORY(DeleteUserCommand)

}  // namespace zu::command
