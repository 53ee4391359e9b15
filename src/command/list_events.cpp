// `zu list events`: one page of the activity log, printed as received.
#include "command/factories.hpp"
#include "command/output.hpp"
#include "command/signed_in.hpp"
#include "flag/flag.hpp"
#include "json/json.hpp"
#include "server/action/events.hpp"
#include "server/model/json_fields.hpp"

namespace zu::command {
namespace {

class ListEventsCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>& args) override {
    auto positional = flag::ArgsNoFlags(args);
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    if (positional.empty()) return ReturnError(MissingArgument("<eventID>"));
    if (positional.size() < 2) return ReturnError(Error("Missing argument: older or newer"));

    auto events = server::action::GetEvents(Log(), *session, server::action::EventIDFromText(positional[0]),
                                            server::action::InitDirection(positional[1]));
    if (!events) return ReturnError(events.error());
    // The array alone, with no line feed after it.
    WriteOut(*events ? json::Write(server::model::ListToRecord(**events)) : std::string("null"));
    return 0;
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(ListEventsCommand)

}  // namespace zu::command
