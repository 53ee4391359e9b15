// `zu get template`: prints an empty item of a category.
#include "command/factories.hpp"
#include "command/output.hpp"
#include "command/signed_in.hpp"
#include "flag/flag.hpp"
#include "json/json.hpp"
#include "server/action/templates.hpp"

namespace zu::command {
namespace {

class GetTemplateCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>& args) override {
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    auto positional = flag::ArgsNoFlags(args);
    if (positional.empty()) return ReturnError(MissingArgument("<category>"));
    const std::string& category = positional[0];
    auto templates = server::action::GetTemplates(Log(), *session);
    if (!templates) return ReturnError(templates.error());
    auto item = templates->ZuItemFromTemplateName(category);
    if (!item) return ReturnError(Error("Item type \"" + category + "\" not found."));
    WriteOut(json::Write(item->ToRecord()) + "\n");
    return 0;
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(GetTemplateCommand)

}  // namespace zu::command
