#pragma once
// A fixture for running zu in a signed-in session against a fresh zu-service:
// every test gets its own HOME, TMPDIR, service, database and owner account.
//
//   class MyTest : public zu::test::ZuSessionTest {};
//   TEST_F(MyTest, X) {
//     SignIn(owner_);                                   // keeps the session token
//     RunResult r = Zu({"get", "item", "GitHub"});      // --session=<token> is added
//     ErrorText(r), Json(r), svc().Admin({...})
//   }
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "run.hpp"
#include "service_fixture.hpp"

namespace zu::test {

class ZuSessionTest : public TempHomeTest {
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
  RunResult Zu(std::vector<std::string> args, const std::optional<std::string>& input = std::nullopt) {
    return RunZu(WithSession(std::move(args)), {}, input);
  }

  // The logged error's text without the "[LOG] date time (ERROR) " prefix,
  // line feeds inside it kept, the logger's final line feed dropped.
  static std::string ErrorText(const RunResult& r) {
    size_t at = r.err.find("(ERROR) ");
    if (at == std::string::npos) return "";
    std::string text = r.err.substr(at + 8);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  // The same with the final line feed kept: a message that ends in one gets
  // no second one from the logger.
  static std::string FullErrorText(const RunResult& r) {
    size_t at = r.err.find("(ERROR) ");
    return at == std::string::npos ? "" : r.err.substr(at + 8);
  }

  static json::Value Json(const RunResult& r) {
    auto v = json::Parse(r.out);
    EXPECT_TRUE(v.has_value()) << r.out;
    return v ? *v : json::Value();
  }

  static std::string Title(const json::Value& item) {
    const json::Value* overview = json::Find(item, "overview");
    std::string title;
    if (overview != nullptr) (void)json::Get(*overview, "title", title);
    return title;
  }

  static std::multiset<std::string> Titles(const json::Value& list) {
    std::multiset<std::string> out;
    for (const auto& item : list) out.insert(Title(item));
    return out;
  }

  Service& svc() { return *service_; }
  const Service::Account& owner() const { return owner_; }
  const std::string& token() const { return token_; }

  std::optional<Service> service_;
  Service::Account owner_;
  std::string token_;
};

}  // namespace zu::test
