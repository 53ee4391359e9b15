// `zu confirm user`: completes the hand-over to a provisioned user (beta).
#include "command/factories.hpp"
#include "command/signed_in.hpp"
#include "flag/flag.hpp"
#include "server/action/account.hpp"
#include "server/action/provision.hpp"
#include "server/action/users.hpp"
#include "server/model/codes.hpp"

namespace zu::command {

// Confirming users in these states is not supported by this client.
Status confirmPendingUser(const server::model::ZuSession&, const server::model::User&) {
  // These return a failure whatever the user. Run reports that failure as the command's error,
  // with the usual exit status.
  return Fail("Confirming a pending user is currently unsupported.");
}
Status completeRecoveryForUser(const server::model::ZuSession&, const server::model::User&) {
  return Fail("Completing the recovery for a user is currently unsupported.");
}

namespace {

class ConfirmUserCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  // The session is opened before the arguments are checked, so a missing <user> is reported only
  // once a session opens. The user is found in the account's user list. Its state there picks the
  // branch.
  int Run(const std::vector<std::string>& args) override {
    namespace model = server::model;
    auto positional = flag::ArgsNoFlags(args);
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    if (positional.empty()) return ReturnError(MissingArgument("<user>"));
    const std::string& query = positional[0];

    // Only the user list is needed to resolve the query.
    const model::AccountAttr attrs[] = {model::AccountAttr::kUsers};
    auto info = server::action::GetAccountInfo(Log(), *session, attrs);
    if (!info) return ReturnError(info.error());
    const model::User* listed = info->FindUser(query);
    if (listed == nullptr) return ReturnError(Error("User " + query + " not found."));

    // Fetched whatever the state, so a failing fetch is what gets reported.
    const model::UserAttr pubkey[] = {model::UserAttr::kPubKey};
    // Asks only for the public key. A failing fetch ends the run even for states that never use
    // the result.
    auto user = server::action::GetUser(Log(), *session, listed->UUID, pubkey);
    if (!user) return ReturnError(user.error());

    // The state as the account's user list gives it.
    Status done;
    // Each state is compared with the listed record, not the refetched one.
    if (listed->State == model::kUserStateActive) {
      done = Fail("User is already in active state.");
    } else if (listed->State == model::kUserStatePending) {
      done = confirmPendingUser(*session, *listed);
    } else if (listed->State == model::kUserStateRecovery) {
      done = completeRecoveryForUser(*session, *listed);
    } else if (listed->State == model::kUserStateTransferReady) {
      // When the fetch succeeds but holds no user, the transfer is given a null pointer.
      done = server::action::CompleteTransferForUser(Log(), *session, *user ? &**user : nullptr);
    } else {
      // Any other state, including an unknown one, is refused.
      done = Fail("User is not in a state that can be confirmed.");
    }
    if (!done) return ReturnError(done.error());
    return 0;
  }
};

}  // namespace

// Registers the command's factory under the name the table expects.
ZU_DEFINE_COMMAND_FACTORY(ConfirmUserCommand)

}  // namespace zu::command
