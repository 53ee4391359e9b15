#pragma once
// A fresh zu-service, HOME and TMPDIR for every test, with zu signed in as
// one user at a time; the session token is passed in the environment, so no
// --session flag joins a command's arguments.
//
//   class MyTest : public zu::test::SignedInTest {};
//   TEST_F(MyTest, X) {
//     NewAccount();                     // owner() of a new account (type B; NewAccount("F") ...)
//     SignIn(owner());
//     RunResult r = Zu({"list", "events", "0", "older"});
//     EXPECT_EQ(ErrorText(r), "...");   // the logged error without its prefix
//   }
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
  }
  void TearDown() override {
    service_.reset();
    TempHomeTest::TearDown();
  }

  // A new account of the type letter; its owner becomes owner().
  void NewAccount(const std::string& type = "B") {
    owner_ =
        service_->CreateAccount("owner@example.com", "correct horse battery staple", 300, {"--account-type", type});
  }

  // Signs `who` in on this device under the shorthand of the address's local part.
  void SignIn(const Service::Account& who) {
    shorthand_ = who.email.substr(0, who.email.find('@'));
    RunResult r =
        RunZu({"signin", who.url, who.email, who.secretKey, who.password, "--output=raw", "--shorthand=" + shorthand_});
    token_.clear();
    ASSERT_EQ(r.status, 0) << r.err;
    token_ = r.out.substr(0, 43);
  }

  // Runs zu, beta commands included, in the session of the last sign-in.
  RunResult Zu(std::vector<std::string> args) {
    return RunZu(args, {{"ZU_ENABLE_BETA", "true"}, {"ZU_SESSION_" + shorthand_, token_}});
  }

  // The logged error's text without the "[LOG] date time (ERROR) " prefix.
  static std::string ErrorText(const RunResult& r) {
    size_t at = r.err.find("(ERROR) ");
    if (at == std::string::npos) return "";
    std::string text = r.err.substr(at + 8);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  Service& svc() { return *service_; }
  const Service::Account& owner() const { return owner_; }
  const std::string& token() const { return token_; }
  const std::string& shorthand() const { return shorthand_; }

 private:
  std::optional<Service> service_;
  Service::Account owner_;
  std::string token_;
  std::string shorthand_;
};

}  // namespace zu::test
