// The five parent commands. They only point to their subcommands: Run prints
// the help sentence, whatever the arguments.
#include <cstdio>

#include "command/factories.hpp"

namespace zu::command {
namespace {

class ParentCommand : public CommandBase {
 public:
  using CommandBase::CommandBase;
  int Run(const std::vector<std::string>&) override {
    const std::string text = Help() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
};

class CreateCommand final : public ParentCommand {
  using ParentCommand::ParentCommand;
};
class DeleteCommand final : public ParentCommand {
  using ParentCommand::ParentCommand;
};
class EditCommand final : public ParentCommand {
  using ParentCommand::ParentCommand;
};
class GetCommand final : public ParentCommand {
  using ParentCommand::ParentCommand;
};
class ListCommand final : public ParentCommand {
  using ParentCommand::ParentCommand;
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(CreateCommand)
ZU_DEFINE_COMMAND_FACTORY(DeleteCommand)
ZU_DEFINE_COMMAND_FACTORY(EditCommand)
ZU_DEFINE_COMMAND_FACTORY(GetCommand)
ZU_DEFINE_COMMAND_FACTORY(ListCommand)

}  // namespace zu::command
