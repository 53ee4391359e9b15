/*
 * Tests the logging package. Command-line flags and one environment variable are parsed into
 * LogFlags, and the default log file is guarded. The tests also check that lines are laid out,
 * escaped and filtered by level, that output goes to the chosen destination, and that log files
 * are opened privately. LogFlagsTest clears the environment variable around each test and resets
 * the process arguments afterwards. Its With helper puts a fixed command line before the given
 * flags and runs InitLogFlags again, so each case parses from scratch. The contents helper flushes
 * a temporary file and reads it back from the start.
 */
#include "log/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/home.hpp"
#include "flag/flag.hpp"
#include "zu/build_settings.hpp"

namespace zu::log {
namespace {

namespace fs = std::filesystem;

// Matches a date and time in the form YYYY/MM/DD HH:MM:SS.
const std::string kStamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";

// Flushing and rewinding are needed because the logger writes through the same FILE handle that is
// read here.
std::string contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  return out;
}

class LogFlagsTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("ZU_LOG_UNSAFE_DEV"); }
  void TearDown() override {
    flag::SetProcessArgs({});
    ::unsetenv("ZU_LOG_UNSAFE_DEV");
  }
  static LogFlags With(std::vector<std::string> flags) {
    std::vector<std::string> args = {"zu", "get", "item"};
    args.insert(args.end(), flags.begin(), flags.end());
    flag::SetProcessArgs(args);
    return InitLogFlags();
  }
};

// Defaults are level 1 and output 0. The level takes an optional sign and decimal digits, and the
// flag name is matched regardless of case. Values that fit in 64 bits are clamped to int, so huge
// negatives give INT_MIN while 4, 5 and huge positives fall back to 1. A value given as the next
// argument is ignored. Any output value is kept after clamping, and the first flag wins.
TEST_F(LogFlagsTest, LevelAndOutput) {
  struct Case {
    std::vector<std::string> flags;
    int level, output;
  } cases[] = {
      {{}, 1, 0},
      {{"--log-level=0"}, 0, 0},
      {{"--log-level=-1"}, -1, 0},
      {{"--log-level=2"}, 2, 0},
      {{"--log-level=3"}, 3, 0},
      {{"--log-level=+3"}, 3, 0},
      {{"--log-level=4"}, 1, 0},  // the flag alone never selects the developer level
      {{"--log-level=5"}, 1, 0},
      {{"--log-level=x"}, 1, 0},
      {{"--log-level="}, 1, 0},
      {{"--log-level= 2"}, 1, 0},
      {{"--log-level=2x"}, 1, 0},
      {{"--log-level=--2"}, 1, 0},
      {{"--log-level=0x2"}, 1, 0},
      {{"--log-level", "3"}, 1, 0},
      {{"--LOG-LEVEL=2"}, 2, 0},
      {{"--log-level=99999999999"}, 1, 0},
      {{"--log-level=-99999999999"}, INT_MIN, 0},
      {{"--log-level=-9223372036854775808"}, INT_MIN, 0},
      {{"--log-level=-9223372036854775809"}, 1, 0},  // beyond 64 bits: no number
      {{"--log-output=1"}, 1, 1},
      {{"--log-output=2"}, 1, 2},
      {{"--log-output=7"}, 1, 7},
      {{"--log-output=-2"}, 1, -2},
      {{"--log-output=x"}, 1, 0},
      {{"--log-output=99999999999"}, 1, INT_MAX},
      {{"--log-output=1", "--log-output=2"}, 1, 1},
  };
  for (const auto& c : cases) {
    const LogFlags f = With(c.flags);
    EXPECT_EQ(f.Level, c.level) << ::testing::PrintToString(c.flags);
    EXPECT_EQ(f.Output, c.output) << ::testing::PrintToString(c.flags);
  }
}

// An empty --log-file counts as unset, and only the first '=' separates the value, so "a=b" is
// kept whole.
TEST_F(LogFlagsTest, FileDefaultsToTheUserDirectory) {
  const std::string fallback = (config::HomeDir() / ".zu" / "zu.log").string();
  EXPECT_EQ(With({}).File, fallback);
  EXPECT_EQ(With({"--log-file="}).File, fallback);
  EXPECT_EQ(With({"--log-file=/var/log/zu/x.log"}).File, "/var/log/zu/x.log");
  EXPECT_EQ(With({"--log-file=a=b"}).File, "a=b");
}

// The default log file lies in the per-user directory: written there only
// when the directory is private, and never through a link.
TEST_F(LogFlagsTest, DefaultFileOnlyInAPrivateDirectory) {
  // The test starts from a freshly made directory. It shows that a world-writable directory is
  // refused, that a symlink is refused without creating its target, and that an explicit file is
  // accepted even in a world-writable directory.
  const fs::path dir = config::HomeDir() / ".zu";
  const fs::path target = fs::temp_directory_path() / ("zu-log-target-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directory(dir);
  fs::permissions(dir, fs::perms(0777));
  With({"--log-output=2"});
  auto r = StartLogging();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(),
            "Unable to use the configuration directory " + dir.string() + ": other users can write to it");
  fs::permissions(dir, fs::perms(0700));
  fs::create_symlink(target, dir / "zu.log");
  r = StartLogging();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "open " + (dir / "zu.log").string() + ": refusing to follow a symbolic link");
  EXPECT_FALSE(fs::exists(target));
  // An explicit file elsewhere is the user's choice.
  With({"--log-output=2", "--log-file=" + (dir / "other.log").string()});
  fs::permissions(dir, fs::perms(0777));
  r = StartLogging();
  EXPECT_TRUE(r) << r.error().Text();
  fs::remove_all(dir);
}

// Level 4 is chosen only when the variable equals the phrase exactly, and it then overrides any
// --log-level. With a trailing newline, a leading space or a shortened phrase, the variable is
// ignored and the flag or the default applies.
TEST_F(LogFlagsTest, OnlyTheExactPhraseSelectsTheDeveloperLevel) {
  const std::string phrase = settings::kUnsafeDevPhrase;
  struct Case {
    std::string env;
    std::vector<std::string> flags;
    int level;
  } cases[] = {
      {phrase, {}, 4},
      {phrase, {"--log-level=0"}, 4},
      {phrase, {"--log-level=-5"}, 4},
      {phrase + "\n", {"--log-level=2"}, 2},
      {" " + phrase, {}, 1},
      {phrase.substr(1), {}, 1},
      {"", {"--log-level=3"}, 3},
      {"1", {}, 1},
  };
  for (const auto& c : cases) {
    ::setenv("ZU_LOG_UNSAFE_DEV", c.env.c_str(), 1);
    EXPECT_EQ(With(c.flags).Level, c.level) << c.env;
  }
}

// Level 1 writes errors, 2 adds warnings, 3 adds info and 4 adds the developer line. Level 0 and
// negative levels write nothing.
TEST(Logger, LevelsDecideWhichOperationsWrite) {
  // For each level, which of LogErr, LogErrString, LogWarn, LogInfo, LogDevUnsafe write a line.
  struct Case {
    int level;
    std::string tags;
  } cases[] = {
      {-1, ""},
      {0, ""},
      {1, "(ERROR) e|(ERROR) s|"},
      {2, "(ERROR) e|(ERROR) s|(WARN) w|"},
      {3, "(ERROR) e|(ERROR) s|(WARN) w|(INFO) i|"},
      {4, "(ERROR) e|(ERROR) s|(WARN) w|(INFO) i|(DEBUG) d|"},
  };
  for (const auto& c : cases) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // The fields are file, level and output. Output 2 writes to the FILE passed in.
    ZULogger logger = NewLogger(f, LogFlags{"", c.level, 2});
    logger.LogErr(Error("e"));
    logger.LogErrString("s");
    logger.LogWarn("w");
    logger.LogInfo("i");
    logger.LogDevUnsafe("d");
    std::string seen;
    std::istringstream lines(contents(f));
    for (std::string line; std::getline(lines, line);) {
      ASSERT_THAT(line, ::testing::MatchesRegex(R"(\[LOG\] [0-9/]{10} [0-9:]{8} .*)"));
      // "[LOG] " (6), the date (10), a space, the time (8) and a space add up to 26, so the
      // remainder starts at the tag.
      seen += line.substr(26) + "|";
    }
    EXPECT_EQ(seen, c.tags) << "level " << c.level;
    std::fclose(f);
  }
}

// An Error::Zu is written as "code: message". A trailing line feed is not doubled, and an empty
// message still gives the tag with its trailing space.
TEST(Logger, LineLayout) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ZULogger logger = NewLogger(f, LogFlags{"", 3, 2});
  logger.LogErr(Error::Zu(401, "Not authenticated."));
  logger.LogInfo("ends with a line feed\n");
  logger.LogWarn("");
  const std::string pattern = "\\[LOG\\] " + kStamp + " \\(ERROR\\) 401: Not authenticated\\.\n" +  //
                              "\\[LOG\\] " + kStamp + " \\(INFO\\) ends with a line feed\n" +       //
                              "\\[LOG\\] " + kStamp + " \\(WARN\\) \n";
  EXPECT_THAT(contents(f), ::testing::MatchesRegex(pattern));
  std::fclose(f);
}

// A service's message could otherwise retitle the terminal, clear it or
// forge further log lines.
TEST(Logger, ControlCharactersOfMessagesAreEscaped) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ZULogger logger = NewLogger(f, LogFlags{"", 1, 2});
  logger.LogErr(Error::Zu(400, "\x1b]0;owned\a\x1b[2Jbad\n[LOG] 2000/01/01 00:00:00 (ERROR) forged"));
  std::string line = contents(f);
  std::fclose(f);
  ASSERT_THAT(line, ::testing::MatchesRegex("\\[LOG\\] " + kStamp + " .*"));
  // Offset 25 keeps the space before the tag. ESC, BEL and LF are written as \x1b, \a and \n, so
  // the forged text stays on the one real line.
  EXPECT_EQ(line.substr(25), R"( (ERROR) 400: \x1b]0;owned\a\x1b[2Jbad\n[LOG] 2000/01/01 00:00:00 (ERROR) forged)"
                             "\n");
  // FatalLine has no "[LOG]" prefix: a 19-character timestamp, a space and the escaped error text.
  std::string fatal = FatalLine(Error("open /tmp/\x1b[2J: x"));
  EXPECT_EQ(fatal.substr(19), R"( open /tmp/\x1b[2J: x)"
                              "\n");
}

TEST(Logger, TimestampIsLocalDateAndTime) { EXPECT_THAT(Timestamp(), ::testing::MatchesRegex(kStamp)); }

// Output 2 uses the FILE given, even when it is null, and 1 uses stdout. 0 and unknown values such
// as 7 leave no destination.
TEST(Logger, OutputSettingChoosesTheDestination) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(NewLogger(f, LogFlags{"", 1, 2}).Logger.Destination(), f);
  EXPECT_EQ(NewLogger(nullptr, LogFlags{"", 1, 2}).Logger.Destination(), nullptr);
  EXPECT_EQ(NewLogger(f, LogFlags{"", 1, 1}).Logger.Destination(), stdout);
  EXPECT_EQ(NewLogger(f, LogFlags{"", 1, 0}).Logger.Destination(), nullptr);
  EXPECT_EQ(NewLogger(f, LogFlags{"", 1, 7}).Logger.Destination(), nullptr);
  std::fclose(f);

  // No destination: lines are discarded, nothing reaches the standard streams.
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  NewLogger(nullptr, LogFlags{"", 4, 0}).LogErrString("x");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// SetDestinationToStderr gives a logger built with output 0 somewhere to write.
TEST(Logger, SwitchToStandardError) {
  ZULogger logger = NewLogger(nullptr, LogFlags{"", 1, 0});
  logger.SetDestinationToStderr();
  ::testing::internal::CaptureStderr();
  logger.LogErrString("shown");
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::MatchesRegex("\\[LOG\\] " + kStamp + " \\(ERROR\\) shown\n"));
}

// Each test gets a fresh directory from mkdtemp, which is removed afterwards with errors ignored.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zu-log-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// OpenLogFile appends after existing content. A file it creates has owner read and write and no
// group or other bits.
TEST_F(LogFileTest, CreatedPrivateAndAppendedTo) {
  const fs::path path = dir_ / "zu.log";
  { std::ofstream(path) << "earlier line\n"; }
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  auto f = OpenLogFile(path.string());
  ASSERT_TRUE(f.has_value()) << f.error().Text();
  NewLogger(*f, LogFlags{"", 1, 2}).LogErrString("later");
  std::fclose(*f);
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_THAT(ss.str(), ::testing::MatchesRegex("earlier line\n\\[LOG\\] " + kStamp + " \\(ERROR\\) later\n"));

  const fs::path fresh = dir_ / "new.log";
  auto g = OpenLogFile(fresh.string());
  ASSERT_TRUE(g.has_value());
  std::fclose(*g);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  EXPECT_EQ(st.st_mode & 0600, 0600u);
}

// The missing parent directory is not created. The error reads "open <path>:" followed by the
// system message, and FatalLine puts the timestamp in front.
TEST_F(LogFileTest, MissingDirectoryIsAnErrorNamingThePath) {
  const fs::path path = dir_ / "missing" / "zu.log";
  auto f = OpenLogFile(path.string());
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().Text(), "open " + path.string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_THAT(FatalLine(f.error()), ::testing::MatchesRegex(kStamp + " open .*: No such file or directory\n"));
}

}  // namespace
}  // namespace zu::log
