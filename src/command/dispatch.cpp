#include "command/dispatch.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "flag/flag.hpp"
#include "log/log.hpp"
#include "zu/build_settings.hpp"

namespace zu::command {
namespace {

constexpr std::string_view kProgramName = "zu";
constexpr std::string_view kMisplacedFlags =
    "Invalid flags before the subcommand. If these flags are for\n"
    "the subcommand, please put them after the subcommand.\n\n";

std::string trimmed(std::string_view s) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(space) - first + 1));
}

bool isHelpFlag(std::string_view a) { return a == "-h" || a == "-help" || a == "--help"; }
bool isVersionFlag(std::string_view a) { return a == "-v" || a == "-version" || a == "--version"; }

void write(std::FILE* out, std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); }

std::string padded(std::string_view s, size_t width) {
  std::string out(s);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

}  // namespace

NameIndex::NameIndex(const CommandTable& table) {
  for (const auto& [name, command] : table) {
    names_.insert(trimmed(name));
  }
  for (const auto& n : names_) longest_ = std::max(longest_, n.size());
}

NameIndex::NameIndex(const std::vector<std::string>& names) {
  for (const auto& name : names) names_.insert(trimmed(name));
  for (const auto& n : names_) longest_ = std::max(longest_, n.size());
}

// Names end where an element ends: a name that stopped inside an element would
// leave the rest of that element nowhere.
size_t NameIndex::LongestMatch(std::span<const std::string> words) const {
  size_t best = 0;
  std::string joined;
  for (size_t k = 0; k < words.size(); ++k) {
    if (k > 0) joined += ' ';
    joined += words[k];
    if (joined.size() > longest_) break;
    if (names_.contains(joined)) best = k + 1;
  }
  return best;
}

ParsedArgs ClassifyArgs(const std::vector<std::string>& args, const NameIndex& names) {
  ParsedArgs parsed;
  bool matched = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") break;
    if (isHelpFlag(a)) {
      parsed.help = true;
      continue;
    }
    if (matched) continue;
    if (isVersionFlag(a)) {
      parsed.version = true;
      continue;
    }
    if (a.empty()) continue;
    if (a.front() == '-') {
      parsed.misplacedFlags.push_back(a);
      continue;
    }
    matched = true;
    const size_t words = names.LongestMatch(std::span(args).subspan(i));
    if (words == 0) {
      parsed.command = a;
      parsed.commandArgs.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      continue;
    }
    std::string name = args[i];
    for (size_t k = 1; k < words; ++k) name += " " + args[i + k];
    parsed.command = std::move(name);
    parsed.commandArgs.assign(args.begin() + static_cast<std::ptrdiff_t>(i + words), args.end());
    i += words - 1;
  }
  return parsed;
}

std::string UsageList(const CommandTable& table) {
  std::vector<std::pair<std::string_view, const Command*>> listed;
  size_t width = 0;
  for (const auto& [name, command] : table) {
    if (name.find(' ') != std::string::npos) continue;
    listed.emplace_back(name, command.get());
    width = std::max(width, name.size());
  }
  std::string out = "usage: ";
  out += kProgramName;
  out += " [--version] [--help] <command> [<args>]\n\nAvailable commands are:\n";
  for (const auto& [name, command] : listed) {
    out += "    " + padded(name, width) + "    " + command->Synopsis() + "\n";
  }
  return out;
}

std::string CommandHelp(const CommandTable& table, const std::string& name) {
  const auto found = table.find(name);
  if (found == table.end()) return {};
  std::string out = found->second->Help();

  // Subcommands: the names made of this name, a space and one more word. The
  // table is ordered by bytes, so they come out in byte order.
  const std::string prefix = name + " ";
  std::vector<std::pair<std::string_view, const Command*>> subs;
  size_t width = 0;
  for (auto it = table.upper_bound(name); it != table.end() && it->first.starts_with(prefix); ++it) {
    std::string_view word = std::string_view(it->first).substr(prefix.size());
    if (word.empty() || word.find(' ') != std::string_view::npos) continue;
    subs.emplace_back(word, it->second.get());
    width = std::max(width, word.size());
  }
  if (!subs.empty()) {
    out += "\n\nSubcommands:\n";
    for (const auto& [word, command] : subs) out += "\n    " + padded(word, width) + "    " + command->Synopsis();
    out += "\n";
  }
  out += "\n";
  return out;
}

int Dispatch(const std::vector<std::string>& args, const CommandTable& table, std::FILE* out) {
  const ParsedArgs parsed = ClassifyArgs(args, NameIndex(table));
  if (parsed.version) {
    write(out, std::string(settings::kVersion) + "\n");
    return 1;
  }
  const auto command = table.find(parsed.command);
  if (parsed.command.empty() || command == table.end()) {
    write(out, UsageList(table) + "\n");
    return 1;
  }
  if (parsed.help) {
    write(out, CommandHelp(table, parsed.command));
    return 1;
  }
  if (!parsed.misplacedFlags.empty()) {
    write(out, std::string(kMisplacedFlags) + CommandHelp(table, parsed.command));
    return 1;
  }
  return command->second->Run(parsed.commandArgs);
}

int ExitStatus(int status) { return (status != 0 && (status & 0xff) == 0) ? 1 : status; }

int Main(int argc, char** argv) {
  std::vector<std::string> processArgs;
  processArgs.reserve(static_cast<size_t>(std::max(argc, 0)));
  for (int i = 0; i < argc; ++i) processArgs.emplace_back(argv[i] ? argv[i] : "");
  flag::SetProcessArgs(processArgs);

  auto logger = log::StartLogging();
  if (!logger) {
    write(stderr, log::FatalLine(logger.error()));
    return 1;
  }
  CommandMeta meta(*logger);
  const CommandTable table = BuildTable(meta, BetaEnabled());

  std::vector<std::string> args;
  if (!processArgs.empty()) args.assign(processArgs.begin() + 1, processArgs.end());
  int status = Dispatch(args, table, stdout);
  // A result that never reached standard output (a full disk, say) is no success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int err = errno;
    if (status == 0) status = meta.ReturnError(Error(std::string("write to standard output: ") + std::strerror(err)));
  }
  return ExitStatus(status);
}

}  // namespace zu::command
