#pragma once
// A fresh zu-service with one account, a temporary HOME and TMPDIR, and zu
// signed in to it: the setting of the end-to-end tests of the commands that
// work within a session.
//
//   class DocumentsTest : public zu::test::SignedInTest {};
//   TEST_F(DocumentsTest, X) {
//     CreateVault(svc(), owner(), "Work");
//     SignIn(owner());
//     RunResult r = Zu({"list", "documents"});
//     EXPECT_EQ(ErrorText(r), "...");
//   }
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "run.hpp"
#include "service_fixture.hpp"

namespace zu::test {

class SignedInTest : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    service_.emplace(std::vector<std::string>{"127.0.0.1:0"});
    owner_ = service_->CreateAccount();
  }
  void TearDown() override {
    service_.reset();
    TempHomeTest::TearDown();
  }

  // Signs `who` in on this device and keeps the session token for Zu().
  // Users of one account share its address, so each gets its own shorthand.
  void SignIn(const Service::Account& who) {
    RunResult r = RunZu({"signin", who.url, who.email, who.secretKey, who.password, "--output=raw",
                         "--shorthand=" + who.email.substr(0, who.email.find('@'))});
    token_.clear();
    ASSERT_EQ(r.status, 0) << r.err;
    token_ = r.out.substr(0, 43);
  }

  // The arguments with the session of the last SignIn.
  std::vector<std::string> WithSession(std::vector<std::string> args) const {
    args.push_back("--session=" + token_);
    return args;
  }
  // Runs zu in the signed-in session.
  RunResult Zu(const std::vector<std::string>& args) { return RunZu(WithSession(args)); }

  // The logged error's text without the "[LOG] date time (ERROR) " prefix and
  // the logger's final line feed.
  static std::string ErrorText(const RunResult& r) {
    size_t at = r.err.find("(ERROR) ");
    if (at == std::string::npos) return "";
    std::string text = r.err.substr(at + 8);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  static json::Value Json(const RunResult& r) {
    auto v = json::Parse(r.out);
    EXPECT_TRUE(v.has_value()) << r.out;
    return v ? *v : json::Value();
  }

  Service& svc() { return *service_; }
  const Service::Account& owner() const { return owner_; }
  const std::string& token() const { return token_; }

  std::optional<Service> service_;
  Service::Account owner_;
  std::string token_;
};

}  // namespace zu::test
