#pragma once
// The command line of zu-service: one table of subcommands (name, synopsis,
// options, function) from which dispatch, `--help` and each command's usage
// are derived.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace zu::service::cli {

struct OptionSpec {
  std::string name;         // without the leading "--"
  std::string placeholder;  // empty for a flag without value
  std::string help;
  bool required = false;
  bool repeatable = false;
};

// Parsed options: every value of each option, in order ("" for flags).
class Options {
 public:
  bool Has(const std::string& name) const { return values_.contains(name); }
  // The first value, or `fallback` when absent.
  std::string Get(const std::string& name, const std::string& fallback = "") const;
  const std::vector<std::string>& All(const std::string& name) const;
  // A whole number option within [min, max]; `fallback` when absent.
  Result<int64_t> GetInt(const std::string& name, int64_t fallback, int64_t min, int64_t max) const;
  void Add(const std::string& name, std::string value) { values_[name].push_back(std::move(value)); }

 private:
  std::map<std::string, std::vector<std::string>> values_;
};

struct Command {
  std::string name;
  std::string synopsis;
  std::string description;  // extra lines for `<command> --help`
  std::vector<OptionSpec> options;
  // Returns the exit status; errors are printed by the caller.
  std::function<Result<int>(const Options&)> run;
};

// Every subcommand, in the order `--help` lists them.
const std::vector<Command>& Commands();

// Parses `--name value` and `--name=value` against the command's options.
Result<Options> Parse(const Command& command, const std::vector<std::string>& args);

std::string Usage();                              // `zu-service --help`
std::string CommandHelp(const Command& command);  // `zu-service <command> --help`

int Main(int argc, char** argv);

}  // namespace zu::service::cli
