/*
 * Tests the session layer: the form of session tokens and key hashes, the encrypted session file
 * written at sign-in, the order in which Init looks for a token, renewal and idle expiry of
 * session files, and the checks on the session directory. The SessionTest fixture gives each case
 * its own TMPDIR, so the session directory sits in a fresh temporary directory. It also replaces
 * the model clock with now_ so that timestamps and expiry are predictable, and it collects what
 * Init logs in logged_. SignIn stores a session the way sign-in does and returns the token a user
 * would hold. Cases then run Init with flag values, environment variables and piped input, and
 * check the returned session ID or error text together with what happened to the files.
 */
#include "server/session/session.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "base64/base64.hpp"
#include "config/config.hpp"
#include "flag/flag.hpp"
#include "test_stdin.hpp"

namespace zu::server::session {
namespace {

using model::ZuSession;
using zu::testing::ScopedEnv;
using zu::testing::StdinFrom;
using zu::testing::TempDir;

// Reads the whole file as raw bytes; a missing file gives an empty string because the stream fails
// before the first read.
std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates or truncates the file so it holds exactly these bytes; used to overwrite session files
// with chosen contents.
void Spit(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Uses lstat rather than stat so a symbolic link reports its own mode, and the 07777 mask keeps
// only permission and special bits, e.g. 0700 for the session directory.
mode_t ModeOf(const std::filesystem::path& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

constexpr int32_t kOffset = 2 * 3600;  // the tests' local zone: +02:00
// The creation time in most cases; the nonzero nanoseconds show that stored times keep full
// precision, as the accessed value in SessionFileFormat does.
const json::Time kStart = json::Time::FromUnix(1'700'000'000, 123'456'789, kOffset);

// Carries at most one second, so nanos must be non-negative and below one second. Example:
// kStart's 123456789 ns plus 999999999 gives 1123456788, which becomes 123456788 with one more
// second, so Plus(kStart, -1801, 999'999'999) is 1800 s and 1 ns before kStart.
json::Time Plus(json::Time t, int64_t seconds, int32_t nanos = 0) {
  t.seconds += seconds;
  t.nanos += nanos;
  if (t.nanos >= 1'000'000'000) t.nanos -= 1'000'000'000, t.seconds += 1;
  return t;
}

// A session stored as the sign-in stores it.
struct Stored {
  // The 43-character text the user holds; the file key is rebuilt from it alone.
  std::string token;
  // The session directory plus "." and the key's KID, where the encrypted record was written.
  std::filesystem::path path;
  ZuSession session;
};

// Every case gets its own temporary directory (so its own session directory),
// a clock it controls, no piped input and no session variables.
class SessionTest : public ::testing::Test {
 protected:
  // Removing $HOME/.zu before and after each case keeps anything stored there by one case from
  // reaching the next.
  void SetUp() override {
    now_ = kStart;
    model::SetClockForTesting([this] { return now_; });
    std::filesystem::remove_all(std::filesystem::path(std::getenv("HOME")) / ".zu");
  }
  void TearDown() override {
    // Clearing the clock before the fixture is destroyed keeps later code from calling a lambda
    // whose captured this is gone.
    model::SetClockForTesting(nullptr);
    std::filesystem::remove_all(std::filesystem::path(std::getenv("HOME")) / ".zu");
  }

  // The expected session directory: the case's own TMPDIR plus a name starting with the real uid,
  // so GetSessionDir and NewSessionFileEncryptionKey work inside tmp_.
  std::filesystem::path SessionDir() const { return tmp_.path() / (std::to_string(getuid()) + ".com.corvanta.zu"); }

  // Makes a fresh file key, saves a new session under it and returns the token. It writes no
  // config account, so cases that rely on environment lookup also call UpdateAccountInConfig.
  Stored SignIn(const std::string& address, const std::string& id) {
    auto key = NewSessionFileEncryptionKey();
    EXPECT_TRUE(key) << key.error().Text();
    Bytes session_key(32, 0x5a), muk(32, 0x11);
    // The first key byte is the ID length, e.g. 9 for "SESSIONID", so sessions whose IDs differ in
    // length carry different keys.
    session_key[0] = static_cast<uint8_t>(id.size());
    ZuSession s = model::NewZuSession(address, id, session_key, muk);
    auto saved = s.SaveToFile(key->key, key->path);
    EXPECT_TRUE(saved) << saved.error().Text();
    return {key->token, key->path, s};
  }

  // The logger given to InitWith appends every message to logged_, so cases can check that
  // nothing, or exactly one line, was logged.
  Result<InitResult> Init(std::optional<std::string> session = std::nullopt,
                          std::optional<std::string> account = std::nullopt) {
    return InitWith({std::move(session), std::move(account), [this](const std::string& m) { logged_.push_back(m); }});
  }

  // Returns the UUID on success and the error text otherwise, so one EXPECT_EQ covers either
  // expected outcome.
  static std::string IdOf(const Result<InitResult>& r) { return r ? r->session.UUID : r.error().Text(); }

  TempDir tmp_;
  // Declared after tmp_ because members are built in declaration order and this one reads
  // tmp_.path().
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path().c_str()};
  // Standard input is an empty regular file, which Init does not read, so no case sees the
  // runner's own input; piping cases install their own StdinFrom.
  StdinFrom no_pipe_{"", StdinFrom::kFile};
  json::Time now_;
  std::vector<std::string> logged_;
};

TEST(SessionTokens, WellFormedTokens) {
  // URL-safe alphabet including - and _, and exactly 43 characters, the unpadded Base64 length of
  // 32 bytes.
  std::string good = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Z";
  ASSERT_EQ(good.size(), 43u);
  EXPECT_TRUE(IsSessionToken(good));
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {good, true},
      {good.substr(1), false},
      {good + "A", false},
      {good.substr(0, 42) + "+", false},
      {good.substr(0, 42) + "/", false},
      {good.substr(0, 42) + "=", false},
      {good.substr(0, 42) + " ", false},
      {good.substr(0, 41) + "\xc3\xa9", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSessionToken(c.text), c.ok) << c.text;
}

TEST(SessionTokens, KeyHashIsUnpaddedBase64OfSha1) {
  // Both results are 27 characters, the unpadded Base64 length of a 20-byte digest, and use the
  // URL-safe alphabet; empty input still yields a hash.
  EXPECT_EQ(EncodedKeyHash(ToBytes("abc")), "qZk-NkcGgWq6PiVxeFDCbJzQ2J0");
  EXPECT_EQ(EncodedKeyHash({}), "2jmj7l5rSw0yVb_vlWAYkK_YBwk");
}

// The token, raw key, KID and path must agree: the token encodes the raw key, the KID is its hash,
// and the file name is "." plus the KID. Making a key also creates the session directory with mode
// 0700.
TEST_F(SessionTest, NewKeyTokenAndPathBelongTogether) {
  auto a = NewSessionFileEncryptionKey();
  auto b = NewSessionFileEncryptionKey();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->token, b->token);
  EXPECT_TRUE(IsSessionToken(a->token));
  Bytes raw = a->key.RawKey();
  EXPECT_EQ(raw.size(), 32u);
  EXPECT_EQ(base64::RawURLEncode(raw), a->token);
  EXPECT_EQ(a->key.KID(), EncodedKeyHash(raw));
  // 27 characters, matching EncodedKeyHash's output length.
  EXPECT_EQ(a->key.KID().size(), 27u);
  EXPECT_EQ(a->path, SessionDir() / ("." + a->key.KID()));
  EXPECT_EQ(ModeOf(SessionDir()), 0700);

  // Rebuilding from the token alone gives the same raw key and KID, which is how a later run finds
  // and opens the file.
  auto again = SessionFileKeyFromToken(a->token);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->RawKey(), raw);
  EXPECT_EQ(again->KID(), a->key.KID());
}

TEST_F(SessionTest, SessionFileFormat) {
  Stored s = SignIn("https://my.quillon.com", "SESSIONID");
  // The file is private to its owner, and the top-level members come in this exact order.
  EXPECT_EQ(ModeOf(s.path), 0600);
  std::string text = Slurp(s.path);
  auto doc = json::ParseRecord(text);
  ASSERT_TRUE(doc);
  std::vector<std::string> keys;
  for (auto it = doc->begin(); it != doc->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"kid", "enc", "cty", "iv", "data", "accessed"}));
  EXPECT_EQ("." + (*doc)["kid"].get<std::string>(), s.path.filename().string());
  EXPECT_EQ((*doc)["enc"], "A256GCM");
  EXPECT_EQ((*doc)["cty"], "k7+jwk+json");
  // kStart written with all nine fractional digits and the +02:00 offset from kOffset.
  EXPECT_EQ((*doc)["accessed"], "2023-11-15T00:13:20.123456789+02:00");

  // The record inside, member by member.
  auto key = SessionFileKeyFromToken(s.token);
  // The whole file text, accessed member included, goes to InitJwkMessage and then decrypts with
  // the key rebuilt from the token.
  auto message = crypto::jwk::InitJwkMessage(text);
  ASSERT_TRUE(key && message);
  auto plain = key->Decrypt(*message);
  ASSERT_TRUE(plain);
  // Compact JSON with members in a fixed order, keys as unpadded URL-safe Base64, and timeCreated
  // equal to the accessed time written at sign-in.
  EXPECT_EQ(ToString(*plain), "{\"rawUrl\":\"https://my.quillon.com\",\"uuid\":\"SESSIONID\",\"encodedKey\":\"" +
                                  base64::RawURLEncode(s.session.RawKey) + "\",\"encodedMuk\":\"" +
                                  base64::RawURLEncode(s.session.MUK) +
                                  "\",\"timeCreated\":\"2023-11-15T00:13:20.123456789+02:00\"}");
}

TEST(SessionRecord, ConversionsAndDamage) {
  ZuSession s = model::NewZuSession("https://a.b", "ID", Bytes{1, 2, 3}, Bytes{4, 5});
  // Round trip ZuSession to SessionFile to JSON and back keeps every field; the rest of the test
  // checks that each bad stored value fails instead of yielding a session.
  auto back = model::SessionFile::FromJSON(s.ToSessionFile().ToJSON());
  ASSERT_TRUE(back);
  auto round = back->ToZuSession();
  ASSERT_TRUE(round);
  EXPECT_EQ(round->RawURL, "https://a.b");
  EXPECT_EQ(round->UUID, "ID");
  EXPECT_EQ(round->RawKey, (Bytes{1, 2, 3}));
  EXPECT_EQ(round->MUK, (Bytes{4, 5}));
  EXPECT_EQ(round->timeCreated, s.timeCreated);

  model::SessionFile bad = s.ToSessionFile();
  bad.encodedKey = "a";  // one character more than a multiple of four never decodes
  EXPECT_FALSE(bad.ToZuSession());
  bad = s.ToSessionFile();
  // The ! character is in neither Base64 alphabet, so this fails for a reason other than length.
  bad.encodedMuk = "!!";
  EXPECT_FALSE(bad.ToZuSession());
  // An unparsable time and a JSON array both fail at FromJSON, before any conversion.
  EXPECT_FALSE(model::SessionFile::FromJSON(R"({"timeCreated":"yesterday"})"));
  EXPECT_FALSE(model::SessionFile::FromJSON(R"(["x"])"));
}

// Request IDs count 10 ns units since timeCreated. At kStart plus 1.5 s: 1500000000 ns / 10 =
// 150000000; at kStart plus 2 s: 200000000.
TEST_F(SessionTest, RequestIDsCountTenNanosecondsFromCreation) {
  // Created while now_ is still kStart from SetUp, so timeCreated is kStart.
  ZuSession s = model::NewZuSession("https://a.b", "ID", Bytes(32, 1));
  now_ = Plus(kStart, 1, 500'000'000);
  EXPECT_EQ(s.NextRequestID(), "150000000");
  // Within the same 10 ns the next ID still grows.
  EXPECT_EQ(s.NextRequestID(), "150000001");
  now_ = Plus(kStart, 2);
  EXPECT_EQ(s.NextRequestID(), "200000000");
  // The session key is named by the session ID and holds the session key bytes.
  EXPECT_EQ(s.EncryptionKey().KID(), "ID");
  EXPECT_EQ(s.EncryptionKey().RawKey(), Bytes(32, 1));
}

// The cases expect this order: a token on piped standard input, then --session, then the
// ZU_SESSION_ variable of the --account shorthand or, without --account, ZU_SESSION_latest, the
// account last written to the config. A piped line that is not a usable token, an empty --session=
// or a malformed flag value leaves the choice to the next source.
TEST_F(SessionTest, TokenSourcesInOrder) {
  Stored piped = SignIn("https://p.quillon.com", "PIPED");
  Stored flagged = SignIn("https://f.quillon.com", "FLAGGED");
  Stored first = SignIn("https://first.quillon.com", "FIRST");
  Stored latest = SignIn("https://latest.quillon.com", "LATEST");
  ASSERT_TRUE(config::UpdateAccountInConfig({"first", "https://first.quillon.com", "a@b", "K", "U1"}));
  ASSERT_TRUE(config::UpdateAccountInConfig({"latest", "https://latest.quillon.com", "c@d", "K", "U2"}));
  ScopedEnv first_env("ZU_SESSION_first", first.token.c_str());
  ScopedEnv latest_env("ZU_SESSION_latest", latest.token.c_str());
  std::string missing = std::string(43, 'A');  // well formed, no file

  struct Case {
    const char* what;
    std::optional<std::string> pipe;  // piped standard input
    std::optional<std::string> session, account;
    std::string want;  // session ID, or the error
    // What the pipe must still hold afterwards.
    std::string rest = "";
  } cases[] = {
      {"the pipe comes first", piped.token + "\nnext\n", flagged.token, "first", "PIPED", "next\n"},
      {"piped token with white space around it", " \t" + piped.token + " \r\n", std::nullopt, std::nullopt, "PIPED"},
      {"a piped line that is no token is consumed", "not a token\nnext\n", flagged.token, std::nullopt, "FLAGGED",
       "next\n"},
      {"a piped token without a file", missing + "\n", flagged.token, std::nullopt, "FLAGGED"},
      {"an empty pipe", "", flagged.token, std::nullopt, "FLAGGED"},
      {"the flag before the environment", std::nullopt, flagged.token, std::nullopt, "FLAGGED"},
      {"--session= is no token", std::nullopt, "", std::nullopt, "LATEST"},
      {"a malformed flag value", std::nullopt, flagged.token + "x", std::nullopt, "LATEST"},
      {"--account chooses the variable", std::nullopt, std::nullopt, "first", "FIRST"},
      {"--account= with no such variable", std::nullopt, std::nullopt, "", std::string(kNotSignedIn)},
      {"a token without a file", std::nullopt, missing, "nobody", std::string(kNotSignedIn)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<StdinFrom> in;
    // The pipe exists only for this one Init call; without it the fixture's empty regular file
    // stays in place.
    if (c.pipe) in.emplace(*c.pipe);
    auto r = Init(c.session, c.account);
    EXPECT_EQ(IdOf(r), c.want);
    if (c.pipe) {
      // Only the first line is consumed, token or not, so the remainder is left for the command.
      EXPECT_EQ(StdinFrom::Rest(), c.rest);
    }
  }

  // A token in a regular file on standard input is not read at all.
  StdinFrom file(piped.token + "\n", StdinFrom::kFile);
  // With standard input a regular file, the token in it is ignored, the default account's variable
  // wins, and nothing is consumed.
  EXPECT_EQ(IdOf(Init()), "LATEST");
  EXPECT_EQ(StdinFrom::Rest(), piped.token + "\n");
}

// With only a logger, session::Init reads --session and --account from the process arguments,
// accepts --SESSION as --session, and sends its errors to that logger.
TEST_F(SessionTest, InitTakesFlagsFromTheCommandLineAndLogsThroughTheLogger) {
  Stored a = SignIn("https://a.quillon.com", "A");
  Stored b = SignIn("https://b.quillon.com", "B");
  ScopedEnv env("ZU_SESSION_acct", b.token.c_str());
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  log::LogFlags flags;
  flags.Level = 1;
  flags.Output = 2;
  log::ZULogger logger = log::NewLogger(file, flags);

  flag::SetProcessArgs({"zu", "get", "item", "x", "--SESSION=" + a.token, "--account=nobody"});
  EXPECT_EQ(IdOf(session::Init(logger)), "A");
  // An empty --session= gives no token, so ZU_SESSION_acct decides.
  flag::SetProcessArgs({"zu", "get", "item", "--session=", "--account=acct"});
  EXPECT_EQ(IdOf(session::Init(logger)), "B");
  flag::SetProcessArgs({"zu", "get", "item", "--session", "--account=nobody"});
  EXPECT_EQ(IdOf(session::Init(logger)), std::string(kNotSignedIn));

  // A failed timestamp update reaches the log as an error line. The file size
  // limit stops the session file's rewrite but leaves room for the log line.
  rlimit old{}, small{};
  getrlimit(RLIMIT_FSIZE, &old);
  // The limit is 16 bytes below the session file's size, so rewriting that file, whose size barely
  // changes, crosses it, while the short log line in the fresh temporary file fits.
  small = {Slurp(a.path).size() - 16, old.rlim_max};
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
  // process.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  flag::SetProcessArgs({"zu", "get", "item", "--session=" + a.token});
  auto r = session::Init(logger);
  // The limit, handler and arguments are restored before any assertion, so a failure cannot leave
  // them in place for later cases.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  flag::SetProcessArgs({"zu"});
  // The failed rewrite does not make Init fail.
  EXPECT_TRUE(r);
  // Flushes and rewinds before reading back what the logger wrote through the same FILE.
  std::fflush(file);
  std::rewind(file);
  std::string logged;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, file)) logged.append(buf, n);
  std::fclose(file);
  EXPECT_NE(logged.find(" (ERROR) Unable to update timestamp for session file " + a.path.string() + "\n"),
            std::string::npos)
      << logged;
}

// With no account in the config, ZU_SESSION_ with an empty suffix is not consulted. Once an
// account with an empty shorthand exists, that same variable is found.
TEST_F(SessionTest, NoConfigurationMeansNoEnvironmentSource) {
  Stored s = SignIn("https://x.quillon.com", "X");
  ScopedEnv env("ZU_SESSION_", s.token.c_str());  // would be found with an empty shorthand
  EXPECT_EQ(IdOf(Init()), std::string(kNotSignedIn));
  ASSERT_TRUE(config::UpdateAccountInConfig({"", "https://x.quillon.com", "a@b", "K", "U"}));
  EXPECT_EQ(IdOf(Init()), "X");
}

// A session file that exists but cannot be used ends Init with an error instead of moving on to
// another source, and Init leaves that file unchanged.
TEST_F(SessionTest, UnusableSessionFilesStopTheSearch) {
  Stored good = SignIn("https://good.quillon.com", "GOOD");
  Stored victim = SignIn("https://victim.quillon.com", "VICTIM");
  std::string original = Slurp(victim.path);

  // The record encrypted with another key, under the victim's file name.
  auto other = NewSessionFileEncryptionKey();
  ASSERT_TRUE(other);
  // Re-encrypts the victim's record under another key but keeps the victim's path, so the kid in
  // the file no longer matches the token's key.
  ASSERT_TRUE(victim.session.SaveToFile(other->key, victim.path));
  std::string foreign = Slurp(victim.path);

  // A record whose key does not decode.
  auto victim_key = SessionFileKeyFromToken(victim.token);
  ASSERT_TRUE(victim_key);
  // Valid JSON whose encodedKey is one character and cannot decode, so decryption succeeds and
  // conversion fails.
  auto damaged = victim_key->Encrypt(std::string(R"({"rawUrl":"u","uuid":"V","encodedKey":"a"})"));
  ASSERT_TRUE(damaged);
  // Wrapped with an accessed time of kStart, the shape of a stored file.
  std::string damaged_file = model::StoredSessionFile{*damaged, kStart}.ToJSON();

  struct Case {
    const char* what;
    std::string contents;
    std::string error_start;
  } cases[] = {
      {"not JSON", "{not json", "invalid JSON"},
      {"encrypted with another key", foreign,
       "Attempting to decrypt message with KID " + other->key.KID() + " using KID " + victim_key->KID() +
           ". Client used wrong Key."},
      {"a damaged record", damaged_file, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Spit(victim.path, c.contents);
    auto r = Init(victim.token, std::nullopt);
    ASSERT_FALSE(r);
    // rfind at position 0 is a prefix test; the empty prefix of the damaged case accepts any error
    // text.
    EXPECT_EQ(r.error().Text().rfind(c.error_start, 0), 0u) << r.error().Text();
    EXPECT_EQ(Slurp(victim.path), c.contents) << "an unusable file is left as it is";
  }
  // Restoring the original bytes makes the token work again, and the other session was never
  // affected.
  Spit(victim.path, original);
  EXPECT_EQ(IdOf(Init(victim.token)), "VICTIM");
  EXPECT_EQ(IdOf(Init(good.token)), "GOOD");
}

// Sessions are signed in at kStart, +2 min and +5 min, and Init runs at +31 min, so they have been
// idle 31, 29 and 26 minutes. Using the current one rewrites its accessed time and deletes the
// file idle over 30 minutes.
TEST_F(SessionTest, UseRenewsAccessedAndCleansUpIdleSessions) {
  Stored old31 = SignIn("https://a.quillon.com", "OLD31");
  now_ = Plus(kStart, 2 * 60);
  Stored old29 = SignIn("https://b.quillon.com", "OLD29");
  now_ = Plus(kStart, 5 * 60);
  Stored current = SignIn("https://c.quillon.com", "CURRENT");
  std::string before = Slurp(current.path);

  now_ = Plus(kStart, 31 * 60);
  auto r = Init(current.token);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->session.RawURL, "https://c.quillon.com");
  EXPECT_EQ(r->session.MUK, current.session.MUK);
  // Nothing is logged because the renewal succeeded.
  EXPECT_TRUE(logged_.empty());

  EXPECT_FALSE(std::filesystem::exists(old31.path));
  EXPECT_TRUE(std::filesystem::exists(old29.path));
  auto renewed = model::StoredSessionFile::FromJSON(Slurp(current.path));
  auto previous = model::StoredSessionFile::FromJSON(before);
  ASSERT_TRUE(renewed && previous);
  // Only accessed moves to now_; the encrypted message stays identical and the mode stays 0600.
  EXPECT_EQ(renewed->accessed, now_);
  EXPECT_EQ(renewed->message, previous->message) << "only the time changes";
  EXPECT_EQ(ModeOf(current.path), 0600);

  // The deleted session now reads as not signed in, while the one idle 29 minutes still works.
  EXPECT_EQ(IdOf(Init(old31.token)), std::string(kNotSignedIn));
  EXPECT_EQ(IdOf(Init(old29.token)), "OLD29");
}

// Tests DeleteExpiredSessionFiles on hand-written files. Exactly 30 minutes idle is kept; 30
// minutes and 1 ns is deleted, and so is a record with no accessed time. Future times, text that
// is not JSON, a bad time and a JSON array are all kept, as are directories and the current
// session file.
TEST_F(SessionTest, ExpiryBoundary) {
  Stored current = SignIn("https://c.quillon.com", "CURRENT");
  auto dir = SessionDir();
  struct Case {
    const char* name;
    std::string contents;
    bool deleted;
  } cases[] = {
      {".exactly30", model::StoredSessionFile{{}, Plus(kStart, -30 * 60)}.ToJSON(), false},
      {".over30", model::StoredSessionFile{{}, Plus(kStart, -30 * 60 - 1, 999'999'999)}.ToJSON(), true},
      {".secondOver30", model::StoredSessionFile{{}, Plus(kStart, -31 * 60)}.ToJSON(), true},
      {".recent", model::StoredSessionFile{{}, Plus(kStart, -60)}.ToJSON(), false},
      {".future", model::StoredSessionFile{{}, Plus(kStart, 3600)}.ToJSON(), false},
      {".noAccessed", R"({"kid":"x","data":"y"})", true},
      {".notJson", "garbage", false},
      {".badTime", R"({"accessed":"yesterday"})", false},
      {".array", "[]", false},
  };
  for (const auto& c : cases) Spit(dir / c.name, c.contents);
  std::filesystem::create_directory(dir / ".subdir");
  DeleteExpiredSessionFiles(dir, current.path, kStart);
  for (const auto& c : cases) EXPECT_EQ(!std::filesystem::exists(dir / c.name), c.deleted) << c.name;
  EXPECT_TRUE(std::filesystem::exists(dir / ".subdir"));
  EXPECT_TRUE(std::filesystem::exists(current.path));
}

// At +45 minutes the current file is stale by its own accessed time. The 64-byte limit is below
// its size, so the rewrite fails. Init still returns the session, logs one line naming the file,
// and neither changes nor deletes the file.
TEST_F(SessionTest, FailedTimestampUpdateIsLoggedAndHarmless) {
  Stored current = SignIn("https://c.quillon.com", "CURRENT");
  std::string before = Slurp(current.path);
  now_ = Plus(kStart, 45 * 60);
  // A file size limit below the session file's size makes the rewrite fail.
  rlimit old{}, small{};
  getrlimit(RLIMIT_FSIZE, &old);
  small = {64, old.rlim_max};
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  auto r = Init(current.token);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->session.UUID, "CURRENT");
  EXPECT_EQ(logged_, std::vector<std::string>{"Unable to update timestamp for session file " + current.path.string()});
  // The stale file is neither damaged nor deleted by its own run.
  EXPECT_EQ(Slurp(current.path), before);
  size_t entries = 0;
  // Counting regular files checks that the failed write left no other file in the directory.
  for (auto& e : std::filesystem::directory_iterator(SessionDir())) entries += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, 1u);
}

// Each case spoils the session directory in one way. GetSessionDir must then refuse it and give a
// reason, key creation must fail, and Init with a well-formed token must report that same error.
// Once the path is removed, GetSessionDir creates the directory with mode 0700.
TEST_F(SessionTest, SessionDirectoryMustBePrivate) {
  auto dir = SessionDir();
  auto elsewhere = tmp_.path() / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  std::filesystem::permissions(elsewhere, std::filesystem::perms(0700));
  struct Case {
    const char* what;
    std::function<bool()> prepare;  // false: skip the case
    std::string reason;
  } cases[] = {
      {"open to everyone",
       [&] {
         std::filesystem::create_directory(dir);
         std::filesystem::permissions(dir, std::filesystem::perms(0777));
         return true;
       },
       "other users have access to it"},
      {"readable by the group",
       [&] {
         std::filesystem::create_directory(dir);
         std::filesystem::permissions(dir, std::filesystem::perms(0750));
         return true;
       },
       "other users have access to it"},
      {"a symbolic link to a private directory",
       [&] {
         // The link target is itself private, so only the link can cause the refusal.
         std::filesystem::create_directory_symlink(elsewhere, dir);
         return true;
       },
       "it is a symbolic link"},
      {"a file",
       [&] {
         Spit(dir, "x");
         return true;
       },
       "it is not a directory"},
      {"owned by another user",
       [&] {
         if (geteuid() != 0) return false;  // only root can give a directory away
         std::filesystem::create_directory(dir);
         std::filesystem::permissions(dir, std::filesystem::perms(0700));
         // A failed chown skips the case instead of testing a directory that was never given away.
         return chown(dir.c_str(), 65534, 65534) == 0;
       },
       "it belongs to another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with nothing at the path.
    std::filesystem::remove_all(dir);
    if (!c.prepare()) {
      std::cout << "skipped: " << c.what << " (needs root)\n";
      continue;
    }
    auto got = GetSessionDir();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "Unable to use the session directory " + dir.string() + ": " + c.reason);
    EXPECT_FALSE(NewSessionFileEncryptionKey());
    // A token that needs the directory gets the same error rather than "not signed in".
    auto r = Init(std::string(43, 'A'));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), got.error().Text());
  }
  std::filesystem::remove_all(dir);
  auto fresh = GetSessionDir();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, dir);
  EXPECT_EQ(ModeOf(dir), 0700);
}

// A symbolic link at the session file's path, pointing at the real file, is not followed: Init
// reports not signed in and the link remains.
TEST_F(SessionTest, SessionFilesAreNotFollowedThroughLinks) {
  Stored s = SignIn("https://c.quillon.com", "CURRENT");
  auto moved = tmp_.path() / "moved";
  std::filesystem::rename(s.path, moved);
  std::filesystem::create_symlink(moved, s.path);
  EXPECT_EQ(IdOf(Init(s.token)), std::string(kNotSignedIn));
  EXPECT_TRUE(std::filesystem::is_symlink(s.path));
}

}  // namespace
}  // namespace zu::server::session
