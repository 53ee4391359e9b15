#pragma once
// A running zu-service for end-to-end tests.
//
//   zu::test::Service svc;                    // serve on 127.0.0.1:0, fresh database
//   zu::test::Service two({"127.0.0.1:0", "127.0.0.2:0"});
//   auto account = svc.CreateAccount();        // e-mail, password, secret key, user UUID
//   svc.Url()                                  // "http://127.0.0.1:PORT" (Url(1): second address)
//   svc.Admin({"add-totp", "--email", account.email});  // any admin subcommand; --db is added
//   svc.Stats().connections                    // accepted connections so far
//   zu::test::Service tls({"127.0.0.1:0"}, "", Service::Tls{cert, key});  // HTTPS; Url() is
//                                              // "https://team.localhost:PORT" (the name in Tls)
//
// or, as a GoogleTest fixture that gives every test a fresh service and account:
//
//   class SigninTest : public zu::test::ServiceFixture {};
//   TEST_F(SigninTest, Works) { ... service().Url() ... account().secretKey ... }
//
// The service is stopped (SIGTERM, then SIGKILL after 5 s) and its temporary
// directory removed when the object goes away. Accounts use 300 PBKDF2
// iterations unless told otherwise, so sign-ins stay fast.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "json/json.hpp"
#include "run.hpp"

#ifndef ZU_SERVICE_BINARY
#error "ZU_SERVICE_BINARY must name the zu-service executable"
#endif

namespace zu::test {

class Service {
 public:
  struct Account {
    std::string url;  // the sign-in address
    std::string email;
    std::string password;
    std::string secretKey;  // "A3-XXXXXX-..."
    std::string userUuid;
    std::string accountUuid;
  };
  struct Counts {
    int64_t connections = 0;
    int64_t requests = 0;
  };

  // HTTPS: the certificate and key files (PEM) and the host name addresses use.
  struct Tls {
    std::string cert;
    std::string key;
    std::string name = "team.localhost";
  };

  // Serves on the given addresses with a fresh database in a new temporary
  // directory, or with the database file `db` when given (kept afterwards).
  explicit Service(std::vector<std::string> listen = {"127.0.0.1:0"}, std::string db = "",
                   std::optional<Tls> tls = std::nullopt)
      : tls_(std::move(tls)) {
    if (db.empty()) {
      std::string base = std::filesystem::temp_directory_path() / "zu-service-test-XXXXXX";
      std::vector<char> tmpl(base.begin(), base.end());
      tmpl.push_back('\0');
      if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
      dir_ = tmpl.data();
      db_ = dir_ + "/service.db";
    } else {
      db_ = std::move(db);
    }
    Start(listen);
  }
  ~Service() { Stop(); }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const std::string& DbPath() const { return db_; }
  const std::string& Dir() const { return dir_; }
  // "127.0.0.1:PORT" as the service reported it.
  const std::string& Address(size_t i = 0) const { return addresses_.at(i); }
  std::string Url(size_t i = 0) const {
    return tls_ ? "https://" + tls_->name + ":" + std::to_string(Port(i)) : "http://" + Address(i);
  }
  pid_t Pid() const { return pid_; }
  int Port(size_t i = 0) const { return std::stoi(Address(i).substr(Address(i).rfind(':') + 1)); }

  // Runs `zu-service <args...> --db FILE` (run.hpp's RunProgram) and returns its outputs.
  RunResult Admin(std::vector<std::string> args, const std::string& input = "") const {
    args.push_back("--db");
    args.push_back(db_);
    return RunProgram(ZU_SERVICE_BINARY, args, {}, input);
  }
  // As Admin, but a failure fails the test.
  std::string AdminOk(std::vector<std::string> args, const std::string& input = "") const {
    auto r = Admin(args, input);
    EXPECT_EQ(r.status, 0) << "zu-service " << (args.empty() ? "" : args[0]) << " failed: " << r.err;
    return r.out;
  }

  // Creates an account whose sign-in address is this service (address i).
  Account CreateAccount(const std::string& email = "owner@example.com",
                        const std::string& password = "correct horse battery staple", int iterations = 300,
                        std::vector<std::string> extra = {}, size_t address = 0) const {
    std::vector<std::string> args{"create-account",
                                  "--email",
                                  email,
                                  "--first-name",
                                  "Olivia",
                                  "--last-name",
                                  "Owner",
                                  "--url",
                                  Url(address),
                                  "--iterations",
                                  std::to_string(iterations)};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = Admin(args, password + "\n");
    if (r.status != 0) throw std::runtime_error("create-account failed: " + r.err);
    auto v = json::Parse(r.out);
    if (!v) throw std::runtime_error("create-account printed no JSON: " + r.out);
    Account a;
    a.password = password;
    (void)json::Get(*v, "url", a.url);
    (void)json::Get(*v, "email", a.email);
    (void)json::Get(*v, "secretKey", a.secretKey);
    (void)json::Get(*v, "userUuid", a.userUuid);
    (void)json::Get(*v, "accountUuid", a.accountUuid);
    return a;
  }

  Counts Stats() const {
    auto r = Admin({"stats"});
    Counts c;
    auto v = json::Parse(r.out);
    if (v) {
      (void)json::Get(*v, "connections", c.connections);
      (void)json::Get(*v, "requests", c.requests);
    }
    return c;
  }

  // Stops the service; returns its exit status (128 + signal when it had to
  // be killed), or -1 when it was not running.
  int Stop() {
    int status = -1;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st = 0;
      bool done = false;
      for (int i = 0; i < 500 && !done; ++i) {
        done = waitpid(pid_, &st, WNOHANG) == pid_;
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!done) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
      }
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pid_ = -1;
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
    return status;
  }

 private:
  void Start(const std::vector<std::string>& listen) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argv{ZU_SERVICE_BINARY, "serve"};
    for (const auto& l : listen) {
      argv.push_back("--listen");
      argv.push_back(l);
    }
    argv.push_back("--db");
    argv.push_back(db_);
    if (tls_) argv.insert(argv.end(), {"--cert", tls_->cert, "--key", tls_->key});
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(out[1], 1);
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
      execv(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (addresses_.size() < listen.size() && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = text.find('\n')) != std::string::npos) {
        std::string line = text.substr(0, nl);
        text.erase(0, nl + 1);
        const std::string prefix = "listening on ";
        if (line.rfind(prefix, 0) == 0) addresses_.push_back(line.substr(prefix.size()));
      }
    }
    close(out[0]);
    if (addresses_.size() != listen.size()) {
      Stop();
      throw std::runtime_error("zu-service did not start listening");
    }
  }

  std::optional<Tls> tls_;
  std::string dir_;
  std::string db_;
  std::vector<std::string> addresses_;
  pid_t pid_ = -1;
};

// A fresh service and one account for every test.
class ServiceFixture : public ::testing::Test {
 protected:
  // Override to listen on more addresses (e.g. {"127.0.0.1:0", "127.0.0.2:0"}).
  virtual std::vector<std::string> ListenAddresses() const { return {"127.0.0.1:0"}; }

  void SetUp() override {
    service_.emplace(ListenAddresses());
    account_ = service_->CreateAccount();
  }
  void TearDown() override { service_.reset(); }

  Service& service() { return *service_; }
  const Service::Account& account() const { return account_; }

 private:
  std::optional<Service> service_;
  Service::Account account_;
};

}  // namespace zu::test
