#pragma once
// The contract every command implements, the base they share, and CommandMeta,
// the one object through which every command reports its failure.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "log/log.hpp"

namespace zu::command {

class Command {
 public:
  virtual ~Command() = default;
  // The full help text: a usage line, a blank line and a description (a parent: one sentence).
  virtual std::string Help() const = 0;
  // Runs with the arguments that follow the command words, flags included, in
  // the order given. Returns the exit status: 0 for success.
  virtual int Run(const std::vector<std::string>& args) = 0;
  // The one-line summary shown in command lists.
  virtual std::string Synopsis() const = 0;
};

// Created once per run and shared by every command.
class CommandMeta {
 public:
  explicit CommandMeta(log::ZULogger& log) : Log(log) {}

  // Reports err: logs it, and unless the log goes to standard output, switches
  // the log to standard error and logs it there too. Returns the exit status:
  // a service error's code, else 1.
  int ReturnError(const Error& err);

  log::ZULogger& Log;
};

struct CommandSpec;
using CommandFactory = std::unique_ptr<Command> (*)(CommandMeta&, const CommandSpec&);

// One row of the registration table (registry.cpp).
struct CommandSpec {
  std::string_view name;  // one word, or two joined by one space
  CommandFactory make;
  std::string_view synopsis;
  std::string_view help;
  bool beta = false;  // registered only when ZU_ENABLE_BETA is "true"
};

// Base of every registered command: its name, synopsis and help come from its
// row of the table, so a command class only implements Run.
class CommandBase : public Command {
 public:
  CommandBase(CommandMeta& meta, const CommandSpec& spec) : meta_(meta), spec_(spec) {}

  std::string Help() const override { return std::string(spec_.help); }
  std::string Synopsis() const override { return std::string(spec_.synopsis); }

  // Every failure of Run ends here: `return ReturnError(err);`.
  int ReturnError(const Error& err) { return meta_.ReturnError(err); }

 protected:
  std::string_view Name() const { return spec_.name; }
  log::ZULogger& Log() const { return meta_.Log; }
  CommandMeta& Meta() const { return meta_; }

 private:
  CommandMeta& meta_;
  const CommandSpec& spec_;
};

// The error for a missing positional argument: "Missing argument: <user>".
Error MissingArgument(std::string_view placeholder);

}  // namespace zu::command

// Defines the factory that the registration table names for a command class.
// Put it after the class, in the class's own file, inside namespace zu::command.
#define ZU_DEFINE_COMMAND_FACTORY(Class)                                            \
  std::unique_ptr<Command> New##Class(CommandMeta& meta, const CommandSpec& spec) { \
    return std::make_unique<Class>(meta, spec);                                     \
  }
