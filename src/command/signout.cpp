// `zu signout`: ends the session at the service and deletes its session file.
#include <filesystem>
#include <system_error>
#include <vector>

#include "command/factories.hpp"
#include "server/action/signin.hpp"
#include "server/session/session.hpp"

namespace zu::command {

class SignoutCommand final : public CommandBase {
 public:
  using CommandBase::CommandBase;

  int Run(const std::vector<std::string>& /*args*/) override {
    auto current = server::session::Init(Log());
    if (!current) return ReturnError(current.error());
    // The file stays when the service did not end the session.
    if (auto st = server::action::Signout(Log(), current->session); !st) return ReturnError(st.error());
    auto path = server::session::FilePathForSessionFileEncryptionKey(current->key);
    if (!path) return ReturnError(path.error());
    std::error_code ec;
    if (!std::filesystem::remove(*path, ec) && ec) {
      return ReturnError(Error("Unable to delete session file " + path->string() + ": " + ec.message()));
    }
    return 0;
  }
};

ZU_DEFINE_COMMAND_FACTORY(SignoutCommand)

}  // namespace zu::command
