#pragma once
// From the process arguments to the chosen command's Run: argument
// classification, the built-in help and version handling, the usage list and
// the help layout.
#include <cstdio>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "command/registry.hpp"

namespace zu::command {

// The registered names, for matching one- and two-word commands.
class NameIndex {
 public:
  explicit NameIndex(const CommandTable& table);
  explicit NameIndex(const std::vector<std::string>& names);

  bool Contains(std::string_view name) const { return names_.contains(name); }
  // How many leading elements of `words`, joined by single spaces, form the
  // longest registered name; 0 when not even the first one does.
  size_t LongestMatch(std::span<const std::string> words) const;

 private:
  std::set<std::string, std::less<>> names_;
  size_t longest_ = 0;
};

// What one pass over the arguments found.
struct ParsedArgs {
  bool help = false;
  bool version = false;
  std::vector<std::string> misplacedFlags;  // flags before the command words
  std::string command;                      // empty when no command word was found
  std::vector<std::string> commandArgs;     // everything after the command words
};

ParsedArgs ClassifyArgs(const std::vector<std::string>& args, const NameIndex& names);

// "usage: zu ..." and the one-word commands with their synopses.
std::string UsageList(const CommandTable& table);
// A registered command's help, followed by its subcommands if it has any, and the closing line break.
std::string CommandHelp(const CommandTable& table, const std::string& name);

// Runs the built-in texts or the matched command; usage, help and version texts go to `out`.
int Dispatch(const std::vector<std::string>& args, const CommandTable& table, std::FILE* out);

// The process exit status for a command's status: a failure whose status the
// system would truncate to 0 (256, 512, ...) becomes 1.
int ExitStatus(int status);

// Runs the program: logging, command table, dispatch. Returns the exit status.
int Main(int argc, char** argv);

}  // namespace zu::command
