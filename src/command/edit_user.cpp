// `zu edit user`: a new first and/or last name for a user.
#include "command/factories.hpp"
#include "command/signed_in.hpp"
#include "command/team.hpp"
#include "flag/flag.hpp"
#include "server/action/users.hpp"

namespace zu::command {
namespace {

class EditUserCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>& args) override {
    auto positional = flag::ArgsNoFlags(args);
    if (positional.empty()) return ReturnError(MissingArgument("<user>"));
    auto [firstName, hasFirst] = flag::CheckFlag("firstname");
    auto [lastName, hasLast] = flag::CheckFlag("lastname");
    if (!hasFirst && !hasLast) return ReturnError(Error("The --firstname and/or --lastname flag must be used"));
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    auto listed = LookUpUser(Log(), *session, positional[0], "Unable to find user with query ");
    if (!listed) return ReturnError(listed.error());
    auto user = RefetchUser(Log(), *session, *listed, {server::model::UserAttr::kPubKey});
    if (!user) return ReturnError(user.error());

    server::model::Person person = PersonOf(*user);
    if (hasFirst) person.FirstName = firstName;
    if (hasLast) person.LastName = lastName;
    if (auto st = server::action::ChangePersonName(Log(), *session, person); !st) return ReturnError(st.error());
    return 0;
  }

 private:
  // The members a person shares with the user record; "lastAuthAt" and the
  // person's own members stay empty.
  static server::model::Person PersonOf(const server::model::User& u) {
    server::model::Person p;
    p.UUID = u.UUID;
    p.CreatedAt = u.CreatedAt;
    p.UpdatedAt = u.UpdatedAt;
    p.AttrVersion = u.AttrVersion;
    p.KeysetVersion = u.KeysetVersion;
    p.State = u.State;
    p.Type = u.Type;
    p.FirstName = u.FirstName;
    p.LastName = u.LastName;
    p.Email = u.Email;
    p.Avatar = u.Avatar;
    p.Language = u.Language;
    p.PubKey = u.PubKey;
    if (!u.Memberships.empty()) p.Memberships = u.Memberships;
    if (!u.VaultAccess.empty()) p.VaultAccess = u.VaultAccess;
    return p;
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(EditUserCommand)

}  // namespace zu::command
