// Stands in, in the registration table, for a command that is not built yet.
#include "command/factories.hpp"

namespace zu::command {
namespace {

class UnavailableCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;
  int Run(const std::vector<std::string>&) override {
    return ReturnError(Error("`" + std::string(Name()) + "` is not available in this build yet"));
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(UnavailableCommand)

}  // namespace zu::command
