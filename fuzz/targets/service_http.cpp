// zu-service's HTTP side as a client meets it: the input is sent as raw bytes
// on a fresh loopback connection to the real listener (request line, headers,
// lengths, chunked bodies, the body limits and admission, pipelined requests),
// then the sending side is closed. The service answers or closes; it must not
// crash, hang or answer with anything but an HTTP/1.1 status line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "db/db.hpp"
#include "fuzz_input.hpp"
#include "http/server.hpp"
#include "http/session.hpp"

using namespace zu;
using namespace zu::service;

namespace {

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // libFuzzer's timer signal can interrupt the connect, which then goes on
    // by itself: wait for its outcome.
    int error = errno;
    if (error == EINTR) {
      pollfd p{fd, POLLOUT, 0};
      while (poll(&p, 1, 10000) < 0 && errno == EINTR) {
      }
      socklen_t len = sizeof error;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    }
    if (error != 0) {
      close(fd);
      errno = error;
      return -1;
    }
  }
  return fd;
}

// A free loopback port, picked by the system.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    __builtin_trap();
  close(fd);
  return ntohs(addr.sin_port);
}

// The service, started once per process on a database of its own that holds
// one session still signing in (its routes read bodies without a MAC).
int ServicePort() {
  static const int port = [] {
    auto dir = std::filesystem::temp_directory_path() / ("zu-fuzz-http-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "service.db").string();
    {
      auto db = db::Db::Open(path);
      if (!db) __builtin_trap();
      auto st = db->Prepare(
          "INSERT INTO sessions(uuid, device_uuid, state, created_at, last_seen) VALUES('FUZZSESSION2', 'dev', ?, 0, "
          "4000000000000)");
      if (!st || !st->Bind(1, http::kStateLookedUp).Run()) __builtin_trap();
    }
    const int p = FreePort();
    std::thread([path, p] {
      http::ServeOptions options;
      options.listen = {"127.0.0.1:" + std::to_string(p)};
      options.db_path = path;
      http::Serve(options);
      __builtin_trap();  // the service stopped
    }).detach();
    for (int i = 0; i < 500; ++i) {
      int fd = Connect(p);
      if (fd >= 0) {
        close(fd);
        return p;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    __builtin_trap();
  }();
  return port;
}

// A failed check, said before the trap: several checks share this target.
void Fail(const char* what) {
  std::fprintf(stderr, "service_http: %s (errno %d)\n", what, errno);
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = Connect(ServicePort());
  if (fd < 0) Fail("the service no longer takes connections");
  timeval wait{8, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // The service may close before reading everything (a refused request).
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      answer.append(buf, static_cast<size_t>(n));
      continue;
    }
    // A closed connection or a reset is an answer; waiting out the time is not.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) Fail("no answer and no close within 8 s");
    break;
  }
  // Closed with a reset: a client that closes first keeps its port in
  // TIME_WAIT, and a million connections would use up the loopback's ports.
  linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd);
  if (!answer.empty() && answer.rfind("HTTP/1.1 ", 0) != 0) Fail("an answer that is not HTTP/1.1");
  return 0;
}
