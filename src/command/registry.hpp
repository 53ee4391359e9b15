#pragma once
// The command table of a run, built from the one registration table.
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "command/command.hpp"

namespace zu::command {

// Every registration, the beta commands included, in table order.
std::span<const CommandSpec> Registrations();

// Name to command object; std::less<> orders names by byte value.
using CommandTable = std::map<std::string, std::unique_ptr<Command>, std::less<>>;

// One command object per registered name; the beta commands only when `beta`.
CommandTable BuildTable(CommandMeta& meta, bool beta);

// Whether the environment variable ZU_ENABLE_BETA holds exactly "true".
bool BetaEnabled();

}  // namespace zu::command
