// zu against a service that answers what it likes and a neighbour who plants
// folders: every case ends with a clear error and its exit status, quickly,
// and with nothing written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "run.hpp"
#include "service_fixture.hpp"

namespace zu::test {
namespace {

namespace fs = std::filesystem;

class HostileE2ETest : public TempHomeTest {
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

  Service& svc() { return *service_; }

  RunResult FirstSignin(const Env& extra = {}) {
    return RunZu({"signin", account_.url, account_.email, account_.secretKey, account_.password, "--output=raw"},
                 extra);
  }

  // The error line's text after "(ERROR) ", its final line feed dropped.
  static std::string ErrorText(const RunResult& r) {
    size_t at = r.err.find("(ERROR) ");
    if (at == std::string::npos) return "";
    std::string text = r.err.substr(at + 8);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  fs::path SessionDir() const { return tmp() / (std::to_string(getuid()) + ".com.corvanta.zu"); }
  bool NothingStored() const {
    std::error_code ec;
    return !fs::exists(home() / ".zu" / "config", ec) && fs::is_empty(SessionDir(), ec);
  }

  std::optional<Service> service_;
  Service::Account account_;
};

// A lookup or keysets answer that asks for billions of PBKDF2 iterations is
// refused before deriving, so the run ends at once.
TEST_F(HostileE2ETest, HugeIterationCountsAreRefused) {
  const std::string keyID = account_.secretKey.substr(3, 6);
  svc().AdminOk(
      {"set-fault", "--method", "GET", "--path", "/api/v2/auth/*", "--status", "200", "--count", "1", "--body",
       R"({"status":"ok","sessionID":"kq5ngwnltnhxbbhrz4z3yiqz3i","accountKeyFormat":"A3","accountKeyUuid":")" + keyID +
           R"(","userAuth":{"method":"SRPg-4096","alg":"PBES2g-HS256","iterations":2147483647,"salt":"EBEyQ1RldoeYqbrL3O3-Dw"}})"});
  auto started = std::chrono::steady_clock::now();
  RunResult r = FirstSignin();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "Refusing to derive a key with 2147483647 PBKDF2 iterations: more than 10000000.");
  EXPECT_TRUE(NothingStored());

  // The master keyset's count arrives after the SRP exchange, with the keysets.
  svc().AdminOk({"set-fault", "--method", "GET", "--path", "/api/v1/account/keysets", "--status", "200", "--count", "1",
                 "--encrypt", "--body",
                 R"({"keysets":[{"uuid":"k","encryptedBy":"mp","encSymKey":{"kid":"mp","enc":"A256GCM",)"
                 R"("cty":"b5+jwk+json","iv":"AAAAAAAAAAAAAAAA","data":"AA","alg":"PBES2g-HS256",)"
                 R"("p2c":4294967295,"p2s":"c2FsdA"}}]})"});
  r = FirstSignin();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "Refusing to derive a key with 4294967295 PBKDF2 iterations: more than 10000000.");
  EXPECT_TRUE(NothingStored());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// Nesting far beyond any record's shape is refused with an error, not read
// until the stack runs out.
TEST_F(HostileE2ETest, DeepNestingIsRefused) {
  RunResult in = FirstSignin();
  ASSERT_EQ(in.status, 0) << in.err;
  const std::string token = in.out.substr(0, 43);
  svc().AdminOk({"set-fault", "--method", "GET", "--path", "/api/v1/vaults", "--status", "200", "--count", "1",
                 "--encrypt", "--body",
                 R"([{"uuid":"v","archivedKeys":)" + std::string(20000, '[') + std::string(20000, ']') + "}]"});
  RunResult r = RunZu({"list", "items", "--session=" + token});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ErrorText(r), "invalid JSON: nested more than 512 levels deep");
  EXPECT_EQ(r.out, "");
}

// Control characters in a service's texts are shown escaped: they can
// neither drive the terminal nor forge a line.
TEST_F(HostileE2ETest, ServiceTextIsEscapedOnTheTerminal) {
  svc().AdminOk(
      {"set-fault", "--method", "GET", "--path", "/api/v2/auth/*", "--status", "400", "--count", "1", "--body",
       R"({"errorCode":100,"errorMessage":"\u001b]0;owned\u0007\u001b[2Jgone\n[LOG] 2000/01/01 00:00:00 (ERROR) forged"})"});
  RunResult r = FirstSignin();
  EXPECT_EQ(r.status, 400 & 0xff);
  EXPECT_EQ(ErrorText(r), R"(400: \x1b]0;owned\a\x1b[2Jgone\n[LOG] 2000/01/01 00:00:00 (ERROR) forged)");
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);

  svc().AdminOk(
      {"set-update", "--json",
       R"({"available":"1","version":"9\u001b[2J","sources":[{"name":"w","url":"https://x/\u001b]0;t\u0007"}]})"});
  r = RunZu({"update"}, {{"ZU_UPDATE_URL", svc().Url()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Version 9\\x1b[2J is available! (You are running version 0.4.1) Please download our latest version "
            "here: https://x/\\x1b]0;t\\a\n");
}

// The per-user folder holds the secret key and the session folder the
// sessions: either one open to others, or a link into someone else's folder,
// stops the sign-in before anything is sent or written, naming the folder.
TEST_F(HostileE2ETest, UnsafeFoldersStopTheSigninFirst) {
  const fs::path zu = home() / ".zu";
  const fs::path planted = dir() / "planted";
  struct Case {
    const char* what;
    fs::path folder;
    std::function<void()> prepare;
    std::string want;
  } cases[] = {
      {"per-user folder open to all", zu,
       [&] {
         fs::create_directory(zu);
         fs::permissions(zu, fs::perms(0777));
       },
       "Unable to use the configuration directory " + zu.string() + ": other users can write to it"},
      {"per-user folder linked into another's", zu, [&] { fs::create_directory_symlink(planted, zu); },
       "Unable to use the configuration directory " + zu.string() + ": it is a symbolic link"},
      {"planted session folder", SessionDir(),
       [&] {
         fs::create_directory(SessionDir());
         fs::permissions(SessionDir(), fs::perms(0777));
       },
       "Unable to use the session directory " + SessionDir().string() + ": other users have access to it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(zu);
    fs::remove_all(SessionDir());
    fs::remove_all(planted);
    fs::create_directory(planted);
    fs::permissions(planted, fs::perms(0777));
    c.prepare();
    auto before = svc().Stats().connections;
    RunResult r = FirstSignin();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(ErrorText(r), c.want);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(svc().Stats().connections, before) << "nothing was sent";
    EXPECT_TRUE(fs::is_empty(planted));
    EXPECT_FALSE(fs::exists(zu / "config"));
    EXPECT_FALSE(fs::exists(zu / ".device"));
  }
  // Put right, the same sign-in works.
  fs::remove_all(zu);
  fs::remove_all(SessionDir());
  RunResult r = FirstSignin();
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace zu::test
