// Writes zu's man pages and its bash, zsh and fish completion from the same
// command table the program dispatches with, so a page or a completion can
// never drift from `zu <command> --help`. Run by the build:
//
//   zu_docs <complete.awk> <output directory>
//
// writes <dir>/man/man1/zu.1 and zu-<words>.1 for every command, and
// <dir>/completion/zu.bash, _zu (zsh) and zu.fish.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "command/dispatch.hpp"
#include "command/registry.hpp"
#include "log/log.hpp"
#include "zu/build_settings.hpp"

namespace {

namespace fs = std::filesystem;
using zu::command::CommandSpec;
using zu::command::CommandTable;

// Flags a command reads that its help text does not show.
const std::map<std::string_view, std::string_view> kUnlistedFlags = {
    {"edit group", "--addpermissions="},
    {"get user", "--me"},
    {"signin", "--shorthand="},
    {"update", "--beta= --output="},
};
// Flags every command reads: the session and the log settings.
constexpr std::string_view kCommonFlags = "--help --account= --session= --log-level= --log-output= --log-file=";

// Splits text at newlines with getline, so a final newline adds no empty element and empty text
// gives an empty vector: "a\nb\n" gives {"a", "b"}.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in{std::string(text)};
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// True for an empty line or one made only of spaces and tabs; paragraphs of the help text are
// separated by such lines.
bool blank(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// Drops trailing spaces, tabs and newlines; text made only of them yields an empty string, which
// lines() then turns into no lines at all.
std::string trimEnd(std::string_view s) {
  const auto end = s.find_last_not_of(" \t\n");
  return end == std::string_view::npos ? std::string() : std::string(s.substr(0, end + 1));
}

// One line of text as roff prints it: backslashes and hyphens escaped (so
// flags copy as typed), and a leading period or quote kept from being read as
// a request.
std::string roff(std::string_view line) {
  std::string out;
  // \& is a zero-width character, so the output line no longer begins with the control character
  // roff looks for.
  if (line.starts_with('.') || line.starts_with('\'')) out = "\\&";
  for (char c : line) {
    if (c == '\\') {
      // \e prints the escape character, a backslash, instead of starting an escape sequence.
      out += "\\e";
    } else if (c == '-') {
      // \- is the ASCII minus: --vault= becomes \-\-vault=, which renders as two plain hyphens
      // rather than typographic dashes.
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

// Text printed exactly as given, line by line.
std::string verbatim(const std::vector<std::string>& text) {
  // The .nf/.fi pair turns filling off so lines break exactly as in the help. A blank line becomes
  // a lone \& so it stays one empty output line; every other line loses its trailing whitespace
  // and is escaped.
  std::string out = ".nf\n";
  for (const auto& line : text) out += blank(line) ? std::string("\\&\n") : roff(trimEnd(line)) + "\n";
  return out + ".fi\n";
}

// Spaces become dashes and a dash joins the result to "zu": for "get item" the loop builds
// "zuget-item" and the insert at 2 makes "zu-get-item"; an empty command gives plain "zu".
std::string pageName(std::string_view command) {
  std::string out = "zu";
  for (char c : command) out += c == ' ' ? '-' : c;
  if (!command.empty()) out.insert(2, "-");
  return out;
}

std::string upper(std::string s) {
  // The cast to unsigned char keeps std::toupper defined for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The .TH line gives the title in capitals, section 1, an empty date, "zu" with the build's
// version as the source, and the manual name; .nh turns hyphenation off, and NAME holds "page \-
// summary" on one line.
std::string header(const std::string& page, std::string_view summary) {
  return ".TH " + roff(upper(page)) + " 1 \"\" \"zu " + zu::settings::kVersion + "\" \"zu manual\"\n.nh\n.SH NAME\n" +
         roff(page) + " \\- " + roff(summary) + "\n";
}

// Each page becomes ".BR name (1)" on its own line with a comma after every entry but the last:
// {"zu", "zu-get"} gives ".BR zu (1)," then ".BR zu-get (1)". An empty list leaves just the
// heading.
std::string seeAlso(const std::vector<std::string>& pages) {
  std::string out = ".SH SEE ALSO\n";
  for (size_t i = 0; i < pages.size(); ++i)
    out += ".BR " + roff(pages[i]) + " (1)" + (i + 1 < pages.size() ? ",\n" : "\n");
  return out;
}

// Appended to the page of every command whose spec is marked beta.
std::string betaNote() {
  return ".PP\nThis command is registered only when the environment variable\n.B ZU_ENABLE_BETA\nholds "
         "\"true\".\n";
}

// A command's page: its help, the usage paragraph as the synopsis.
std::string commandPage(const CommandSpec& spec, const CommandTable& table) {
  const std::string name(spec.name);
  // The help comes from the table passed in, so a beta command's page shows the help as printed
  // when beta commands are registered.
  std::vector<std::string> help = lines(trimEnd(zu::command::CommandHelp(table, name)));
  std::vector<std::string> synopsis;
  constexpr std::string_view kUsage = "usage: ";
  // Accepts "usage: " in any letter case, since only the help's character is lowered before
  // comparing; the first line must also hold something after it.
  if (!help.empty() && help[0].size() > kUsage.size() &&
      std::equal(kUsage.begin(), kUsage.end(), help[0].begin(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    size_t i = 0;
    // The synopsis is the first paragraph. For "Usage: zu get item <item>" followed by seven
    // spaces and "[--vault=<vault>]", both lines lose seven characters and become "zu get item
    // <item>" and "[--vault=<vault>]"; lines indented otherwise are kept whole.
    for (; i < help.size() && !blank(help[i]); ++i) {
      std::string_view line = help[i];
      // The usage line's continuations are aligned under its first word.
      if (i == 0 || line.starts_with(std::string(kUsage.size(), ' '))) line.remove_prefix(kUsage.size());
      synopsis.emplace_back(line);
    }
    while (i < help.size() && blank(help[i])) ++i;
    // Erasing the first i lines leaves only the description; help that held nothing but the usage
    // leaves DESCRIPTION with just .nf and .fi.
    help.erase(help.begin(), help.begin() + static_cast<std::ptrdiff_t>(i));
  } else {
    // Help without a usage line gets a generic synopsis, "zu get <command> [<args>]" for "get",
    // and keeps all its lines as the description.
    synopsis.push_back("zu " + name + " <command> [<args>]");
  }

  std::string page = header(pageName(name), spec.synopsis);
  page += ".SH SYNOPSIS\n" + verbatim(synopsis);
  page += ".SH DESCRIPTION\n" + verbatim(help);
  if (spec.beta) page += betaNote();

  // Related pages: the main page, the page of the first word for a multi-word command, and every
  // registered command below this one. For "get" that is zu plus each "get ..." page; for "get
  // item" it is zu, zu-get and any "get item ..." page.
  std::vector<std::string> related = {"zu"};
  const auto space = name.find(' ');
  if (space != std::string::npos) related.push_back(pageName(name.substr(0, space)));
  // Registrations() holds the beta commands too, so they are linked from the pages above them
  // whichever table the help came from.
  for (const auto& other : zu::command::Registrations()) {
    if (other.name.starts_with(name + " ")) related.push_back(pageName(other.name));
  }
  return page + seeAlso(related);
}

// A tagged paragraph: the term on its own line and the text indented under it. Neither is escaped
// here, so callers pass roff that is already escaped.
std::string definition(std::string_view term, std::string_view text) {
  return ".TP\n" + std::string(term) + "\n" + std::string(text) + "\n";
}

std::string mainPage(const CommandTable& table) {
  std::string page = header("zu", "command-line client of the Quillon password manager");
  page += ".SH SYNOPSIS\n.B zu\n[\\-\\-version] [\\-\\-help] <command> [<args>]\n";
  page +=
      ".SH DESCRIPTION\n"
      ".B zu\n"
      "signs in to a Quillon account and reads and changes what the account holds: items, one\\-time\n"
      "passwords, documents and, for team administrators, users, groups, vaults, vault access and the\n"
      "activity log. Everything is end\\-to\\-end encrypted: keys are derived and items decrypted on this\n"
      "machine. One run performs one command; results are printed on standard output, mostly as compact\n"
      "JSON, and errors on standard error.\n"
      ".PP\n"
      "Without a command,\n"
      ".B zu\n"
      "prints the list of commands:\n"
      ".PP\n";
  // The command list is taken from the table built without beta commands.
  page += verbatim(lines(trimEnd(zu::command::UsageList(table))));
  page +=
      ".PP\n"
      ".B zu\n"
      ".I command\n"
      ".B \\-\\-help\n"
      "prints a command's help, which is also its page.\n";

  page += ".SH COMMANDS\n";
  // Pointers avoid copying the specs; sorting by (beta, name) lists the regular commands
  // alphabetically first, then the beta ones alphabetically.
  std::vector<const CommandSpec*> specs;
  for (const auto& spec : zu::command::Registrations()) specs.push_back(&spec);
  std::stable_sort(specs.begin(), specs.end(), [](const CommandSpec* a, const CommandSpec* b) {
    return std::pair(a->beta, a->name) < std::pair(b->beta, b->name);
  });
  // Each entry gives the command in bold, its one-line synopsis and a reference to its own page;
  // beta entries add the condition under which they exist.
  for (const CommandSpec* spec : specs) {
    std::string text = roff(spec->synopsis) + "\nSee\n.BR " + roff(pageName(spec->name)) + " (1).";
    if (spec->beta) text += "\nOnly when\n.B ZU_ENABLE_BETA\nis \"true\".";
    page += definition(".B zu " + roff(spec->name), text);
  }

  page +=
      ".SH FLAGS\n"
      "Flags are written after the command words as\n"
      ".BI \\-\\- name = value\n"
      "(one or more leading dashes); a value must follow an equals sign, names ignore letter case, and\n"
      "when a flag is repeated the first one counts. An argument that begins with a dash is always taken\n"
      "for a flag. These flags work with every command:\n";
  page += definition(".BR \\-\\-help \", \" \\-h", "Print the command's help instead of running it.");
  page += definition(".BR \\-\\-version \", \" \\-v", "Print the version.");
  page += definition(".BI \\-\\-account= shorthand",
                     "Use the session of the signed\\-in account with this shorthand (see\n.BR ZU_SESSION_ ).");
  page +=
      definition(".BI \\-\\-session= token", "Use this session token. A token piped on standard input comes first.");
  page += definition(".BI \\-\\-log\\-level= n",
                     "Log up to level\n.IR n :\n1 errors (the default), 2 warnings, 3 information; 0 logs nothing.");
  page += definition(".BI \\-\\-log\\-output= n",
                     "Log to standard output (1) or to the log file (2). By default only "
                     "a failing command's error is printed, on standard error.");
  page += definition(".BI \\-\\-log\\-file= path", "The log file for\n.BR \\-\\-log\\-output=2 .");

  page += ".SH ENVIRONMENT\n";
  page += definition(".BI ZU_SESSION_ shorthand",
                     "The session token of the account with this shorthand, as printed by\n.BR \"zu signin\" .\n"
                     "Without a piped token or\n.BR \\-\\-session ,\n"
                     "commands use the variable of the account named by\n.B \\-\\-account\n"
                     "or else of the account signed in to most recently.");
  // Collected in registration order, each written as \fBzu name\fR so the bold ends before the
  // separating comma.
  std::string beta;
  for (const auto& spec : zu::command::Registrations()) {
    if (spec.beta) beta += (beta.empty() ? "" : ", ") + std::string("\\fBzu ") + roff(spec.name) + "\\fR";
  }
  page += definition(".B ZU_ENABLE_BETA", "When \"true\", the beta commands are registered too: " + beta + ".");
  page += definition(".B ZU_LOG_UNSAFE_DEV",
                     "When it holds the developer phrase this build was made with, the log level becomes 4 "
                     "(developer\ndiagnostics, which may include sensitive data).");
  page += definition(".B ZU_SIGNIN_DOMAIN", std::string("The domain added to a sign\\-in address given as a bare name "
                                                        "(default\n") +
                                                roff(zu::settings::kDefaultSigninDomain) + ").");
  page += definition(".B ZU_UPDATE_URL",
                     std::string("Scheme and host of the update service that\n.B zu update\nasks (default\n") +
                         roff(zu::settings::kUpdateService) + ").");
  page += definition(".B HOME",
                     "The per\\-user directory is\n.IR $HOME/.zu ;\n"
                     "without HOME it is\n.I .zu\nin the working directory.");
  page += definition(".B TMPDIR", "Where the session folder is made (default\n.IR /tmp ).");
  page += definition(".BR https_proxy \", \" HTTPS_PROXY",
                     "The proxy for https addresses, as\n.IR http://[user[:password]@]host[:port]\n"
                     "(port 1080 when none is given). The connection to the service is tunnelled through it, "
                     "and the service's\ncertificate is still checked.");
  page += definition(".B http_proxy", "The proxy for http addresses (the upper\\-case name is not read).");
  page += definition(".BR all_proxy \", \" ALL_PROXY", "The proxy for either, where the variables above are not set.");
  page += definition(".BR no_proxy \", \" NO_PROXY",
                     "Hosts reached without a proxy, separated by commas: each names a host and every name under "
                     "it, or the\naddresses of a range written address/bits;\n.B *\nnames all.");
  page += definition(".BR SSL_CERT_FILE \", \" SSL_CERT_DIR",
                     "The trusted certificates (a PEM file; directories of hashed names, separated by colons) in "
                     "place of\nthe system's.");

  page +=
      ".SH FILES\n"
      "The per\\-user directory is created with permissions 0700 and its files with 0600.\n";
  page += definition(".I ~/.zu/config",
                     "The configuration file: the accounts signed in to on this device (shorthand, sign\\-in "
                     "address,\ne\\-mail address, secret key, user UUID) and the latest one, as JSON.");
  page += definition(".I ~/.zu/.device", "This device's permanent identifier, 16 random bytes.");
  page += definition(".I ~/.zu/.signin_hints",
                     "Per user UUID, the algorithm, iteration count and salt of the master unlock key's "
                     "derivation as the\nlast sign\\-in found them, so that the next one can start deriving "
                     "early. None of it is\nsecret; a missing or outdated entry only makes a sign\\-in slower.");
  page += definition(".I ~/.zu/zu.log", "The default log file.");
  page += definition(".IR $TMPDIR/ uid .com.corvanta.zu/",
                     "The session folder: one encrypted file per session, named after its token's key hash; files "
                     "unused\nfor 30 minutes are deleted by the next command.");

  page +=
      ".SH EXIT STATUS\n"
      "0 when the command succeeded; 1 when it failed and for help, the version, misplaced flags and unknown\n"
      "commands; for an error the service answered, its HTTP status (for example 401 or 404).\n";

  page +=
      ".SH EXAMPLES\n"
      "Sign in (the master password is asked for) and keep the session in this shell:\n"
      ".PP\n.nf\n"
      "$ eval $(zu signin example.quillon.com alex.morgan@example.com A3\\-XXXXXX\\-XXXXXX\\-XXXXX\\-XXXXX\\-XXXXX"
      "\\-XXXXX)\n"
      ".fi\n.PP\n"
      "Later sign\\-ins need only the shorthand:\n"
      ".PP\n.nf\n"
      "$ eval $(zu signin example)\n"
      ".fi\n.PP\n"
      "Read items, get one's one\\-time password, download a document, sign out:\n"
      ".PP\n.nf\n"
      "$ zu list items \\-\\-vault=Private\n"
      "$ zu get item example.com\n"
      "$ zu get totp GitHub\n"
      "$ zu get document \"Tax return\" > return.pdf\n"
      "$ zu signout\n"
      ".fi\n";

  // SEE ALSO lists every command page in the same order as COMMANDS.
  std::vector<std::string> pages;
  for (const CommandSpec* spec : specs) pages.push_back(pageName(spec->name));
  return page + seeAlso(pages);
}

// Flags as the help text shows them ("--vault=", "--include-trash"), then
// those it does not show; the common ones are left to the scripts.
std::string commandFlags(const CommandSpec& spec) {
  std::vector<std::string> flags;
  auto add = [&](const std::string& flag) {
    // Padding both sides with spaces makes the lookup match whole flags only: --log-file= counts
    // as common, while --log-file-x or --log would not.
    const bool common = (" " + std::string(kCommonFlags) + " ").find(" " + flag + " ") != std::string::npos;
    // Duplicates are dropped, so each flag appears once, in the order it was first seen.
    if (!common && std::find(flags.begin(), flags.end(), flag) == flags.end()) flags.push_back(flag);
  };
  // A flag: "--", a lower-case letter, then letters, digits and dashes, and
  // "=" when it takes a value; not inside a word. (Scanned by hand: std::regex
  // trips a false warning under the sanitizers.)
  const std::string_view help(spec.help);
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t taken = 0;  // the end of the last flag: the character before the next one is outside it
  // Every "--" in the help is tried; the next search starts one character later, so each position
  // inside a run such as "---" is looked at.
  for (size_t at = help.find("--"); at != std::string_view::npos; at = help.find("--", at + 1)) {
    if (at > 0) {
      char before = help[at - 1];
      // Skipped when the dashes continue a word, a number or a longer run of dashes ("a--b",
      // "x---y"), or begin exactly where the previous flag ended.
      if (at == taken || lower(before) || digit(before) || (before >= 'A' && before <= 'Z') || before == '-') continue;
    }
    size_t end = at + 2;
    // A flag name must begin with a lower-case letter, so "--" at the end, "-- " or "--Vault" is
    // not taken.
    if (end >= help.size() || !lower(help[end])) continue;
    while (end < help.size() && (lower(help[end]) || digit(help[end]) || help[end] == '-')) ++end;
    // A following = is kept: "[--vault=<vault>]" yields "--vault=" while "--include-trash." yields
    // "--include-trash"; taken then records where this flag ended.
    if (end < help.size() && help[end] == '=') ++end;
    add(std::string(help.substr(at, end - at)));
    taken = end;
  }
  // Flags from kUnlistedFlags are split at whitespace and pass through the same common and
  // duplicate checks, after those found in the help.
  if (auto extra = kUnlistedFlags.find(spec.name); extra != kUnlistedFlags.end()) {
    std::istringstream in{std::string(extra->second)};
    for (std::string flag; in >> flag;) add(flag);
  }
  std::string out;
  // One space-separated string, empty when a command has no flags of its own.
  for (const auto& flag : flags) out += (out.empty() ? "" : " ") + flag;
  return out;
}

// The shared completion program with the command data in front; comment
// lines are dropped.
std::string completionProgram(const std::string& awkSource) {
  // Each registration becomes a cmd call with its name, 1 or 0 for beta and its flags, all inside
  // an awk function named commands placed ahead of the shared source.
  std::string program = "function commands() {\n";
  for (const auto& spec : zu::command::Registrations()) {
    program +=
        "  cmd(\"" + std::string(spec.name) + "\", " + (spec.beta ? "1" : "0") + ", \"" + commandFlags(spec) + "\")\n";
  }
  program += "}\n";
  // Only blank lines and lines whose first non-blank character is # are dropped; a # later on a
  // line stays in place.
  for (const auto& line : lines(awkSource)) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    program += line + "\n";
  }
  return program;
}

// The program sits in single quotes, which main has checked it cannot contain. Awk gets the words
// after zu up to the cursor, then the partial current word, empty when the line ends in
// whitespace; a first result of @files switches to filename completion. Because bash ends the word
// at =, candidates lose everything up to the last = of the current word: for --vault=Pri,
// --vault=Private is offered as Private. A single candidate ending in = gets no trailing space, so
// its value can follow.
std::string bashScript(const std::string& program) {
  return "# bash completion for zu, generated from its command table.\n"
         "_zu() {\n"
         "  local program='" +
         program +
         "'\n"
         "  local line=${COMP_LINE:0:COMP_POINT} cur=\n"
         "  local -a words found\n"
         "  read -r -a words <<<\"$line\"\n"
         "  if [[ -n $line && $line != *[[:space:]] ]]; then\n"
         "    cur=${words[${#words[@]}-1]}\n"
         "    words=(\"${words[@]:0:${#words[@]}-1}\")\n"
         "  fi\n"
         "  mapfile -t found < <(awk \"$program\" \"${words[@]:1}\" \"$cur\" 2>/dev/null)\n"
         "  COMPREPLY=()\n"
         "  if [[ ${found[0]-} == @files ]]; then\n"
         "    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
         "    compopt -o filenames 2>/dev/null\n"
         "    return 0\n"
         "  fi\n"
         "  # Bash splits the word at \"=\": the part before it is already typed.\n"
         "  local typed= c\n"
         "  [[ $cur == *=* && $COMP_WORDBREAKS == *=* ]] && typed=${cur%\"${cur##*=}\"}\n"
         "  for c in \"${found[@]}\"; do COMPREPLY+=(\"${c#\"$typed\"}\"); done\n"
         "  [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null\n"
         "  return 0\n"
         "}\n"
         "complete -F _zu zu\n";
}

// In zsh, words[2,CURRENT-1] are the words after zu before the current one and PREFIX is the
// current word up to the cursor. Empty result lines are skipped; candidates ending in = are added
// with an empty suffix so no space follows, and the function returns 0 when either group added
// something.
std::string zshScript(const std::string& program) {
  return "#compdef zu\n"
         "# zsh completion for zu, generated from its command table.\n"
         "local program='" +
         program +
         "'\n"
         "local -a found eq plain\n"
         "local c ret=1\n"
         "found=(\"${(@f)$(awk \"$program\" \"${(@)words[2,CURRENT-1]}\" \"$PREFIX\" 2>/dev/null)}\")\n"
         "if [[ ${found[1]-} == @files ]]; then\n"
         "  _files\n"
         "  return\n"
         "fi\n"
         "for c in \"${found[@]}\"; do\n"
         "  [[ -z $c ]] && continue\n"
         "  if [[ $c == *= ]]; then eq+=(\"$c\"); else plain+=(\"$c\"); fi\n"
         "done\n"
         "(( ${#eq} )) && compadd -S '' -- \"${eq[@]}\" && ret=0\n"
         "(( ${#plain} )) && compadd -- \"${plain[@]}\" && ret=0\n"
         "return ret\n";
}

// Wraps text in fish single quotes, where only a backslash or a quote needs a backslash before it:
// it's becomes 'it\'s'.
std::string fishQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// commandline -opc gives the tokens before the cursor, of which the first, zu, is erased, and -ct
// gives the current token. Plain file completion is off through -f and is used only when the
// program answers @files; each remaining result line is printed as a candidate.
std::string fishScript(const std::string& program) {
  return "# fish completion for zu, generated from its command table.\n"
         "function __zu_complete\n"
         "    set -l words (commandline -opc)\n"
         "    set -e words[1]\n"
         "    set -l cur (commandline -ct)\n"
         "    set -l found (awk " +
         fishQuoted(program) +
         " $words \"$cur\" 2>/dev/null)\n"
         "    if test \"$found[1]\" = @files\n"
         "        __fish_complete_path \"$cur\"\n"
         "        return\n"
         "    end\n"
         "    printf '%s\\n' $found\n"
         "end\n"
         "complete -c zu -f -a '(__zu_complete)'\n";
}

// Written truncated and in binary mode, so line endings stay as generated. Checking the stream
// after close catches a failure to open, write or flush; the error is printed and false returned,
// leaving main to carry on with the other files.
bool writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::cerr << "zu_docs: cannot write " << path << "\n";
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 marks a wrong argument count; every other failure below exits with 1.
  if (argc != 3) {
    std::cerr << "usage: zu_docs <complete.awk> <output directory>\n";
    return 2;
  }
  std::ifstream awkFile(argv[1], std::ios::binary);
  std::stringstream awkSource;
  awkSource << awkFile.rdbuf();
  // A file that could not be opened already left awkFile failed in its constructor, and that state
  // is what is tested here.
  if (!awkFile) {
    std::cerr << "zu_docs: cannot read " << argv[1] << "\n";
    return 1;
  }
  const std::string program = completionProgram(awkSource.str());
  // bash and zsh take the program in single quotes.
  if (program.find('\'') != std::string::npos) {
    std::cerr << "zu_docs: the completion program must not contain a single quote\n";
    return 1;
  }

  // The help a user sees: the beta commands' parents list them only when
  // beta is on, so each page is made from the table its command runs in.
  zu::log::ZULogger logger = zu::log::NewLogger(nullptr, zu::log::LogFlags{});
  // Both tables come from one CommandMeta: the first without the beta commands, the second with
  // them.
  zu::command::CommandMeta meta(logger);
  const CommandTable table = zu::command::BuildTable(meta, false);
  const CommandTable betaTable = zu::command::BuildTable(meta, true);

  const fs::path out = argv[2];
  const fs::path man = out / "man" / "man1";
  const fs::path completion = out / "completion";
  std::error_code ec;
  // The man directory is emptied first so pages of commands no longer registered do not remain;
  // the completion files are simply overwritten.
  fs::remove_all(man, ec);
  fs::create_directories(man, ec);
  fs::create_directories(completion, ec);
  if (ec) {
    std::cerr << "zu_docs: cannot create " << out << ": " << ec.message() << "\n";
    return 1;
  }

  // writeFile is evaluated before && ok, so every file is still written after an earlier failure;
  // ok ends false if any write failed, giving exit status 1.
  bool ok = writeFile(man / "zu.1", mainPage(table));
  for (const auto& spec : zu::command::Registrations()) {
    // Each page goes to zu-<words>.1 and is built from the beta table only for beta commands.
    ok = writeFile(man / (pageName(spec.name) + ".1"), commandPage(spec, spec.beta ? betaTable : table)) && ok;
  }
  ok = writeFile(completion / "zu.bash", bashScript(program)) && ok;
  ok = writeFile(completion / "_zu", zshScript(program)) && ok;
  ok = writeFile(completion / "zu.fish", fishScript(program)) && ok;
  return ok ? 0 : 1;
}
