// zu signin, signout and update against a running zu-service, as a user runs them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "crypto/symmetric_key.hpp"
#include "json/json.hpp"
#include "run.hpp"
#include "server/model/session.hpp"
#include "server/session/session.hpp"
#include "service_fixture.hpp"

namespace zu::test {
namespace {

namespace fs = std::filesystem;

// The exact error text expected from signout when the given session can no longer be used, whether
// it was already signed out or belongs to another account.
const char kNotSignedIn[] = "You are not currently signed in. Please run `zu signin --help` for instructions";

// Builds the expected device name in the registration and removal errors; returns "cli" when
// gethostname fails or yields an empty name, so the tests assume the same fallback.
std::string HostName() {
  char buf[256] = {0};
  // The buffer starts zeroed and only sizeof - 1 bytes are offered, so the name is always
  // NUL-terminated even if gethostname truncates it.
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "cli";
  return buf;
}

// True only for exactly 43 characters, each a letter, a digit, '-' or '_'; the cast keeps isalnum
// defined for bytes above 127.
bool IsTokenText(std::string_view t) {
  if (t.size() != 43) return false;
  for (char c : t) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

// The token of the export statement signin prints by default.
std::string TokenOfExport(const std::string& out) {
  // Example: for "export ZU_SESSION_127=\"" the '=' sits at index 21, so the token spans 23..65
  // and its closing quote is at 66; the output must therefore hold at least 67 characters, which
  // is eq + 2 + 44.
  size_t eq = out.find("=\"");
  // Any other shape, a missing prefix, no =" or too short a text, yields "", which the callers
  // catch with a size or emptiness check.
  if (!out.starts_with("export ZU_SESSION_") || eq == std::string::npos || out.size() < eq + 2 + 44) return "";
  std::string token = out.substr(eq + 2, 43);
  // The token must also be followed directly by a closing quote, so a 44-character token would be
  // rejected rather than cut.
  return IsTokenText(token) && out[eq + 2 + 43] == '"' ? token : "";
}

// "[LOG] yyyy/mm/dd hh:mm:ss (ERROR) " at the start of the text.
bool StartsWithErrorPrefix(const std::string& err) {
  // Each '0' in the pattern stands for any single digit; every other character must match exactly,
  // so the timestamp's layout is checked but not its value.
  const std::string pattern = "[LOG] 0000/00/00 00:00:00 (ERROR) ";
  if (err.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    bool ok = pattern[i] == '0' ? std::isdigit(static_cast<unsigned char>(err[i])) != 0 : err[i] == pattern[i];
    if (!ok) return false;
  }
  return true;
}

// Returns "" when the file cannot be opened, which json::Parse then rejects, so Config() yields
// nullopt for a missing config.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test gets its own service on a loopback address with an ephemeral port and one fresh
// account; the service is reset before the temporary HOME is torn down.
class SigninE2ETest : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    service_.emplace(std::vector<std::string>{"127.0.0.1:0"});
    account_ = service_->CreateAccount();
  }
  void TearDown() override {
    service_.reset();
    TempHomeTest::TearDown();
  }

  Service& service() { return *service_; }
  const Service::Account& account() const { return account_; }

  // The first sign-in on this device, with the password as the fourth argument.
  RunResult FirstSignin(std::vector<std::string> extra = {}, const Env& env = {}) {
    // The first sign-in form: address, email, secret key and password as positional arguments,
    // followed by any extra flags.
    std::vector<std::string> args{"signin", account_.url, account_.email, account_.secretKey, account_.password};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunZu(args, env);
  }

  // The config file zu writes under HOME, parsed; nullopt when it is missing or not JSON, so
  // callers that dereference it assume a sign-in succeeded.
  std::optional<json::Value> Config() {
    auto v = json::Parse(ReadFile(home() / ".zu" / "config"));
    if (!v) return std::nullopt;
    return *v;
  }

  // Session files live under TMPDIR in a directory named after the current uid, so parallel users
  // of one machine do not share them.
  fs::path SessionDir() const { return tmp() / (std::to_string(getuid()) + ".com.corvanta.zu"); }
  std::vector<fs::path> SessionFiles() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code overload makes a missing directory yield an empty list instead of throwing,
    // which the tests use to assert that no session was saved.
    for (const auto& e : fs::directory_iterator(SessionDir(), ec)) out.push_back(e.path());
    return out;
  }

  // The error line's text, without the "[LOG] date time (ERROR) " prefix.
  static std::string ErrorText(const RunResult& r) {
    size_t at = r.err.find("(ERROR) ");
    if (at == std::string::npos) return "";
    std::string text = r.err.substr(at + 8);
    // Unlike the shared fixture's version, this cuts at the first line feed, so only the first
    // line of a multi-line error is compared.
    if (size_t nl = text.find('\n'); nl != std::string::npos) text.erase(nl);
    return text;
  }

  std::optional<Service> service_;
  Service::Account account_;
};

TEST_F(SigninE2ETest, FirstSigninStoresTheAccountAndPrintsTheExportStatement) {
  // Counted before the run so the check below compares only the connections this sign-in opened.
  auto before = service().Stats().connections;
  RunResult r = FirstSignin();
  ASSERT_EQ(r.status, 0) << r.err;
  std::string token = TokenOfExport(r.out);
  ASSERT_EQ(token.size(), 43u) << r.out;
  // The shorthand "127" is the first label of the loopback address the account's URL uses.
  EXPECT_EQ(r.out, "export ZU_SESSION_127=\"" + token +
                       "\"\n"
                       "# This command is meant to be used with your shell's eval function.\n"
                       "# Run 'eval $(zu signin 127)' to sign in to your Quillon account.\n"
                       "# If you wish to use the session token itself, pass the --output=raw flag value.\n");
  EXPECT_EQ(r.err, "");
  // The whole sign-in (lookup, device registration, lookup, SRP, verify, keysets) used one connection.
  EXPECT_EQ(service().Stats().connections - before, 1);

  // The config records the account under that shorthand and remembers it as latest_signin, which
  // later bare "zu signin 127" runs rely on.
  auto config = Config();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ((*config)["latest_signin"], "127");
  const auto& acc = (*config)["accounts"][0];
  EXPECT_EQ(acc["shorthand"], "127");
  EXPECT_EQ(acc["url"], account().url);
  EXPECT_EQ(acc["email"], account().email);
  EXPECT_EQ(acc["accountKey"], account().secretKey);
  EXPECT_EQ(acc["userUUID"], account().userUuid);

  auto files = SessionFiles();
  ASSERT_EQ(files.size(), 1u);
  // Masking with 0777 drops the file-type bits, leaving only the permission bits: owner-only
  // read/write for the file, owner-only access for the directory.
  struct stat st {};
  ASSERT_EQ(stat(files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(SessionDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Nothing of the secrets in the clear.
  std::string stored = ReadFile(files[0]);
  // The session file is read raw; neither the password nor the URL may appear in it as plain text.
  EXPECT_EQ(stored.find(account().password), std::string::npos);
  EXPECT_EQ(stored.find(account().url), std::string::npos);
}

TEST_F(SigninE2ETest, FirstSigninWithPipedPassword) {
  // Without a fourth positional argument the password is read from stdin, here piped with a
  // trailing line feed.
  RunResult r = RunZu({"signin", account().url, account().email, account().secretKey, "--output=raw"}, {},
                      account().password + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  // Raw output is the 43-character token plus one line feed, 44 characters in all.
  EXPECT_TRUE(r.out.size() == 44 && IsTokenText(r.out.substr(0, 43)) && r.out.back() == '\n') << r.out;
}

TEST_F(SigninE2ETest, ShorthandFromTheFirstLabelOrTheFlag) {
  // zu resolves every name under localhost to the loopback address.
  const std::string named = "http://my-team.localhost:" + std::to_string(service().Port());
  // The first label "my-team" becomes the shorthand "my_team", its '-' replaced by '_', while the
  // URL is stored exactly as given.
  RunResult r = RunZu({"signin", named, account().email, account().secretKey, account().password});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("export ZU_SESSION_my_team=\""), std::string::npos) << r.out;
  EXPECT_EQ((*Config())["accounts"][0]["shorthand"], "my_team");
  EXPECT_EQ((*Config())["accounts"][0]["url"], named);

  // Removing the config makes the next run a first sign-in again, so the --shorthand flag is
  // honoured rather than ignored.
  fs::remove_all(home() / ".zu");
  r = FirstSignin({"--shorthand=work"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("export ZU_SESSION_work=\"")) << r.out;
  EXPECT_EQ((*Config())["latest_signin"], "work");
}

TEST_F(SigninE2ETest, LaterSigninsByShorthandOrAddress) {
  ASSERT_EQ(FirstSignin({"--shorthand=acme"}).status, 0);
  const std::string piped = account().password + "\n";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> input;
  };
  // Later sign-ins name a stored account by shorthand or by URL, with the password either as an
  // argument or on stdin.
  const Case cases[] = {
      {{"signin", "acme", account().password, "--output=raw"}, std::nullopt},
      {{"signin", "acme", "--output=raw"}, piped},
      {{"signin", account().url, "--output=raw"}, piped},
      // --shorthand is not consulted for a stored account
      {{"signin", "acme", "--shorthand=other", "--output=raw"}, piped},
  };
  for (const auto& c : cases) {
    RunResult r = RunZu(c.args, {}, c.input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), 44u);
  }
  // None of the four later sign-ins added an account or renamed the stored one.
  EXPECT_EQ((*Config())["accounts"].size(), 1u);
  EXPECT_EQ((*Config())["accounts"][0]["shorthand"], "acme");
  // Five sessions: the first sign-in plus the four cases, none replacing an earlier file.
  EXPECT_EQ(SessionFiles().size(), 5u);  // every sign-in makes a new session
}

// A later sign-in starts deriving the MUK from the parameters remembered at
// the last one; a remembered hint that no longer holds must not matter.
TEST_F(SigninE2ETest, RememberedMUKParametersAreOnlyAHeadStart) {
  // The first sign-in writes the hints file, keyed by user UUID, with the key-derivation
  // parameters it used.
  RunResult first = FirstSignin({"--shorthand=acme", "--output=raw"});
  ASSERT_EQ(first.status, 0) << first.err;
  const fs::path hints = home() / ".zu" / ".signin_hints";
  auto stored = json::Parse(ReadFile(hints));
  ASSERT_TRUE(stored.has_value());
  const std::string user = (*Config())["accounts"][0]["userUUID"];
  ASSERT_TRUE(stored->contains(user)) << ReadFile(hints);
  const json::Value right = (*stored)[user];
  EXPECT_EQ(right["alg"], "PBES2g-HS256");
  EXPECT_EQ(right["p2c"], 300);

  // Two stale hints, one with a different salt and one with a different count, to show that a
  // wrong head start still ends in a working session.
  json::Value wrongSalt = right;
  wrongSalt["p2s"] = "c2FsdA";
  json::Value wrongCount = right;
  wrongCount["p2c"] = 301;
  for (const json::Value& hint : {right, wrongSalt, wrongCount}) {
    // Truncating replaces the whole hints file with a single entry for this user before each
    // sign-in.
    std::ofstream(hints, std::ios::trunc) << json::Write(json::Value{{user, hint}});
    RunResult r = RunZu({"signin", "acme", account().password, "--output=raw"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The session's MUK opens the keysets.
    RunResult vaults = RunZu({"list", "vaults"}, {}, r.out);
    EXPECT_EQ(vaults.status, 0) << hint << vaults.err;
    auto now = json::Parse(ReadFile(hints));
    ASSERT_TRUE(now.has_value());
    // After each sign-in the hints file holds the correct parameters again, whatever stale values
    // it was given.
    EXPECT_EQ((*now)[user], right) << hint;
  }
}

TEST_F(SigninE2ETest, ArgumentErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // An empty expected error means only the exit status, the log prefix and the empty stdout are
  // checked, because the message comes from the address parser.
  const Case cases[] = {
      {{"signin"}, "Missing argument: <signinaddress>"},
      {{"signin", "nosuch"},
       "Account nosuch has never been signed into on this device, run 'zu signin --help' to learn how to sign into "
       "an account for the first time"},
      {{"signin", "nosuch", "a@example.com"}, "Missing argument: <secretkey>"},
      {{"signin", "https://a b", "a@example.com", "A3-X"}, ""},  // the address parser's error
      {{"signin", account().url, account().email, "A4-ABCDEF-GHJKLM-NPQRS-TVWXY-Z2345-6789A", "pw"},
       "invalid account key format."},
      {{"signin", account().url, account().email, "A3-ABC", "pw"}, "invalid account key length."},
  };
  for (const auto& c : cases) {
    RunResult r = RunZu(c.args);
    // The last argument is printed on failure to tell the cases apart.
    EXPECT_EQ(r.status, 1) << c.args.back();
    if (!c.error.empty()) {
      EXPECT_EQ(ErrorText(r), c.error);
    }
    EXPECT_TRUE(StartsWithErrorPrefix(r.err)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // No failed argument check may leave a config behind.
  EXPECT_FALSE(fs::exists(home() / ".zu" / "config"));
}

TEST_F(SigninE2ETest, RawTokenPipedIntoTheNextCommand) {
  RunResult r = FirstSignin({"--output=raw"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(SessionFiles().size(), 1u);
  RunResult out = RunZu({"signout"}, {}, r.out);
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "");
  EXPECT_TRUE(SessionFiles().empty());
}

TEST_F(SigninE2ETest, UnsupportedOutputValueAfterASuccessfulSignin) {
  // Both values fail only at output time, after the sign-in itself has completed.
  for (const char* flag : {"--output=RAW", "--output="}) {
    RunResult r = FirstSignin({flag});
    EXPECT_EQ(r.status, 1);
    // flag + 9 skips "--output=", the nine characters before the value, so the messages begin with
    // "RAW" and with an empty value respectively.
    EXPECT_EQ(ErrorText(r), std::string(flag + 9) + " is not a valid value for the output flag");
    EXPECT_EQ(r.out, "");
  }
  // Both sign-ins completed: sessions saved and the account recorded.
  EXPECT_EQ(SessionFiles().size(), 2u);
  EXPECT_EQ((*Config())["latest_signin"], "127");
}

TEST_F(SigninE2ETest, WrongSecretsLeaveNoSession) {
  std::string wrongKey = account().secretKey;
  // Only the final character changes, between '2' and '3', so the key keeps its form and ID but no
  // longer matches the account.
  wrongKey.back() = wrongKey.back() == '2' ? '3' : '2';  // same key ID, other secret
  const std::vector<std::string> cases[] = {
      {"signin", account().url, account().email, account().secretKey, "wrong password"},
      {"signin", account().url, account().email, wrongKey, account().password},
      {"signin", account().url, "nobody@example.com", account().secretKey, account().password},
  };
  for (const auto& args : cases) {
    RunResult r = RunZu(args);
    EXPECT_EQ(r.status, 1) << r.err;
    std::string e = ErrorText(r);
    // Depending on where the wrong secret is detected, either the service's refusal or a failed
    // decryption is reported; both count as failure here.
    EXPECT_TRUE(e == "Login failed. Please verify your email address and secret key." ||
                e == "cipher: message authentication failed")
        << e;
    EXPECT_EQ(r.out, "");
  }
  // A refused sign-in saves no session and writes no config.
  EXPECT_TRUE(SessionFiles().empty());
  EXPECT_FALSE(fs::exists(home() / ".zu" / "config"));
}

TEST_F(SigninE2ETest, StoredUserUUIDMustMatch) {
  ASSERT_EQ(FirstSignin().status, 0);
  auto config = *Config();
  // Replacing the stored UUID makes the next sign-in land on an account that no longer matches the
  // record.
  config["accounts"][0]["userUUID"] = "SOMEONEELSE";
  std::ofstream(home() / ".zu" / "config") << config.dump(1, '\t');
  RunResult r = RunZu({"signin", "127", account().password});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "Login failed. Signed in account doesn't match original account.");
  // Only the first sign-in's session exists; the mismatched one was not saved.
  EXPECT_EQ(SessionFiles().size(), 1u);
}

TEST_F(SigninE2ETest, DeviceThatCannotBeRegistered) {
  // With --sticky the service keeps refusing to register the device, so even the first sign-in
  // fails and saves nothing.
  service().AdminOk({"set-device-status", "--email", account().email, "--status", "device-not-registered", "--sticky"});
  RunResult r = FirstSignin();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "Cannot register device " + HostName());
  EXPECT_TRUE(SessionFiles().empty());
}

TEST_F(SigninE2ETest, DeletedDeviceIsReauthorised) {
  ASSERT_EQ(FirstSignin().status, 0);
  // Without --sticky the deleted status does not persist and the next sign-in succeeds; with
  // --sticky below it does, and zu reports the device as removed.
  service().AdminOk({"set-device-status", "--email", account().email, "--status", "device-deleted"});
  RunResult r = RunZu({"signin", "127", account().password});
  EXPECT_EQ(r.status, 0) << r.err;
  service().AdminOk({"set-device-status", "--email", account().email, "--status", "device-deleted", "--sticky"});
  r = RunZu({"signin", "127", account().password});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "Device " + HostName() + " has been removed");
}

TEST_F(SigninE2ETest, OneTimePassword) {
  service().AdminOk({"add-totp", "--email", account().email});
  // Fetches the current code from the service and strips trailing CR and LF so it can be edited
  // and piped.
  auto code = [&] {
    std::string c = service().AdminOk({"totp-code", "--email", account().email});
    while (!c.empty() && (c.back() == '\n' || c.back() == '\r')) c.pop_back();
    return c;
  };
  // Wrong length: refused before anything is sent; typed with a space it still counts as six digits.
  RunResult r =
      RunZu({"signin", account().url, account().email, account().secretKey, account().password}, {}, "12345\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "Incorrect One-Time Password length. Expected 6.");
  EXPECT_NE(r.err.find("Enter your six-digit authentication code: "), std::string::npos) << r.err;

  std::string wrong = code();
  // Flipping the first digit between '0' and '1' gives a code of the right length that the service
  // refuses.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  r = RunZu({"signin", account().url, account().email, account().secretKey, account().password}, {}, wrong + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "Incorrect authentication code");
  EXPECT_TRUE(SessionFiles().empty());

  std::string good = code();
  // A space after the third digit must be ignored, so the code still counts as six digits and is
  // accepted.
  good.insert(3, " ");
  r = RunZu({"signin", account().url, account().email, account().secretKey, account().password, "--output=raw"}, {},
            good + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), 44u);
}

TEST_F(SigninE2ETest, DuoPush) {
  struct Case {
    std::vector<std::string> setup;
    int status;
    std::string error;
  };
  // Each case configures the account's push check anew before signing in; only the first lets the
  // sign-in succeed.
  const Case cases[] = {
      {{"--checks", "2"}, 0, ""},
      {{"--push", "deny"}, 1, "Login request denied"},
      {{"--result", "enroll", "--status-message", "Enroll a device first", "--enroll-url",
        "https://duo.example.com/enroll"},
       1,
       "Enroll a device first: https://duo.example.com/enroll"},
      {{"--result", "deny", "--status-message", "Your account is locked"}, 1, "Your account is locked"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"add-duo", "--email", account().email};
    args.insert(args.end(), c.setup.begin(), c.setup.end());
    service().AdminOk(args);
    auto before = service().Stats().requests;
    // The "1" on stdin answers the prompt that comes before the push is sent.
    RunResult r = RunZu({"signin", account().url, account().email, account().secretKey, account().password}, {}, "1\n");
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(TokenOfExport(r.out).size(), 43u);
      // lookup, device, lookup, SRP, verify, push, three checks, keysets
      EXPECT_EQ(service().Stats().requests - before, 10);
    } else {
      EXPECT_EQ(ErrorText(r), c.error);
    }
  }
}

TEST_F(SigninE2ETest, SignoutTwice) {
  RunResult in = FirstSignin();
  std::string token = TokenOfExport(in.out);
  ASSERT_FALSE(token.empty());
  // The session is passed the way the export statement's eval would set it, through the variable
  // named after the shorthand.
  RunResult r = RunZu({"signout"}, {{"ZU_SESSION_127", token}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The same token a second time is refused because its session is gone.
  r = RunZu({"signout"}, {{"ZU_SESSION_127", token}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), kNotSignedIn);
  // The configuration stays.
  EXPECT_EQ((*Config())["latest_signin"], "127");
}

TEST_F(SigninE2ETest, SessionFromPipeFlagOrEnvironment) {
  // Signs in to a stored account and returns the raw token, without its line feed, for the next
  // command.
  auto signinRaw = [&](const std::string& shorthand, const std::string& password) {
    RunResult r = RunZu({"signin", shorthand, password, "--output=raw"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(0, 43);
  };
  ASSERT_EQ(FirstSignin({"--shorthand=first"}).status, 0);
  // A second account in the configuration, signed in last.
  Service::Account second = service().CreateAccount("second@example.com", "another password");
  RunResult r = RunZu({"signin", second.url, second.email, second.secretKey, second.password, "--shorthand=second"});
  ASSERT_EQ(r.status, 0) << r.err;

  // Three ways to hand a session to signout: on stdin, by --session, and by environment variable.
  std::string t = signinRaw("first", account().password);
  EXPECT_EQ(RunZu({"signout"}, {}, t + "\n").status, 0);
  t = signinRaw("first", account().password);
  EXPECT_EQ(RunZu({"signout", "--session=" + t}).status, 0);
  t = signinRaw("first", account().password);
  // Both accounts share the address: the second was stored beside the first.
  EXPECT_EQ((*Config())["accounts"].size(), 2u);
  std::string t2 = signinRaw("second", second.password);
  // latest_signin is "second" now; --account picks the other variable.
  r = RunZu({"signout", "--account=first"}, {{"ZU_SESSION_first", t}, {"ZU_SESSION_second", "x"}});
  EXPECT_EQ(r.status, 0) << r.err;
  // Without --account the latest sign-in, "second", picks which variable is read.
  r = RunZu({"signout"}, {{"ZU_SESSION_first", "x"}, {"ZU_SESSION_second", t2}});
  EXPECT_EQ(r.status, 0) << r.err;
  // t was signed out two steps earlier, so the same token is now refused.
  r = RunZu({"signout", "--account=first"}, {{"ZU_SESSION_first", t}});
  EXPECT_EQ(ErrorText(r), kNotSignedIn);
}

TEST_F(SigninE2ETest, ReplayedRequestIsRefused) {
  RunResult in = FirstSignin({"--output=raw"});
  ASSERT_EQ(in.status, 0);
  std::string token = in.out.substr(0, 43);
  // The token yields the key that decrypts the session file, so the test can rewrite the session's
  // stored state.
  auto key = server::session::SessionFileKeyFromToken(token);
  ASSERT_TRUE(key.has_value());
  auto files = SessionFiles();
  ASSERT_EQ(files.size(), 1u);
  // Moves the session's creation time, the origin of its request IDs.
  auto shiftCreation = [&](int64_t seconds) {
    auto stored = server::model::StoredSessionFile::FromJSON(ReadFile(files[0]));
    ASSERT_TRUE(stored.has_value());
    auto plain = key->Decrypt(stored->message);
    ASSERT_TRUE(plain.has_value());
    auto record = server::model::SessionFile::FromJSON(ToString(*plain));
    ASSERT_TRUE(record.has_value());
    auto session = record->ToZuSession();
    ASSERT_TRUE(session.has_value());
    session->timeCreated.seconds += seconds;
    ASSERT_TRUE(session->SaveToFile(*key, files[0]).has_value());
  };
  // A run whose request IDs lie ten minutes ahead, then one back at the true
  // origin: its IDs lie far below those the service has seen, as a replayed
  // request's would.
  shiftCreation(-600);
  // With the creation time moved 600 seconds back, the elapsed time, and so each request ID, grows
  // by ten minutes.
  RunResult ahead = RunZu({"get", "account"}, {}, token + "\n");
  ASSERT_EQ(ahead.status, 0) << ahead.err;
  // Restores the true creation time, so the next run's IDs fall below those the service has just
  // accepted.
  shiftCreation(600);

  RunResult r = RunZu({"signout"}, {}, token + "\n");
  // The exit status keeps only the low byte of the HTTP status: 401 & 0xff is 145.
  EXPECT_EQ(r.status, 401 & 0xff);
  EXPECT_EQ(ErrorText(r).substr(0, 5), "401: ");
  EXPECT_EQ(SessionFiles().size(), 1u);  // the session file stays when the service refuses
}

TEST_F(SigninE2ETest, Update) {
  // ZU_UPDATE_URL points the update check at the test service instead of the default address.
  const Env env{{"ZU_UPDATE_URL", service().Url()}};
  RunResult r = RunZu({"update"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "You are running the latest version (0.4.1). Thank you for staying up-to-date!\n");
  r = RunZu({"update", "--output=raw"}, env);
  // The raw form prints the service's answer as compact JSON, with null sources when no update is
  // offered.
  EXPECT_EQ(r.out, "{\"available\":\"0\",\"version\":\"0.4.1\",\"relnotes\":\"\",\"sources\":null}\n");

  // The answer is stored for the beta value Y only, so a check made without --beta=Y still sees no
  // update.
  service().AdminOk(
      {"set-update", "--beta", "Y", "--json",
       R"({"available":"1","version":"0.5.0","relnotes":"new","sources":[{"name":"web","url":"https://dl.example.com/zu"}]})"});
  r = RunZu({"update", "--beta=Y"}, env);
  EXPECT_EQ(r.out,
            "Version 0.5.0 is available! (You are running version 0.4.1) Please download our latest version here: "
            "https://dl.example.com/zu\n");
  r = RunZu({"update", "--beta=Y", "--output=raw"}, env);
  EXPECT_EQ(r.out,
            "{\"available\":\"1\",\"version\":\"0.5.0\",\"relnotes\":\"new\",\"sources\":[{\"name\":\"web\",\"url\":"
            "\"https://dl.example.com/zu\"}]}\n");
  // Without --beta the last path segment is empty: the Y answer does not apply.
  r = RunZu({"update"}, env);
  EXPECT_EQ(r.out, "You are running the latest version (0.4.1). Thank you for staying up-to-date!\n");

  // Nothing listens on port 1, so the request fails and the error is expected to name the URL that
  // was tried.
  r = RunZu({"update"}, {{"ZU_UPDATE_URL", "http://127.0.0.1:1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(ErrorText(r).find("http://127.0.0.1:1/check/1/0/CLI/en/041001/"), std::string::npos) << r.err;
}

TEST_F(SigninE2ETest, DeprecatedAPIErrorNamesTheDownload) {
  const Env env{{"ZU_UPDATE_URL", service().Url()}};
  // A 445 status on the keysets request is expected to surface as the deprecation error, with exit
  // status 445 & 0xff, 189.
  service().AdminOk({"set-fault", "--path", "/api/v1/account/keysets", "--status", "445"});
  RunResult r = FirstSignin({}, env);
  EXPECT_EQ(r.status, 445 & 0xff);
  EXPECT_EQ(ErrorText(r), "445: Deprecated API. Update to the latest version.");

  service().AdminOk(
      {"set-update", "--beta", "N", "--json",
       R"({"available":"1","version":"0.5.0","sources":[{"name":"web","url":"https://dl.example.com/zu"}]})"});
  // Once the update check offers a download, the same error names the download URL instead of only
  // asking for an update.
  r = FirstSignin({}, env);
  EXPECT_EQ(r.status, 445 & 0xff);
  EXPECT_EQ(ErrorText(r), "445: Deprecated API. Download the latest version: https://dl.example.com/zu");
  // Neither failing sign-in saved a session, because the keysets request failed.
  EXPECT_TRUE(SessionFiles().empty());
}

// Redirections need a service on two loopback addresses.
class RedirectE2ETest : public SigninE2ETest {
 protected:
  // Calls TempHomeTest::SetUp directly rather than the base fixture's, so only one service is
  // created, bound to both addresses; the inherited TearDown still resets it.
  void SetUp() override {
    TempHomeTest::SetUp();
    service_.emplace(std::vector<std::string>{"127.0.0.1:0", "127.0.0.2:0"});
    account_ = service_->CreateAccount();
  }
};

TEST_F(RedirectE2ETest, NewEmail) {
  service().AdminOk({"set-redirect", "--email", account().email, "--new-email", "moved@example.com"});
  RunResult r = FirstSignin();
  ASSERT_EQ(r.status, 0) << r.err;
  auto acc = (*Config())["accounts"][0];
  // The stored email stays as typed even though the service redirected the sign-in to another
  // email.
  EXPECT_EQ(acc["email"], account().email);  // as typed
  EXPECT_EQ(acc["url"], account().url);
  EXPECT_EQ(acc["userUUID"], account().userUuid);
}

TEST_F(RedirectE2ETest, NewHost) {
  service().AdminOk({"set-redirect", "--email", account().email, "--new-host", service().Address(1)});
  RunResult r = FirstSignin();
  ASSERT_EQ(r.status, 0) << r.err;
  auto acc = (*Config())["accounts"][0];
  // The account is stored under the new host's URL, while its shorthand is still taken from the
  // address first given.
  EXPECT_EQ(acc["url"], service().Url(1));
  EXPECT_EQ(acc["email"], account().email);
  EXPECT_EQ(acc["shorthand"], "127");
  // Later sign-ins go to the new host directly.
  r = RunZu({"signin", "127", account().password});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(RedirectE2ETest, NewDomain) {
  const std::string port = std::to_string(service().Port());
  service().AdminOk({"set-redirect", "--email", account().email, "--new-domain", "newteam"});
  // The mixed-case "Old" label is redirected to the "newteam" domain on the same port, and the
  // stored URL takes the new domain.
  RunResult r = RunZu({"signin", "http://Old.localhost:" + port, account().email, account().secretKey,
                       account().password, "--shorthand=team"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ((*Config())["accounts"][0]["url"], "http://newteam.localhost:" + port);
}

}  // namespace
}  // namespace zu::test
