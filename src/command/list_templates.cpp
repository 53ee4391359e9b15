// `zu list templates`: the item categories, by UUID and name.
#include "command/factories.hpp"
#include "command/output.hpp"
#include "command/signed_in.hpp"
#include "json/json.hpp"
#include "server/action/templates.hpp"

namespace zu::command {
namespace {

class ListTemplatesCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>&) override {
    auto session = OpenSession(Log());
    if (!session) return ReturnError(session.error());
    auto templates = server::action::GetTemplates(Log(), *session);
    if (!templates) return ReturnError(templates.error());
    // No templates: the list is absent, written as null.
    json::Record list(nullptr);
    for (const auto& t : templates->List) list.push_back(server::model::TemplateResult{t.UUID, t.Name()}.ToRecord());
    WriteOut(json::Write(list) + "\n");
    return 0;
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(ListTemplatesCommand)

}  // namespace zu::command
