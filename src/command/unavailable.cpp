// Stands in, in the registration table, for a command that is not built yet.
#include <string>
#include <utility>

#include "command/factories.hpp"

namespace zu::command {
namespace {

class UnavailableCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;
  int Run(const std::vector<std::string>&) override {
    // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on literal + std::string.
    std::string message = "`";
    message += Name();
    message += "` is not available in this build yet";
    return ReturnError(Error(std::move(message)));
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(UnavailableCommand)

}  // namespace zu::command
