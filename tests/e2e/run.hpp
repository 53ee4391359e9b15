#pragma once
// Runs a program the way a user would and captures what it did. Header only;
// include it from any end-to-end test.
//
//   using namespace zu::test;
//   RunResult r = RunProgram(ZU_BINARY, {"get", "item", "x"}, {{"HOME", "/tmp/h"}}, "piped standard input");
//   r.out, r.err   everything written on standard output and standard error
//   r.status       the exit status (0..255, so 401 reads 145); 128 + N when killed by signal N;
//                  127 when it could not be executed; -1 when it could not be started or ran
//                  longer than RunOptions::timeout (it is then killed)
//
// The child starts from a clean environment: only PATH, TZ, LANG, LC_* and the
// sanitizer settings (ASAN_OPTIONS, ...) are inherited, then `env` is applied.
// So nothing of the developer's own session (ZU_SESSION_*, HOME) leaks in.
// Standard input is the given text through a pipe, or /dev/null when none is given.
//
// TempHomeTest is a GoogleTest fixture: every test gets a fresh directory with
// home/ and tmp/ in it, removed afterwards.
//   class MyTest : public zu::test::TempHomeTest {};
//   TEST_F(MyTest, X) { auto r = RunZu({"list", "items"}, {{"ZU_ENABLE_BETA", "true"}}); ... }
// RunZu runs ZU_BINARY with HOME=home(), TMPDIR=tmp() and the working
// directory dir(); `env` entries are added to (or override) those. For other
// programs: RunProgram(binary, args, env({...})). Inside a fixture call
// RunProgram, not Run (that name is GoogleTest's own).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace zu::test {

using Env = std::map<std::string, std::string>;

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
};

struct RunOptions {
  std::filesystem::path cwd;  // empty: the test's own working directory
  std::chrono::seconds timeout{120};
};

namespace detail {

inline bool inherited(const std::string& name) {
  static const char* const exact[] = {"PATH", "TZ", "LANG"};
  for (const char* e : exact)
    if (name == e) return true;
  static const char* const prefixes[] = {"LC_", "ASAN_", "UBSAN_", "LSAN_", "MSAN_", "TSAN_"};
  for (const char* p : prefixes)
    if (name.starts_with(p)) return true;
  return false;
}

inline Env childEnv(const Env& env) {
  Env out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(0, eq);
    if (inherited(name)) out[name] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : env) out[k] = v;
  return out;
}

}  // namespace detail

inline RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args, const Env& env = {},
                            const std::optional<std::string>& input = std::nullopt, const RunOptions& options = {}) {
  RunResult result;
  // A child that exits without reading its input must not kill the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> argStore{binary};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (const auto& [k, v] : detail::childEnv(env)) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd = options.cwd.string();

  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    result.err = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  int devNull = -1;
  if (input) {
    if (::pipe2(inPipe, O_CLOEXEC) != 0) {
      result.err = std::string("pipe: ") + std::strerror(errno);
      return result;
    }
  } else {
    devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(input ? inPipe[0] : devNull, 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execve(binary.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (input) ::close(inPipe[0]);
  if (devNull >= 0) ::close(devNull);
  if (pid < 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    if (input) ::close(inPipe[1]);
    result.err = std::string("fork: ") + std::strerror(errno);
    return result;
  }

  int inFd = -1;
  if (input) {
    inFd = inPipe[1];
    ::fcntl(inFd, F_SETFL, ::fcntl(inFd, F_GETFL) | O_NONBLOCK);
    if (input->empty()) {
      ::close(inFd);
      inFd = -1;
    }
  }
  size_t written = 0;
  int outFd = outPipe[0], errFd = errPipe[0];
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool timedOut = false;
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    if (::poll(fds, static_cast<nfds_t>(n), static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        const ssize_t w = ::write(inFd, input->data() + written, input->size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = input->size();
        if (written >= input->size()) {
          ::close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[65536];
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      std::string& sink = fds[i].fd == outFd ? result.out : result.err;
      if (r > 0) {
        sink.append(buf, static_cast<size_t>(r));
      } else {
        ::close(fds[i].fd);
        (fds[i].fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  if (inFd >= 0) ::close(inFd);
  if (outFd >= 0) ::close(outFd);
  if (errFd >= 0) ::close(errFd);
  if (timedOut) ::kill(pid, SIGKILL);

  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) {
    result.status = -1;
  } else if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.status = 128 + WTERMSIG(wstatus);
  }
  return result;
}

// A fresh directory per test, with home/ and tmp/ in it.
class TempHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "zu-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
    std::filesystem::create_directory(home());
    std::filesystem::create_directory(tmp());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path tmp() const { return dir_ / "tmp"; }

  // HOME and TMPDIR of this test, plus `extra`.
  Env env(const Env& extra = {}) const {
    Env e{{"HOME", home().string()}, {"TMPDIR", tmp().string()}};
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
  }

#ifdef ZU_BINARY
  RunResult RunZu(const std::vector<std::string>& args, const Env& extra = {},
                  const std::optional<std::string>& input = std::nullopt) const {
    RunOptions options;
    options.cwd = dir_;
    return RunProgram(ZU_BINARY, args, env(extra), input, options);
  }
#endif

 private:
  std::filesystem::path dir_;
};

}  // namespace zu::test
