// `zu encode`: the piped item JSON as the Base64url text that `create item` takes.
#include <cstdio>

#include "base64/base64.hpp"
#include "command/factories.hpp"
#include "command/terminal_input.hpp"

namespace zu::command {
namespace {

class EncodeCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;
  int Run(const std::vector<std::string>&) override {
    auto text = readFromPipe();
    if (!text) return ReturnError(text.error());
    const std::string out = base64::RawURLEncode(*text) + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
};

}  // namespace

ZU_DEFINE_COMMAND_FACTORY(EncodeCommand)

}  // namespace zu::command
