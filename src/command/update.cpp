// `zu update`: asks the update service whether a newer version exists.
#include "server/update/update.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "command/factories.hpp"
#include "flag/flag.hpp"
#include "json/json.hpp"

namespace zu::command {

// Reads only the "beta" and "output" flags; the positional arguments are ignored.
class UpdateCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>& /*args*/) override {
    auto response = server::update::Check(flag::GetFlag("beta"));
    if (!response) return ReturnError(response.error());
    // With output "raw" the response is written as JSON built by ToJson, otherwise as the
    // formatted text; a newline ends either form.
    std::string out = flag::GetFlag("output") == "raw" ? json::Write(server::update::ToJson(*response))
                                                       : server::update::FormatUpdateResponse(*response);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
};

ZU_DEFINE_COMMAND_FACTORY(UpdateCommand)

}  // namespace zu::command
