// The command line as a user meets it: usage, version, help, dispatch, the
// beta switch and the log flags, observed through the built binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run.hpp"
#include "zu/build_settings.hpp"

namespace zu::test {
namespace {

namespace fs = std::filesystem;

// Expected outputs, keyed by "<args>" or "beta <args>".
std::map<std::string, std::string> loadHelpTexts() {
  // The path climbs from the test-vector directory to the e2e directory that holds the help
  // fixture.
  std::ifstream in(fs::path(ZU_TEST_VECTORS) / ".." / "e2e" / "help_texts.txt", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string data = ss.str();
  std::map<std::string, std::string> records;
  // Each record starts at a line beginning "@@@"; the rest of that line, with one leading space
  // dropped, is the key, and the text runs up to the newline before the next marker. Because the
  // search is for "\n@@@", a marker on the file's first line is not found and anything before the
  // first marker is ignored. For example, "\n@@@ list --help\nUsage\n@@@\nX" gives "list --help"
  // mapped to "Usage\n" and "" mapped to "X".
  size_t pos = data.find("\n@@@");
  while (pos != std::string::npos) {
    const size_t markerStart = pos + 1;
    const size_t markerEnd = data.find('\n', markerStart);
    std::string key = data.substr(markerStart + 3, markerEnd - markerStart - 3);
    if (!key.empty() && key.front() == ' ') key.erase(0, 1);
    const size_t next = data.find("\n@@@", markerEnd);
    const size_t textEnd = next == std::string::npos ? data.size() : next + 1;
    records[key] = data.substr(markerEnd + 1, textEnd - markerEnd - 1);
    pos = next;
  }
  return records;
}

const std::map<std::string, std::string>& helpTexts() {
  // Loaded once per test process and shared by every test.
  static const auto texts = loadHelpTexts();
  return texts;
}

const std::string& expected(const std::string& key) {
  const auto& texts = helpTexts();
  const auto it = texts.find(key);
  if (it == texts.end()) {
    ADD_FAILURE() << "no expected text for " << key;
    // A static empty string, because the function returns a reference that must outlive the call.
    static const std::string none;
    return none;
  }
  return it->second;
}

std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  // Splits on any whitespace, so "beta create --help" becomes three arguments.
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

// Regular expression for the log time stamp: a four-digit group, then two-digit groups separated
// by '/', a space and ':'.
const std::string kStamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";
// Printed ahead of a command's help when flags come before the command words.
const std::string kMisplaced =
    "Invalid flags before the subcommand. If these flags are for\n"
    "the subcommand, please put them after the subcommand.\n\n";

// The one error line of a command that needs a session when there is none.
std::string notSignedInLine() {
  // Dots, brackets and parentheses are escaped because the line is used as a whole-string regular
  // expression.
  return "\\[LOG\\] " + kStamp +
         " \\(ERROR\\) You are not currently signed in\\. Please run `zu signin --help` for instructions\n";
}

// The whole text matches the POSIX extended regular expression.
auto FullyMatches(const std::string& pattern) { return ::testing::MatchesRegex(pattern); }

class CliTest : public TempHomeTest {};

TEST_F(CliTest, HelpFixtureCoversEveryCommand) {
  // 38 help pages, the two beta ones, `create` with beta on, and the usage list twice.
  EXPECT_EQ(helpTexts().size(), 43u);
}

TEST_F(CliTest, EveryHelpPageIsExact) {
  for (const auto& [key, text] : helpTexts()) {
    auto args = words(key);
    Env extra;
    // A key beginning with "beta" means the page is expected with ZU_ENABLE_BETA set to "true",
    // and the word is dropped before running.
    if (!args.empty() && args.front() == "beta") {
      extra["ZU_ENABLE_BETA"] = "true";
      args.erase(args.begin());
    }
    const auto r = RunZu(args, extra);
    EXPECT_EQ(r.out, text) << "zu " << key;
    EXPECT_EQ(r.err, "") << "zu " << key;
    // Help pages go to standard output and still exit with status 1.
    EXPECT_EQ(r.status, 1) << "zu " << key;
  }
}

TEST_F(CliTest, HelpFlagWorksBeforeAndAfterTheCommandWords) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--help", "get", "item"}, "get item --help"},
      {{"-h", "get", "item"}, "get item --help"},
      {{"get", "item", "-h"}, "get item --help"},
      {{"get", "item", "x", "--help", "y"}, "get item --help"},
      {{"-h", "list"}, "list --help"},
      {{"get", "-help", "item"}, "get --help"},  // a flag between the words ends the name
  };
  for (const auto& [args, help] : cases) {
    const auto r = RunZu(args);
    EXPECT_EQ(r.out, expected(help)) << joined(args);
    EXPECT_EQ(r.err, "") << joined(args);
    EXPECT_EQ(r.status, 1) << joined(args);
  }
}

TEST_F(CliTest, UsageListForNoOrUnknownCommand) {
  // Each case prints the usage list, stored under the empty key, with status 1.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--help"},
      {"-h"},
      {"getx"},
      {"getx", "item"},
      {"getx", "-v"},  // after the first word -v is no version request
      {"Get", "item"},
      {"--session", "abc", "list", "items"},  // the flag's value is taken for the command
      {"confirm", "user"},
      {"--", "get", "item"},
      {"", ""},
      {"get item x"},  // one word that is no name: "get item x"
  };
  for (const auto& args : cases) {
    const auto r = RunZu(args);
    EXPECT_EQ(r.out, expected("")) << joined(args);
    EXPECT_EQ(r.err, "") << joined(args);
    EXPECT_EQ(r.status, 1) << joined(args);
  }
}

TEST_F(CliTest, VersionWinsBeforeTheCommandOnly) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"-v"}, {"-version"}, {"-v", "get", "item"}, {"--version", "--help"}}) {
    const auto r = RunZu(args);
    // A version flag before any command word prints only the version, even ahead of a command or
    // --help, and exits with status 1.
    EXPECT_EQ(r.out, "0.4.1\n") << joined(args);
    EXPECT_EQ(r.err, "") << joined(args);
    EXPECT_EQ(r.status, 1) << joined(args);
  }
  // After the command words --version is one of the command's arguments.
  const auto r = RunZu({"get", "vault", "x", "--version"});
  EXPECT_EQ(r.out, "");
  // The command itself runs, and without a session it fails with the not-signed-in error.
  EXPECT_THAT(r.err, FullyMatches(notSignedInLine()));
  EXPECT_EQ(r.status, 1);
}

TEST_F(CliTest, ParentsPrintTheirSentenceWhateverTheArguments) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"get"}, "To get details about an object, use one of the `get` subcommands.\n"},
      {{"get", "items"}, "To get details about an object, use one of the `get` subcommands.\n"},
      {{"get", "", "item"}, "To get details about an object, use one of the `get` subcommands.\n"},
      {{"create", "user"}, "To create an object, use one of the `create` subcommands.\n"},
      {{"delete", "--vault=x"}, "To remove an object, use one of the `delete` subcommands.\n"},
      {{"edit"}, "To edit objects, use one of the `edit` subcommands.\n"},
      {{"list", "x", "y"}, "To list objects and events, use one of the `list` subcommands.\n"},
  };
  for (const auto& [args, sentence] : cases) {
    const auto r = RunZu(args);
    EXPECT_EQ(r.out, sentence) << joined(args);
    EXPECT_EQ(r.err, "") << joined(args);
    // Unlike help pages, a parent command's sentence exits with status 0, and extra arguments or
    // flags do not change it.
    EXPECT_EQ(r.status, 0) << joined(args);
  }
}

TEST_F(CliTest, FlagsBeforeTheCommandWordsPrintTheCommandsHelp) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--vault=x", "get", "item", "y"}, "get item --help"},
      {{"-", "get", "item"}, "get item --help"},
      {{"--log-level=3", "list"}, "list --help"},
  };
  for (const auto& [args, help] : cases) {
    const auto r = RunZu(args);
    // The misplaced-flags notice comes first on standard output, followed by the help of the
    // command named after the flags.
    EXPECT_EQ(r.out, kMisplaced + expected(help)) << joined(args);
    EXPECT_EQ(r.err, "") << joined(args);
    EXPECT_EQ(r.status, 1) << joined(args);
  }
}

TEST_F(CliTest, CommandFailureReportsThroughReturnError) {
  // Each case reaches a command's own code, which fails for lack of a session and reports on
  // standard error with status 1.
  const std::vector<std::vector<std::string>> cases = {
      {"get", "vault", "x", "--", "-h"},  // -h after "--" requests no help
      {"get", "vault", "--", "--version"},
      {"delete", "group", "g"},
      {"list", "vaults", "--vault=Private"},
  };
  for (const auto& args : cases) {
    const auto r = RunZu(args);
    EXPECT_EQ(r.out, "") << joined(args);
    EXPECT_THAT(r.err, FullyMatches(notSignedInLine())) << joined(args);
    EXPECT_EQ(r.status, 1) << joined(args);
  }
}

TEST_F(CliTest, BetaCommandsOnlyWithExactlyTrue) {
  const auto on = Env{{"ZU_ENABLE_BETA", "true"}};
  // With the variable exactly "true", both beta commands are dispatched and fail only for lack of
  // a session.
  for (const std::string name : {"create user", "confirm user"}) {
    const auto r = RunZu(words(name + " someone"), on);
    EXPECT_EQ(r.out, "") << name;
    EXPECT_THAT(r.err, FullyMatches(notSignedInLine())) << name;
    EXPECT_EQ(r.status, 1) << name;
  }
  // Any other value hides them, including different letter case, a trailing space or "1". Confirm
  // becomes an unknown command, create user falls back to the create parent's sentence with status
  // 0, and create --help shows the page stored under the non-beta key.
  for (const std::string value : {"TRUE", "1", "", "true ", "yes"}) {
    const auto off = Env{{"ZU_ENABLE_BETA", value}};
    auto confirm = RunZu({"confirm", "user", "x"}, off);
    EXPECT_EQ(confirm.out, expected("")) << value;
    EXPECT_EQ(confirm.status, 1) << value;
    auto create = RunZu({"create", "user", "x"}, off);
    EXPECT_EQ(create.out, "To create an object, use one of the `create` subcommands.\n") << value;
    EXPECT_EQ(create.status, 0) << value;
    auto help = RunZu({"create", "--help"}, off);
    EXPECT_EQ(help.out, expected("create --help")) << value;
  }
}

// The log flags, observed through the error of a command that is not built yet.
struct LogCase {
  // The flags are appended to "get vault x"; onStderr and onStdout say where the not-signed-in
  // line is expected, and both false means silence.
  std::vector<std::string> flags;
  Env env;
  bool onStderr;
  bool onStdout;
};

TEST_F(CliTest, LogLevelAndOutputDecideWhereTheErrorGoes) {
  const std::string phrase = settings::kUnsafeDevPhrase;
  // With no flag, or any level other than 0 or below (text included), the line goes to standard
  // error, and level 0 or a negative level silences it even with output 1. Flag names ignore
  // letter case and also work with a single leading dash. "--log-output=1" moves the line to
  // standard output, while 0, 7 or text keep it on standard error, and the two-level-flag case
  // gives silence. The built-in unsafe-dev phrase, exact with no trailing space, brings the line
  // back at level 0.
  const std::vector<LogCase> cases = {
      {{}, {}, true, false},
      {{"--log-level=1"}, {}, true, false},
      {{"--log-level=3"}, {}, true, false},
      {{"--log-level=5"}, {}, true, false},
      {{"--log-level=x"}, {}, true, false},
      {{"--log-level=0"}, {}, false, false},
      {{"--log-level=-1"}, {}, false, false},
      {{"--LOG-LEVEL=0"}, {}, false, false},
      {{"--log-level", "0"}, {}, true, false},  // no "=": empty value, level 1
      {{"--log-level=0", "--log-level=3"}, {}, false, false},
      {{"--log-output=1"}, {}, false, true},
      {{"-Log-Output=1"}, {}, false, true},
      {{"--log-output=1", "--log-level=0"}, {}, false, false},
      {{"--log-output=0"}, {}, true, false},
      {{"--log-output=7"}, {}, true, false},
      {{"--log-output=x"}, {}, true, false},
      {{"--log-level=0"}, {{"ZU_LOG_UNSAFE_DEV", phrase}}, true, false},
      {{"--log-level=0"}, {{"ZU_LOG_UNSAFE_DEV", phrase + " "}}, false, false},
      {{"--log-level=0"}, {{"ZU_LOG_UNSAFE_DEV", "1"}}, false, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"get", "vault", "x"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const auto r = RunZu(args, c.env);
    EXPECT_EQ(r.status, 1) << joined(args);
    // An empty pattern requires the stream to be completely empty.
    EXPECT_THAT(r.err, FullyMatches(c.onStderr ? notSignedInLine() : "")) << joined(args);
    EXPECT_THAT(r.out, FullyMatches(c.onStdout ? notSignedInLine() : "")) << joined(args);
  }
}

TEST_F(CliTest, FileOutputAppendsToTheLogFileAndStillShowsTheError) {
  // The log directory is created here because file output does not create it, as a later test
  // shows.
  fs::create_directory(home() / ".zu");
  const fs::path log = home() / ".zu" / "zu.log";
  for (int run = 1; run <= 2; ++run) {
    // The second run passes an empty --log-file= first, which leaves the default file in use, so
    // both runs append to the same zu.log.
    const auto r = RunZu({"get", "vault", "x", run == 1 ? "--log-output=2" : "--log-file=", "--log-output=2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, FullyMatches(notSignedInLine()));
  }
  std::ifstream in(log);
  std::stringstream content;
  content << in.rdbuf();
  // Two identical lines show that the second run appended rather than truncated, and the error
  // still reached standard error both times.
  EXPECT_THAT(content.str(), FullyMatches(notSignedInLine() + notSignedInLine()));
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  // The log file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CliTest, LogFileFlagChoosesTheFile) {
  const fs::path log = dir() / "elsewhere.log";
  // A command that fails before it looks for a session, which would create the directory.
  const auto r = RunZu({"edit", "group", "--log-output=2", "--log-file=" + log.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, FullyMatches("\\[LOG\\] " + kStamp + " \\(ERROR\\) Missing argument: group query\n"));
  // The file appears at the chosen path, and ~/.zu is never created.
  EXPECT_TRUE(fs::exists(log));
  EXPECT_FALSE(fs::exists(home() / ".zu"));
}

TEST_F(CliTest, WithoutHomeTheLogPathIsRelative) {
  fs::create_directory(dir() / ".zu");
  // An empty HOME makes the log path ".zu/zu.log", a relative path, and the test expects it inside
  // dir(), where that directory was made.
  const auto r = RunZu({"get", "vault", "x", "--log-output=2"}, {{"HOME", ""}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::exists(dir() / ".zu" / "zu.log"));
}

TEST_F(CliTest, UnopenableLogFileStopsTheRunAtStartUp) {
  const std::vector<std::vector<std::string>> cases = {
      {"get", "vault", "x", "--log-output=2"},
      {"get", "--log-output=2"},  // a parent would otherwise succeed
      {"--version", "--log-output=2"},
  };
  for (const auto& args : cases) {
    // Without ~/.zu the log file cannot be opened, and the run stops before doing anything else,
    // even for --version.
    const auto r = RunZu(args);
    EXPECT_EQ(r.status, 1) << joined(args);
    EXPECT_EQ(r.out, "") << joined(args);
    // The stamp and the system's reason, without the "[LOG] " prefix.
    EXPECT_THAT(
        r.err, FullyMatches(kStamp + " open " + (home() / ".zu" / "zu.log").string() + ": No such file or directory\n"))
        << joined(args);
  }
  EXPECT_FALSE(fs::exists(home() / ".zu"));  // the directory is not created here
}

TEST_F(CliTest, OutputThatCannotBeWrittenIsAFailure) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // sh redirects standard output to /dev/full and execs the binary, passed as $0, so writing the
  // get parent's sentence fails with ENOSPC and the run exits with status 1.
  const auto r = RunProgram("/bin/sh", {"-c", "exec \"$0\" get >/dev/full", ZU_BINARY}, env());
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err,
              FullyMatches("\\[LOG\\] " + kStamp + " \\(ERROR\\) write to standard output: No space left on device\n"));
}

TEST_F(CliTest, OddArgumentsNeverCrash) {
  const std::vector<std::vector<std::string>> cases = {
      {""},
      {"", "", ""},
      {"-"},
      {"--"},
      {"---"},
      {"--="},
      {"\xff"},
      {"get", "\xff\xfe"},
      {"get", "vault", "x", "--\xff\xfe=1"},
      {"get", "vault", "x", "--\xc3"},
      {"get", "vault", "x", "--\xe2\x84\xaa=\xc3"},  // KELVIN SIGN
      {"get", "vault", "x", "--\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91=1"},
      {"get", "vault", "x", "--log-level=\xef\xbc\x90"},  // FULLWIDTH DIGIT ZERO is no digit
      {"get", "vault", "x",
       "--log-\xc4\xb0"
       "evel=0"},  // U+0130 does not fold to i
      {"get", "vault", "x", std::string(100000, '-')},
      {"get", "vault", "x", "--log-output=" + std::string(1000, '9')},
      {"get", "vault", "x", "--log-level=-99999999999999999999"},
  };
  for (const auto& args : cases) {
    const auto r = RunZu(args);
    // Any status other than 0 or 1 is treated as a crash.
    EXPECT_TRUE(r.status == 0 || r.status == 1) << joined(args) << " exited with " << r.status;
  }
  // Unicode simple case folding only: neither of the last two odd names selects a log setting.
  EXPECT_THAT(RunZu({"get", "vault", "x",
                     "--log-\xc4\xb0"
                     "evel=0"})
                  .err,
              FullyMatches(notSignedInLine()));
}

}  // namespace
}  // namespace zu::test
