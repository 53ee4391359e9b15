/*
 * Main matches the first argument to a Commands() entry, Parse turns the remaining arguments into
 * Options against that entry's OptionSpec list, and the entry's run function receives them. Usage
 * and CommandHelp build their text from the same table. The exit status is 2 for usage errors, 1
 * when a command fails, 0 for help, and otherwise the command's own.
 */
#include "cli/cli.hpp"

#include <charconv>
#include <cstdio>

namespace zu::service::cli {

std::string Options::Get(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  // A flag is stored as one empty value, so Get returns "" for a flag that was given and the
  // fallback only for an option that is absent.
  return it == values_.end() || it->second.empty() ? fallback : it->second.front();
}

const std::vector<std::string>& Options::All(const std::string& name) const {
  static const std::vector<std::string> none;
  auto it = values_.find(name);
  return it == values_.end() ? none : it->second;
}

Result<int64_t> Options::GetInt(const std::string& name, int64_t fallback, int64_t min, int64_t max) const {
  // An absent option yields the fallback without the range check.
  if (!Has(name)) return fallback;
  std::string text = Get(name);
  int64_t value = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars must consume the whole text, so "12x", "+5", " 5" and "0x10" are refused, as is any
  // value outside [min, max]. With min 1 and max 100, a given "0" for --items fails with: --items
  // must be a whole number from 1 to 100, not "0".
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || value < min || value > max) {
    return Fail("--" + name + " must be a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                ", not \"" + text + "\"");
  }
  return value;
}

Result<Options> Parse(const Command& command, const std::vector<std::string>& args) {
  Options out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Every argument must begin an option, so a bare "--" or a positional word is refused.
    if (arg.rfind("--", 0) != 0 || arg.size() == 2) return Fail("unexpected argument \"" + arg + "\"");
    std::string name = arg.substr(2);
    std::optional<std::string> inline_value;
    // Only the first '=' splits, so --json={"a":"b=c"} keeps {"a":"b=c"} as its value.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const OptionSpec* spec = nullptr;
    for (const auto& o : command.options) {
      if (o.name == name) spec = &o;
    }
    if (spec == nullptr) return Fail("unknown option --" + name + " for " + command.name);
    if (out.Has(name) && !spec->repeatable) return Fail("--" + name + " given twice");
    if (spec->placeholder.empty()) {
      if (inline_value) return Fail("--" + name + " takes no value");
      out.Add(name, "");
      continue;
    }
    if (inline_value) {
      out.Add(name, *inline_value);
    } else if (i + 1 < args.size()) {
      // The next argument is taken as the value whatever it looks like. In --name --desc x, the
      // name becomes "--desc" and x is then refused as unexpected.
      out.Add(name, args[++i]);
    } else {
      return Fail("--" + name + " needs a value " + spec->placeholder);
    }
  }
  for (const auto& o : command.options) {
    if (o.required && !out.Has(o.name)) return Fail("missing --" + o.name + " " + o.placeholder);
  }
  return out;
}

std::string Usage() {
  std::string out =
      "usage: zu-service <command> [options]\n"
      "\n"
      "The local stand-in for the Quillon service: serves the API over HTTP on\n"
      "loopback addresses and keeps its state in one SQLite file.\n"
      "\n"
      "Commands:\n";
  size_t width = 0;
  for (const auto& c : Commands()) width = std::max(width, c.name.size());
  for (const auto& c : Commands()) {
    // Names are padded to two spaces past the longest name. With a longest name of 14 characters,
    // "serve" is followed by 11 spaces.
    out += "  " + c.name + std::string(width - c.name.size() + 2, ' ') + c.synopsis + "\n";
  }
  out += "\nRun 'zu-service <command> --help' for the options of a command.\n";
  return out;
}

std::string CommandHelp(const Command& command) {
  std::string out = "usage: zu-service " + command.name;
  for (const auto& o : command.options) {
    std::string piece = "--" + o.name + (o.placeholder.empty() ? "" : " " + o.placeholder);
    if (o.repeatable) piece += " ...";
    // For serve this gives "usage: zu-service serve --listen HOST:PORT ... --db FILE [--cert FILE]
    // [--key FILE]".
    out += o.required ? " " + piece : " [" + piece + "]";
  }
  out += "\n\n" + command.synopsis + "\n";
  if (!command.description.empty()) out += "\n" + command.description + "\n";
  if (!command.options.empty()) {
    out += "\nOptions:\n";
    size_t width = 0;
    for (const auto& o : command.options) {
      width = std::max(width, o.name.size() + (o.placeholder.empty() ? 0 : o.placeholder.size() + 1));
    }
    for (const auto& o : command.options) {
      std::string left = "--" + o.name + (o.placeholder.empty() ? "" : " " + o.placeholder);
      // The help column starts four spaces past the widest "name placeholder". For serve the
      // widest is "listen HOST:PORT" at 16 characters, so "--db FILE" gets 11 spaces.
      out += "  " + left + std::string(width + 4 - left.size(), ' ') + o.help + "\n";
    }
  }
  return out;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(Usage().c_str(), stderr);
    return 2;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::fputs(Usage().c_str(), stdout);
    return 0;
  }
  for (const auto& command : Commands()) {
    if (command.name != args[0]) continue;
    std::vector<std::string> rest(args.begin() + 1, args.end());
    for (const auto& a : rest) {
      // A --help anywhere after the command is acted on before parsing, even where an option's
      // value would stand.
      if (a == "--help" || a == "-h") {
        std::fputs(CommandHelp(command).c_str(), stdout);
        return 0;
      }
    }
    auto options = Parse(command, rest);
    if (!options) {
      std::fprintf(stderr, "zu-service %s: %s\n", command.name.c_str(), options.error().Text().c_str());
      std::fputs(CommandHelp(command).c_str(), stderr);
      return 2;
    }
    auto status = command.run(*options);
    if (!status) {
      std::fprintf(stderr, "zu-service %s: %s\n", command.name.c_str(), status.error().Text().c_str());
      return 1;
    }
    std::fflush(stdout);
    return *status;
  }
  std::fprintf(stderr, "zu-service: unknown command \"%s\"\n\n%s", args[0].c_str(), Usage().c_str());
  return 2;
}

}  // namespace zu::service::cli
