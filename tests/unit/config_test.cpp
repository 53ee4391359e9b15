/*
 * Tests for the account configuration file and the files kept beside it. They check the exact text
 * FormatConfig writes, how lenient ParseConfig is, and how UpdateAccountInConfigFile merges a
 * sign-in into a file: when it rewrites, refuses or leaves the file untouched. They also cover the
 * per-user sign-in hints and private directory creation. The later tests go through the per-user
 * directory under HOME (ConfigDir, PrivateConfigDir, GetLatestAccount, GetAccountFromConfig and
 * UpdateAccountInConfig), which must refuse a directory or configuration file that others could
 * alter. File modes, inode numbers and contents read back with Slurp are the evidence each test
 * relies on.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <functional>

#include "config/atomic_file.hpp"
#include "config/signin_hints.hpp"
#include "test_stdin.hpp"

namespace zu::config {
namespace {

using zu::testing::TempDir;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes text as the file's full contents, truncating whatever was there.
void Spit(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Returns the permission bits together with the setuid, setgid and sticky bits. lstat describes a
// link itself rather than its target, and if the call fails st stays zeroed, so the result is 0.
mode_t ModeOf(const std::filesystem::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Two accounts with distinct shorthands, addresses and user UUIDs, reused below both as stored
// entries and as incoming sign-ins.
const ZuAccount kAlice{"my", "https://my.quillon.com", "alice@example.com", "A3-AAAAAA-KEY1", "ALICEUUID"};
const ZuAccount kBob{"team", "https://team.quillon.com", "bob@example.com", "A3-BBBBBB-KEY2", "BOBUUID"};

TEST(ConfigFileFormat, ExactBytes) {
  ZuConfig config{"my", {kAlice, {"x<y>&z", "u", "e", "k", ""}}};
  // Members are tab-indented one level per nesting and appear in a fixed order, with no newline
  // after the closing brace.
  EXPECT_EQ(FormatConfig(config),
            "{\n"
            "\t\"latest_signin\": \"my\",\n"
            "\t\"accounts\": [\n"
            "\t\t{\n"
            "\t\t\t\"shorthand\": \"my\",\n"
            "\t\t\t\"url\": \"https://my.quillon.com\",\n"
            "\t\t\t\"email\": \"alice@example.com\",\n"
            "\t\t\t\"accountKey\": \"A3-AAAAAA-KEY1\",\n"
            "\t\t\t\"userUUID\": \"ALICEUUID\"\n"
            "\t\t},\n"
            "\t\t{\n"
            "\t\t\t\"shorthand\": \"x\\u003cy\\u003e\\u0026z\",\n"
            "\t\t\t\"url\": \"u\",\n"
            "\t\t\t\"email\": \"e\",\n"
            "\t\t\t\"accountKey\": \"k\",\n"
            "\t\t\t\"userUUID\": \"\"\n"
            "\t\t}\n"
            "\t]\n"
            "}");
  // An empty configuration still writes both keys, with an empty accounts array.
  EXPECT_EQ(FormatConfig(ZuConfig{}), "{\n\t\"latest_signin\": \"\",\n\t\"accounts\": []\n}");
}

// ParseConfig matches keys without regard to case, ignores unknown keys, and treats null (for the
// whole document or for accounts) as empty. A value of the wrong type, a top-level array,
// truncated text or empty text is an error.
TEST(ConfigFileFormat, ReadingIsLenient) {
  struct Case {
    const char* text;
    bool ok;
    size_t accounts;
    const char* latest;
  } cases[] = {
      {R"({"latest_signin":"a","accounts":[{"shorthand":"a","URL":"u","extra":1}],"other":true})", true, 1, "a"},
      {R"({"Latest_Signin":"b"})", true, 0, "b"},
      {R"({})", true, 0, ""},
      {R"(null)", true, 0, ""},
      {R"({"accounts":null})", true, 0, ""},
      {R"({"latest_signin":3})", false, 0, ""},
      {R"({"accounts":{}})", false, 0, ""},
      {R"({"accounts":[1]})", false, 0, ""},
      {R"([])", false, 0, ""},
      {R"({"latest_signin":"a",)", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const auto& c : cases) {
    auto config = ParseConfig(c.text);
    ASSERT_EQ(config.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(config->accounts.size(), c.accounts) << c.text;
    EXPECT_EQ(config->latest_signin, c.latest) << c.text;
  }
  auto parsed = ParseConfig(R"({"accounts":[{"shorthand":"a","URL":"u","extra":1}]})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->accounts[0].url, "u");  // names match without regard to case
  EXPECT_EQ(parsed->accounts[0].email, "");
  // Shorthand lookup, unlike key matching, is case-sensitive, so "A" does not find "a" and gives
  // -1.
  EXPECT_EQ(parsed->IndexOfAccountWithShorthand("a"), 0);
  EXPECT_EQ(parsed->IndexOfAccountWithShorthand("A"), -1);
}

// A sequence of sign-ins recorded in one file, with the file checked after each.
TEST(ConfigUpdate, SignInsInSequence) {
  TempDir dir;
  auto file = dir.path() / "config";
  // Same user UUID as kAlice but with a new key and address, to show the stored entry is replaced
  // in place.
  ZuAccount alice_new_key = kAlice;
  alice_new_key.accountKey = "A3-AAAAAA-KEY9";
  alice_new_key.url = "https://my.quillon.eu";
  // Same shorthand and address as kAlice but a different user, so it must not overwrite that
  // entry.
  ZuAccount mallory = kAlice;
  mallory.email = "mallory@example.com";
  mallory.userUUID = "MALLORYUUID";

  struct Step {
    const char* what;
    ZuAccount account;
    std::string error;  // empty: success
    std::string latest;
    std::vector<ZuAccount> want;
  } steps[] = {
      {"first sign-in creates the file", kAlice, "", "my", {kAlice}},
      {"second account is appended and becomes latest", kBob, "", "team", {kAlice, kBob}},
      {"same user with a new key keeps its position", alice_new_key, "", "my", {alice_new_key, kBob}},
      {"another user with the same shorthand is refused",
       mallory,
       "An account is already configured with alice@example.com using the same shorthand. Please try again with an "
       "explicit `--shorthand=[name]` flag to override this.",
       "my",
       {alice_new_key, kBob}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // Captured before the update so that a refused step can be checked to leave the file byte for
    // byte as it was.
    std::string before = std::filesystem::exists(file) ? Slurp(file) : "";
    auto st = UpdateAccountInConfigFile(file, s.account);
    if (s.error.empty()) {
      ASSERT_TRUE(st) << st.error().Text();
      // The whole file is compared with FormatConfig's output for the expected state, so both
      // account order and latest_signin are checked.
      EXPECT_EQ(Slurp(file), FormatConfig(ZuConfig{s.latest, s.want}));
    } else {
      ASSERT_FALSE(st);
      // The message names the email of the account that already holds the shorthand, not the one
      // being added.
      EXPECT_EQ(st.error().Text(), s.error);
      EXPECT_EQ(Slurp(file), before) << "a refused update leaves the file as it was";
    }
    // Checked after every step, including the refused one, so the file is readable only by its
    // owner from creation on.
    EXPECT_EQ(ModeOf(file), 0600);
  }
}

TEST(ConfigUpdate, StoredAccountWithoutUserTakesTheNewUser) {
  TempDir dir;
  auto file = dir.path() / "config";
  // A stored entry with the same shorthand but no userUUID and a different email.
  ZuAccount unbound = kAlice;
  unbound.userUUID = "";
  unbound.email = "old@example.com";
  Spit(file, FormatConfig(ZuConfig{"team", {kBob, unbound}}));
  // The incoming user takes that entry over. The whole entry is replaced in its second position,
  // and latest_signin moves to its shorthand.
  ASSERT_TRUE(UpdateAccountInConfigFile(file, kAlice));
  EXPECT_EQ(Slurp(file), FormatConfig(ZuConfig{"my", {kBob, kAlice}}));
}

TEST(ConfigUpdate, UnchangedConfigurationIsNotRewritten) {
  TempDir dir;
  auto file = dir.path() / "config";
  ASSERT_TRUE(UpdateAccountInConfigFile(file, kAlice));
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  // Saving the identical account a second time must not replace the file, which the inode
  // comparison below detects.
  ASSERT_TRUE(UpdateAccountInConfigFile(file, kAlice));
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // an atomic rewrite would be a new file
  // A change still gets written.
  ASSERT_TRUE(UpdateAccountInConfigFile(file, kBob));
  // The second account is appended after the first and becomes the latest.
  EXPECT_EQ(Slurp(file), FormatConfig(ZuConfig{"team", {kAlice, kBob}}));
}

TEST(ConfigUpdate, UnparsableFileIsReplacedButUnreadableOneIsKept) {
  TempDir dir;
  auto file = dir.path() / "config";
  // Text that is not a valid configuration is discarded, and the update writes a fresh file
  // holding only the new account.
  Spit(file, "{not json");
  ASSERT_TRUE(UpdateAccountInConfigFile(file, kBob));
  EXPECT_EQ(Slurp(file), FormatConfig(ZuConfig{"team", {kBob}}));

  // A directory in the file's place cannot be read: the error is returned and nothing replaced.
  auto blocked = dir.path() / "blocked";
  std::filesystem::create_directory(blocked);
  // Reading a directory fails with an error that is not a parse failure, and that error is
  // returned without replacing the directory.
  auto st = UpdateAccountInConfigFile(blocked, kBob);
  ASSERT_FALSE(st);
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
}

TEST(ConfigUpdate, FailedWriteKeepsTheOldFile) {
  TempDir dir;
  auto file = dir.path() / "config";
  ASSERT_TRUE(UpdateAccountInConfigFile(file, kAlice));
  std::string before = Slurp(file);
  // A file size limit below the new contents makes the write fail half way.
  rlimit old{}, small{16, 16};
  // The current limits are saved so they can be restored after the update.
  getrlimit(RLIMIT_FSIZE, &old);
  // Exceeding the file size limit raises SIGXFSZ, whose default action ends the process. Ignoring
  // it makes the write fail with an error instead.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  // Keeping the old hard limit lets the soft limit be raised back afterwards, which an
  // unprivileged process could not do after lowering the hard limit.
  small.rlim_max = old.rlim_max;
  setrlimit(RLIMIT_FSIZE, &small);
  auto st = UpdateAccountInConfigFile(file, kBob);
  // The limit and handler are restored before any assertion, because a failing ASSERT returns from
  // the test and would leave them in place for later tests.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(st);
  EXPECT_EQ(Slurp(file), before);
  size_t entries = 0;
  // Counts every entry in the directory. Only the configuration file should remain, so a leftover
  // temporary file would raise the count.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.path().filename() != "" ? 1 : 0;
  EXPECT_EQ(entries, 1u) << "the temporary file is removed";
}

TEST(SigninHints, KeptPerUserRewrittenOnlyOnChangeAndIgnoredWhenUnreadable) {
  TempDir dir;
  const auto file = dir.path() / ".signin_hints";
  // Two distinct hint sets that differ in count and in p2s.
  const MUKParams one{"PBES2g-HS256", 100000, "c2FsdA"};
  const MUKParams two{"PBES2g-HS256", 650000, "b3RoZXI"};
  // A missing file gives no hint rather than an error.
  EXPECT_FALSE(GetMUKParamsFromFile(file, "ALICEUUID").has_value());
  ASSERT_TRUE(SaveMUKParamsToFile(file, "ALICEUUID", one).has_value());
  // Hints for several users share one file, keyed by user UUID.
  ASSERT_TRUE(SaveMUKParamsToFile(file, "BOBUUID", two).has_value());
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(GetMUKParamsFromFile(file, "ALICEUUID"), one);
  EXPECT_EQ(GetMUKParamsFromFile(file, "BOBUUID"), two);
  // An empty UUID or an unknown UUID finds nothing.
  EXPECT_FALSE(GetMUKParamsFromFile(file, "").has_value());
  EXPECT_FALSE(GetMUKParamsFromFile(file, "CAROLUUID").has_value());

  // The same hint again leaves the file alone; a new one replaces the user's.
  struct stat before {};
  ASSERT_EQ(lstat(file.c_str(), &before), 0);
  // Saving an unchanged hint keeps the same inode, so the file was not rewritten.
  ASSERT_TRUE(SaveMUKParamsToFile(file, "ALICEUUID", one).has_value());
  struct stat after {};
  ASSERT_EQ(lstat(file.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  ASSERT_TRUE(SaveMUKParamsToFile(file, "ALICEUUID", two).has_value());
  EXPECT_EQ(GetMUKParamsFromFile(file, "ALICEUUID"), two);
  // The other user's entry is untouched; it already held the second set.
  EXPECT_EQ(GetMUKParamsFromFile(file, "BOBUUID"), two);

  // What does not read as a hint is no hint, and the next save starts afresh.
  for (const char* text : {"", "not json", "[]", R"({"ALICEUUID":{"alg":"x","p2c":"many","p2s":"s"}})",
                           R"({"ALICEUUID":{"alg":"","p2c":1,"p2s":"s"}})", R"({"ALICEUUID":{"alg":"x","p2c":0}})",
                           R"({"ALICEUUID":7})"}) {
    // Each text is written over the file in turn. Empty text, non-JSON, an array, a non-numeric
    // p2c, an empty alg, a zero p2c without p2s, and a non-object entry all read as no hint.
    Spit(file, text);
    EXPECT_FALSE(GetMUKParamsFromFile(file, "ALICEUUID").has_value()) << text;
  }
  // A save after unreadable contents succeeds and replaces those contents rather than failing.
  ASSERT_TRUE(SaveMUKParamsToFile(file, "ALICEUUID", one).has_value());
  EXPECT_EQ(GetMUKParamsFromFile(file, "ALICEUUID"), one);
}

TEST(ConfigDirectory, CreatedPrivateWithParents) {
  TempDir dir;
  auto nested = dir.path() / "a" / "b" / ".zu";
  // Every missing level is created with mode 0700, not only the last.
  ASSERT_TRUE(MakePrivateDirs(nested));
  for (auto p : {dir.path() / "a", dir.path() / "a" / "b", nested}) EXPECT_EQ(ModeOf(p), 0700) << p;
  // Existing directories are left as they are.
  std::filesystem::permissions(dir.path() / "a", std::filesystem::perms(0755));
  // An existing parent keeps its 0755 mode; only directories that were missing are made private.
  ASSERT_TRUE(MakePrivateDirs(nested));
  EXPECT_EQ(ModeOf(dir.path() / "a"), 0755);
  // A file in the way is an error.
  std::ofstream(dir.path() / "file") << "x";
  // A regular file where a directory is needed makes the call fail.
  EXPECT_FALSE(MakePrivateDirs(dir.path() / "file" / "sub"));
}

// The operations on the configuration of the per-user directory (HOME is a
// temporary directory for the whole test run).
TEST(ConfigDirectory, AccountsOfTheHomeDirectory) {
  // Starts with no .zu directory so that ConfigDir can be seen to create it.
  std::filesystem::remove_all(std::filesystem::path(std::getenv("HOME")) / ".zu");
  // ConfigDir returns HOME/.zu and, when it is absent, creates it with mode 0700.
  auto config_dir = ConfigDir();
  EXPECT_EQ(config_dir, std::filesystem::path(std::getenv("HOME")) / ".zu");
  EXPECT_TRUE(std::filesystem::is_directory(config_dir));
  EXPECT_EQ(ModeOf(config_dir), 0700);
  EXPECT_EQ(ConfigFile(), config_dir / "config");

  // Nothing stored yet.
  EXPECT_FALSE(GetLatestAccount());
  // A lookup in a missing configuration gives nullopt, not an error.
  EXPECT_EQ(GetAccountFromConfig("my"), std::nullopt);

  // The url is matched before the shorthand: an account whose shorthand is
  // another account's address does not hide that account.
  ZuAccount tricky{"https://team.quillon.com", "https://other.quillon.com", "t@example.com", "K", "T"};
  // Saving order matters: the last update makes its shorthand the latest sign-in.
  ASSERT_TRUE(UpdateAccountInConfig(tricky));
  ASSERT_TRUE(UpdateAccountInConfig(kBob));
  ASSERT_TRUE(UpdateAccountInConfig(kAlice));
  EXPECT_EQ(GetLatestAccount().value(), "my");
  struct Case {
    const char* text;
    const char* want_email;  // null: no account
  } cases[] = {
      {"https://team.quillon.com", "bob@example.com"},
      {"team", "bob@example.com"},
      {"https://other.quillon.com", "t@example.com"},
      {"my", "alice@example.com"},
      {"my.quillon.com", nullptr},  // a bare host name is no stored address and no shorthand
      {"MY", nullptr},
      {"", nullptr},
  };
  // Text is tried first as a stored url and then as a shorthand, both matched exactly. The tricky
  // account's shorthand equals the second account's url, and the url match wins.
  for (const auto& c : cases) {
    auto a = GetAccountFromConfig(c.text);
    if (!c.want_email) {
      EXPECT_EQ(a, std::nullopt) << c.text;
    } else {
      ASSERT_TRUE(a) << c.text;
      EXPECT_EQ(a->email, c.want_email) << c.text;
    }
  }
  // The configuration file written through these calls has mode 0600.
  EXPECT_EQ(ModeOf(ConfigFile()), 0600);

  // Once the file cannot be parsed, both reads report nothing instead of using its contents.
  Spit(ConfigFile(), "[garbage");
  EXPECT_FALSE(GetLatestAccount());
  EXPECT_EQ(GetAccountFromConfig("my"), std::nullopt);
  // Removed so that other tests sharing HOME start without it.
  std::filesystem::remove_all(config_dir);
}

// The per-user directory holds the secret key: one that someone else could
// enter or replace (open to all, or a link into their folder) is refused, and
// nothing is read from or written to it. A configuration file that is a link
// is neither followed nor overwritten.
TEST(ConfigDirectory, OnlyAPrivateDirectoryIsUsed) {
  const auto home = std::filesystem::path(std::getenv("HOME"));
  const auto dir = home / ".zu";
  TempDir other;
  // A world-writable directory holding a configuration that would be read if the symbolic link
  // case were followed.
  const auto planted = other.path() / "planted";
  std::filesystem::create_directory(planted);
  std::filesystem::permissions(planted, std::filesystem::perms(0777));
  Spit(planted / "config", R"({"latest_signin":"evil","accounts":[{"shorthand":"my","url":"https://evil.example"}]})");
  // Its contents are compared after every case to show that nothing wrote through a link into it.
  const std::string before = Slurp(planted / "config");
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string reason;
  } cases[] = {
      {"open to everyone",
       [&] {
         std::filesystem::create_directory(dir);
         std::filesystem::permissions(dir, std::filesystem::perms(0777));
       },
       "other users can write to it"},
      {"writable by the group",
       [&] {
         std::filesystem::create_directory(dir);
         std::filesystem::permissions(dir, std::filesystem::perms(0770));
       },
       "other users can write to it"},
      {"a symbolic link into another folder", [&] { std::filesystem::create_directory_symlink(planted, dir); },
       "it is a symbolic link"},
      {"a file", [&] { Spit(dir, "x"); }, "it is not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with nothing at HOME/.zu, so prepare alone decides what is there.
    std::filesystem::remove_all(dir);
    c.prepare();
    // Every entry point must report this same message, built from the path and the case's reason.
    const std::string want = "Unable to use the configuration directory " + dir.string() + ": " + c.reason;
    auto checked = PrivateConfigDir();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().Text(), want);
    auto latest = GetLatestAccount();
    ASSERT_FALSE(latest);
    EXPECT_EQ(latest.error().Text(), want);
    // The account lookup returns an optional and so cannot carry the message; it must only find
    // nothing.
    EXPECT_EQ(GetAccountFromConfig("my"), std::nullopt);
    auto st = UpdateAccountInConfig(kAlice);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), want);
    EXPECT_EQ(Slurp(planted / "config"), before);
  }
  std::filesystem::remove_all(dir);

  // Made with a plain mkdir: others may list it, not change it.
  std::filesystem::create_directory(dir);
  // Mode 0755 lets others read and enter the directory but not write to it, and that is accepted.
  std::filesystem::permissions(dir, std::filesystem::perms(0755));
  EXPECT_TRUE(PrivateConfigDir());
  EXPECT_TRUE(UpdateAccountInConfig(kAlice));
  EXPECT_EQ(GetLatestAccount().value(), "my");
  std::filesystem::remove_all(dir);

  // A link in place of the configuration file.
  ASSERT_TRUE(PrivateConfigDir());
  std::filesystem::create_symlink(planted / "config", ConfigFile());
  // Reads through a linked configuration find nothing rather than the planted accounts.
  EXPECT_FALSE(GetLatestAccount());
  EXPECT_EQ(GetAccountFromConfig("my"), std::nullopt);
  auto st = UpdateAccountInConfig(kAlice);
  ASSERT_FALSE(st);
  // The write is refused as an open error, and both the link and its target are left as they were.
  EXPECT_EQ(st.error().Text(), "open " + ConfigFile().string() + ": refusing to follow a symbolic link");
  EXPECT_EQ(Slurp(planted / "config"), before);
  EXPECT_TRUE(std::filesystem::is_symlink(ConfigFile()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zu::config
