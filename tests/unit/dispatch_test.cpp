/*
 * Checks how the command layer turns raw arguments into an action. ClassifyArgs splits the
 * arguments into a command name, that command's arguments, help and version requests, and flags
 * given before the command. It uses a NameIndex of registered names to take the longest name that
 * ends on an element boundary. Dispatch then picks, in a fixed order, between printing the
 * version, the usage list from UsageList, a command's help from CommandHelp, a notice about
 * misplaced flags, or running the command and returning its status. Further tests cover the beta
 * gate of BuildTable, where ReturnError writes its error line, and ExitStatus.
 */
#include "command/dispatch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command/command.hpp"
#include "command/registry.hpp"
#include "log/log.hpp"

namespace zu::command {
namespace {

// Keeps every non-beta name and adds beta names only when beta is set, which is why the "create
// user" and "confirm user" rows classify differently under the two settings.
std::vector<std::string> registeredNames(bool beta) {
  std::vector<std::string> names;
  for (const auto& spec : Registrations()) {
    if (!spec.beta || beta) names.emplace_back(spec.name);
  }
  return names;
}

// One classification row: the input and beta switch, then the expected result; the defaulted
// trailing members let most rows stop after commandArgs.
struct ClassifyCase {
  std::vector<std::string> args;
  bool beta;
  std::string command;
  std::vector<std::string> commandArgs;
  bool help = false;
  bool version = false;
  std::vector<std::string> misplaced = {};
};

TEST(ClassifyArgs, MatchesOneAndTwoWordCommands) {
  // Rules the rows pin down: the first positional element becomes the command even when
  // unregistered, and a registered name extends it only if it ends at an element boundary. Leading
  // empty elements are skipped, but an empty element or a flag between words ends the name. Before
  // the command, -h/--help and -v/-version set the flags, "--" stops classification with no
  // command, and any other dash element is recorded as misplaced without taking the next element
  // as its value. After the command, -h sets help yet stays in the arguments, -v and --version are
  // plain arguments, and nothing after "--" counts as help.
  const ClassifyCase cases[] = {
      {{}, false, "", {}},
      {{"--help"}, false, "", {}, true},
      {{"-v"}, false, "", {}, false, true},
      {{"get", "item", "Foo", "--vault=Private"}, false, "get item", {"Foo", "--vault=Private"}},
      {{"get", "items"}, false, "get", {"items"}},
      {{"get"}, false, "get", {}},
      {{"list"}, false, "list", {}},
      {{"getx", "item"}, false, "getx", {"item"}},
      {{"get", "", "item"}, false, "get", {"", "item"}},
      {{"", "get", "item"}, false, "get item", {}},
      {{"get", "--vault=x", "item"}, false, "get", {"--vault=x", "item"}},
      {{"create", "user", "a"}, false, "create", {"user", "a"}},
      {{"create", "user", "a"}, true, "create user", {"a"}},
      {{"confirm", "user", "a"}, false, "confirm", {"user", "a"}},
      {{"confirm", "user", "a"}, true, "confirm user", {"a"}},
      {{"get item", "x"}, false, "get item", {"x"}},  // one element holding both words
      {{"get", "item x"}, false, "get", {"item x"}},  // a name never ends inside an element
      {{"-h", "get", "item"}, false, "get item", {}, true},
      {{"get", "item", "-h"}, false, "get item", {"-h"}, true},
      {{"get", "item", "x", "--version"}, false, "get item", {"x", "--version"}},
      {{"-version", "get"}, false, "get", {}, false, true},
      {{"get", "item", "x", "--", "-h"}, false, "get item", {"x", "--", "-h"}},
      {{"--", "get", "item"}, false, "", {}},
      {{"--", "-h"}, false, "", {}},
      {{"-H", "get"}, false, "get", {}, false, false, {"-H"}},  // only lower-case help forms
      {{"--vault=x", "get", "item", "y"}, false, "get item", {"y"}, false, false, {"--vault=x"}},
      {{"--session", "abc", "list", "items"}, false, "abc", {"list", "items"}, false, false, {"--session"}},
      {{"-", "-v", "--x", "get"}, false, "get", {}, false, true, {"-", "--x"}},
      {{"get", "-v"}, false, "get", {"-v"}},
  };
  // Each row gets its own NameIndex, built from the names visible under that row's beta setting,
  // and a label naming the row in any failure.
  for (const auto& c : cases) {
    const ParsedArgs p = ClassifyArgs(c.args, NameIndex(registeredNames(c.beta)));
    const std::string label = ::testing::PrintToString(c.args) + (c.beta ? " (beta)" : "");
    EXPECT_EQ(p.command, c.command) << label;
    EXPECT_EQ(p.commandArgs, c.commandArgs) << label;
    EXPECT_EQ(p.help, c.help) << label;
    EXPECT_EQ(p.version, c.version) << label;
    EXPECT_EQ(p.misplacedFlags, c.misplaced) << label;
  }
}

// LongestMatch returns how many leading elements the longest registered name covers. With
// {"a","bx"} only "a" fits, giving 1, because "a b" would need the whole element "b". With no
// elements, or a first element that starts no name, it returns 0.
TEST(NameIndex, LongestMatchAtElementBoundaries) {
  const NameIndex index(std::vector<std::string>{"a", "a b", " c d ", "a b c"});
  const std::vector<std::string> abc = {"a", "b", "c"}, abx = {"a", "bx"}, cd = {"c", "d"}, x = {"x"};
  EXPECT_EQ(index.LongestMatch(abc), 3u);
  EXPECT_EQ(index.LongestMatch(abx), 1u);
  EXPECT_EQ(index.LongestMatch(cd), 2u);  // names are trimmed
  EXPECT_EQ(index.LongestMatch(x), 0u);
  EXPECT_EQ(index.LongestMatch({}), 0u);
}

// A command with fixed texts that records its runs.
class FakeCommand : public Command {
 public:
  // Run returns the fixed status given here, 0 unless set, so Dispatch's return value can be
  // checked against it ("x long" returns 7).
  FakeCommand(std::string help, std::string synopsis, int status = 0)
      : help_(std::move(help)), synopsis_(std::move(synopsis)), status_(status) {}
  std::string Help() const override { return help_; }
  std::string Synopsis() const override { return synopsis_; }
  int Run(const std::vector<std::string>& args) override {
    runs.push_back(args);
    return status_;
  }
  // One entry per Run call, holding the arguments it got, so a test can tell whether a command
  // ran, how often and with what.
  std::vector<std::vector<std::string>> runs;

 private:
  std::string help_, synopsis_;
  int status_;
};

// "xy" shares the first letter of "x" but has no space after it, so it is no subcommand of "x".
// Only "B", "x" and "xy" are single words.
CommandTable fakeTable() {
  CommandTable t;
  t.emplace("x", std::make_unique<FakeCommand>("X help.", "X things."));
  t.emplace("x a", std::make_unique<FakeCommand>("usage: zu x a\n\nDoes a.", "A."));
  t.emplace("x long", std::make_unique<FakeCommand>("usage: zu x long", "Long one.", 7));
  t.emplace("x a b", std::make_unique<FakeCommand>("three words", "B."));  // a subcommand of "x a", not of "x"
  t.emplace("xy", std::make_unique<FakeCommand>("XY help.", "XY."));
  t.emplace("lonely pair", std::make_unique<FakeCommand>("pair help", "Pair."));  // no parent
  t.emplace("B", std::make_unique<FakeCommand>("b help", "Upper case sorts first."));
  return t;
}

// Flushes and rewinds first, since the stream was just written and its position is at the end. It
// then reads the whole stream in 4096-byte chunks until fread returns 0.
std::string captured(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  return out;
}

// Only one-word names appear, in byte order, so "B" precedes "x". Each name is padded to the
// longest one plus four spaces: "xy" is 2 bytes, so "B" gets five spaces and "xy" four.
TEST(HelpLayout, UsageListsOneWordNamesPaddedInByteOrder) {
  EXPECT_EQ(UsageList(fakeTable()),
            "usage: zu [--version] [--help] <command> [<args>]\n"
            "\n"
            "Available commands are:\n"
            "    B     Upper case sorts first.\n"
            "    x     X things.\n"
            "    xy    XY.\n");
}

// Lists only direct children, named by their last word and padded like the usage list. Under "x"
// the longest child is "long", so "a" gets seven spaces. "x a b" appears under "x a" as "b", and
// "xy" never appears under "x". A command without children prints its help and one line break.
TEST(HelpLayout, CommandHelpListsDirectSubcommands) {
  const CommandTable t = fakeTable();
  EXPECT_EQ(CommandHelp(t, "x"),
            "X help.\n"
            "\n"
            "Subcommands:\n"
            "\n"
            "    a       A.\n"
            "    long    Long one.\n"
            "\n");
  EXPECT_EQ(CommandHelp(t, "x a"), "usage: zu x a\n\nDoes a.\n\nSubcommands:\n\n    b    B.\n\n");
  EXPECT_EQ(CommandHelp(t, "x long"), "usage: zu x long\n");
  EXPECT_EQ(CommandHelp(t, "xy"), "XY help.\n");
}

// One dispatch row; an empty ran means no command may run at all.
struct DispatchCase {
  std::vector<std::string> args;
  std::string out;  // "usage": the usage list and a line break
  int status;
  std::string ran = "";  // the command that must have run
  std::vector<std::string> ranWith = {};
};

// The rows follow the order of precedence. A version request wins over help and any command, with
// status 1. No command or an unknown one prints usage, even after misplaced flags. A help request
// prints that command's help, even after misplaced flags. Otherwise, flags before the command
// print the notice and then the help. Failing all of these, the command runs and its status is
// returned. "lonely" alone is unknown, while "lonely pair" runs without a parent.
TEST(Dispatch, OrderOfVersionUsageHelpMisplacedFlagsAndRun) {
  const CommandTable reference = fakeTable();
  // Dispatch prints the usage list followed by one extra line break.
  const std::string usage = UsageList(reference) + "\n";
  const std::string misplaced =
      "Invalid flags before the subcommand. If these flags are for\n"
      "the subcommand, please put them after the subcommand.\n\n";
  const DispatchCase cases[] = {
      {{"-v", "nope"}, "0.4.1\n", 1},
      {{"--help", "--version", "x", "a"}, "0.4.1\n", 1},
      {{}, usage, 1},
      {{"nope", "-h"}, usage, 1},
      {{"--flag", "nope"}, usage, 1},
      {{"lonely"}, usage, 1},
      {{"x", "a", "--help"}, CommandHelp(reference, "x a"), 1},
      {{"--flag", "-h", "x"}, CommandHelp(reference, "x"), 1},
      {{"--flag", "x", "long"}, misplaced + CommandHelp(reference, "x long"), 1},
      {{"x", "long", "--flag", "p"}, "", 7, "x long", {"--flag", "p"}},
      {{"lonely", "pair"}, "", 0, "lonely pair", {}},
      {{"x", "nope", "--", "-h"}, "", 0, "x", {"nope", "--", "-h"}},
  };
  for (const auto& c : cases) {
    // A fresh table per row, since Run records into the commands and earlier rows must not leak;
    // output goes to a temporary file read back by captured.
    CommandTable t = fakeTable();
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const int status = Dispatch(c.args, t, out);
    const std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(captured(out), c.out) << label;
    EXPECT_EQ(status, c.status) << label;
    // Checks every command: the expected one ran exactly once with ranWith, and every other not at
    // all. The cast holds because fakeTable stores only FakeCommand objects.
    for (const auto& [name, command] : t) {
      const auto& runs = static_cast<FakeCommand&>(*command).runs;
      if (name == c.ran) {
        EXPECT_EQ(runs, std::vector<std::vector<std::string>>{c.ranWith}) << label;
      } else {
        EXPECT_TRUE(runs.empty()) << label << " ran " << name;
      }
    }
    std::fclose(out);
  }
}

// Enabling beta adds exactly two commands, both two-word names. "confirm" itself is not registered
// even with beta on, which matches the ClassifyArgs row where "confirm user a" without beta yields
// the command "confirm".
TEST(Registry, BetaCommandsOnlyWhenEnabled) {
  log::ZULogger logger = log::NewLogger(nullptr, log::LogFlags{});
  CommandMeta meta(logger);
  const CommandTable off = BuildTable(meta, false);
  const CommandTable on = BuildTable(meta, true);
  EXPECT_EQ(off.size(), 38u);
  EXPECT_EQ(on.size(), 40u);
  EXPECT_FALSE(off.contains("create user"));
  EXPECT_FALSE(off.contains("confirm user"));
  EXPECT_TRUE(on.contains("create user"));
  EXPECT_TRUE(on.contains("confirm user"));
  EXPECT_FALSE(on.contains("confirm"));
}

class ReturnErrorTest : public ::testing::Test {
 protected:
  struct Seen {
    int status;
    std::string out, err, file;
  };
  // Runs ReturnError with a logger that writes to a temporary file at the given level and output
  // setting. It gathers what reached stdout, stderr and that file, plus the returned status.
  static Seen report(const Error& err, int level, int output) {
    std::FILE* file = std::tmpfile();
    log::ZULogger logger = log::NewLogger(file, log::LogFlags{"", level, output});
    CommandMeta meta(logger);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Seen seen;
    seen.status = meta.ReturnError(err);
    // Flushes stdio's buffer so anything ReturnError printed to stdout is in the capture before it
    // is collected.
    std::fflush(stdout);
    seen.out = ::testing::internal::GetCapturedStdout();
    seen.err = ::testing::internal::GetCapturedStderr();
    seen.file = captured(file);
    std::fclose(file);
    return seen;
  }
};

// Matches exactly n copies of the timestamped error line; MatchesRegex needs the whole string to
// match, so n = 0 accepts only empty output.
MATCHER_P(IsErrorLines, n, "") {
  const std::string line =
      "\\[LOG\\] [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\(ERROR\\) 401: Not authenticated\\.\n";
  std::string pattern;
  for (int i = 0; i < n; ++i) pattern += line;
  return ::testing::Matches(::testing::MatchesRegex(pattern))(arg);
}

// From the rows: level 0 or below prints nothing anywhere. At level 1, output 1 sends the line to
// stdout only, output 2 to stderr and the log file, and outputs 0 and 7 to stderr only. Level 3
// with output 0 behaves like level 1. The status is 401 in every row.
TEST_F(ReturnErrorTest, WhereTheErrorLineGoes) {
  const Error err = Error::Zu(401, "Not authenticated.");
  struct Case {
    int level, output;
    int out, err, file;  // lines expected on each
  } cases[] = {
      {1, 0, 0, 1, 0}, {1, 7, 0, 1, 0}, {1, 1, 1, 0, 0},  {1, 2, 0, 1, 1},
      {3, 0, 0, 1, 0}, {0, 0, 0, 0, 0}, {-1, 2, 0, 0, 0}, {0, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const Seen seen = report(err, c.level, c.output);
    const std::string label = "level " + std::to_string(c.level) + " output " + std::to_string(c.output);
    EXPECT_EQ(seen.status, 401) << label;
    EXPECT_THAT(seen.out, IsErrorLines(c.out)) << label;
    EXPECT_THAT(seen.err, IsErrorLines(c.err)) << label;
    EXPECT_THAT(seen.file, IsErrorLines(c.file)) << label;
  }
}

// A plain Error and a service code of 0 both give 1, so a failure is never reported as success;
// otherwise the service code is the status.
TEST_F(ReturnErrorTest, StatusIsTheServiceCodeElseOne) {
  EXPECT_EQ(report(Error("Missing argument: <user>"), 1, 0).status, 1);
  EXPECT_EQ(report(Error::Zu(104, "Incorrect version value."), 1, 0).status, 104);
  EXPECT_EQ(report(Error::Zu(0, "odd service answer"), 1, 0).status, 1);  // never success for a failure
  EXPECT_EQ(report(MissingArgument("<user>"), 0, 0).status, 1);
  EXPECT_EQ(MissingArgument("<user>").Text(), "Missing argument: <user>");
}

// 256 and 512 map to 1, while every other listed value, including 0, 401 and -1, passes through
// unchanged.
TEST(ExitStatus, FailuresNeverBecomeZero) {
  const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {401, 401}, {104, 104}, {256, 1}, {512, 1}, {-1, -1}};
  for (const auto& [status, exit] : cases) EXPECT_EQ(ExitStatus(status), exit) << status;
}

}  // namespace
}  // namespace zu::command
