// The prompts as a user sees them: each case runs the reader in a child
// process whose controlling terminal, standard input, output and error are a
// new pseudo-terminal, and types into it from this side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>

#include "command/terminal_input.hpp"

namespace zu::command {
namespace {

class PtyChild {
 public:
  // Starts body in the child; its return value comes back through result().
  explicit PtyChild(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      close(fds[0]);
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      std::string out = body();
      (void)!write(fds[1], out.data(), out.size());
      _exit(0);
    }
    close(fds[1]);
    result_fd_ = fds[0];
    // Our own handle on the terminal: its settings stay observable after the child is gone.
    if (pid_ > 0) slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~PtyChild() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_, result_fd_})
      if (fd >= 0) close(fd);
  }

  bool started() const { return pid_ > 0 && slave_ >= 0; }
  pid_t pid() const { return pid_; }

  // Reads terminal output until it ends with `tail`; returns everything read so far.
  std::string ReadUntil(const std::string& tail) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(output_.size() >= tail.size() && output_.compare(output_.size() - tail.size(), tail.size(), tail) == 0)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[512];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      output_.append(buf, static_cast<size_t>(n));
    }
    return output_;
  }
  void Type(std::string_view text) { ASSERT_EQ(write(master_, text.data(), text.size()), (ssize_t)text.size()); }
  void ClearOutput() { output_.clear(); }

  bool EchoOn() const {
    termios t{};
    tcgetattr(slave_, &t);
    return (t.c_lflag & ECHO) != 0;
  }

  // Waits for the child; returns its wait status.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return status;
  }
  std::string Result() {
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(result_fd_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  // Terminal output written after the last ReadUntil, up to the child's exit.
  std::string Drain() {
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) break;
      char buf[512];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      output_.append(buf, static_cast<size_t>(n));
    }
    return output_;
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1, slave_ = -1, result_fd_ = -1;
  bool reaped_ = false;
  std::string output_;
};

TEST(TerminalPty, HiddenPasswordPromptHidesTheTypingAndRestoresEcho) {
  PtyChild child([] {
    auto pw = ReadPassword("user@example.com", "https://my.quillon.com");
    termios t{};
    tcgetattr(0, &t);
    return (pw ? "ok:" + ToString(*pw) : "error:" + pw.error().Text()) + ((t.c_lflag & ECHO) ? ":echo" : ":noecho");
  });
  ASSERT_TRUE(child.started());
  const std::string prompt = "Enter the password for user user@example.com at my.quillon.com: ";
  EXPECT_EQ(child.ReadUntil(prompt), prompt);
  EXPECT_FALSE(child.EchoOn());
  child.Type("s3cret pw\n");
  int status = child.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(child.Result(), "ok:s3cret pw:echo");
  // Only the prompt and the line break the user's Enter did not show.
  EXPECT_EQ(child.Drain(), prompt + "\r\n");
  EXPECT_TRUE(child.EchoOn());
}

TEST(TerminalPty, EchoIsRestoredWhenASignalEndsThePrompt) {
  struct Case {
    int sig;
    const char* keys;  // typed to raise it, or null to send it with kill
  } cases[] = {{SIGINT, "\x03"},   {SIGQUIT, "\x1c"}, {SIGINT, nullptr},
               {SIGTERM, nullptr}, {SIGHUP, nullptr}, {SIGQUIT, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.sig) + std::string(c.keys ? " typed" : " sent"));
    PtyChild child([] {
      auto pw = ReadSecurelyFromTTY("Password: ");
      return std::string("returned");
    });
    ASSERT_TRUE(child.started());
    child.ReadUntil("Password: ");
    ASSERT_FALSE(child.EchoOn());
    child.Type("half-typed");
    if (c.keys) {
      child.Type(c.keys);
    } else {
      kill(child.pid(), c.sig);
    }
    int status = child.Wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.sig);
    EXPECT_EQ(child.Result(), "");
    EXPECT_TRUE(child.EchoOn());
  }
}

TEST(TerminalPty, OneTimePasswordPromptEchoesTheCode) {
  for (auto [digits, prompt] : {std::pair<uint8_t, std::string>{6, "Enter your six-digit authentication code: "},
                                {7, "Enter your 7-digit authentication code: "}}) {
    PtyChild child([digits = digits] {
      auto code = ReadTOTP(digits);
      return code ? ToString(*code) : "error:" + code.error().Text();
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.ReadUntil(prompt), prompt);
    EXPECT_TRUE(child.EchoOn());
    child.Type("\n123 456\n");
    child.Wait();
    EXPECT_EQ(child.Result(), "123 456");
    EXPECT_EQ(child.Drain(), prompt + "\r\n123 456\r\n");
  }
}

TEST(TerminalPty, DuoChoiceNumbersTheOptionsAndAsksAgain) {
  PtyChild child([] {
    std::vector<server::DuoDevice> devices = {
        {"D1", "phone", "iPhone", "XXX-XXX-1234", {"sms", "push", "phone"}},
        {"D2", "phone", "Desk", "XXX-XXX-5678", {"phone"}},
    };
    auto choice = ChooseDuoDeviceAndMethod(devices);
    return choice ? choice->DeviceID + "/" + choice->Method : "error:" + choice.error().Text();
  });
  ASSERT_TRUE(child.started());
  const std::string prompt =
      "Choose a Duo device to authorize your signin:\r\n\r\n"
      "1: XXX-XXX-1234 (push)\r\n"
      "2: XXX-XXX-1234 (phone)\r\n"
      "3: XXX-XXX-5678 (phone)\r\n";
  EXPECT_EQ(child.ReadUntil(prompt), prompt);
  child.ClearOutput();
  child.Type("4\n");
  EXPECT_EQ(child.ReadUntil(prompt), "4\r\nInvalid choice.\r\n\r\n" + prompt);
  child.ClearOutput();
  child.Type("three\n");
  EXPECT_EQ(child.ReadUntil(prompt), "three\r\nInput is not a number\r\n" + prompt);
  child.ClearOutput();
  child.Type("3\n");
  child.Wait();
  EXPECT_EQ(child.Result(), "D2/phone");
}

}  // namespace
}  // namespace zu::command
