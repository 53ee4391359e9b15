#include "command/command.hpp"

namespace zu::command {

int CommandMeta::ReturnError(const Error& err) {
  Log.LogErr(err);
  if (Log.Flags.Output != 1) {
    Log.SetDestinationToStderr();
    Log.LogErr(err);
  }
  // A failure must never look like success, so a service error that carries
  // code 0 still ends the run with status 1.
  if (err.IsZuError() && err.Code() != 0) return err.Code();
  return 1;
}

Error MissingArgument(std::string_view placeholder) { return Error("Missing argument: " + std::string(placeholder)); }

}  // namespace zu::command
