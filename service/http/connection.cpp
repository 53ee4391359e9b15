#include "http/connection.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "http/api.hpp"

namespace zu::service::http {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kPoolThreads = 32;
// Beyond this many connections waiting for a thread, new ones are refused.
constexpr size_t kMaxWaiting = 128;
// How long a connection may wait for its next request when no other
// connection needs its thread. A client that waits longer (a user typing a
// one-time password) connects again.
constexpr milliseconds kKeepAlive{5000};
// How often an idle connection looks whether another one waits for a thread.
constexpr milliseconds kIdleSlice{50};
// A new connection keeps its thread this long for its first request even so.
constexpr milliseconds kFirstRequestGrace{250};
// A request's line and headers: all of it within this time and size.
constexpr milliseconds kHeaderTime{5000};
constexpr size_t kHeaderBytes = 64 * 1024;
// A TLS handshake, once the client has begun it, must end within this time.
constexpr milliseconds kHandshakeTime{5000};
// A body or an answer gets this long plus a second for every kMinRate bytes:
// a slow link is served, a client that trickles bytes is not.
constexpr milliseconds kTransferTime{10000};
constexpr size_t kMinRate = 64 * 1024;
// After an answer to a request whose body was left unread.
constexpr milliseconds kLinger{1000};
constexpr size_t kLingerBytes = 1024 * 1024;

// Set by the pool for the connection being served by this thread.
thread_local bool t_new_connection = false;
thread_local bool t_refuse = false;

class ConnectionPool : public httplib::TaskQueue {
 public:
  ConnectionPool(size_t threads, PoolLoad& load) : pool_(threads), load_(load) {}
  void enqueue(std::function<void()> fn) override {
    if (load_.waiting.load() >= kMaxWaiting) {
      // Answered and closed on the accepting thread, without waiting in line.
      t_refuse = true;
      fn();
      t_refuse = false;
      return;
    }
    ++load_.waiting;
    pool_.enqueue([this, fn = std::move(fn)] {
      ++load_.busy;
      --load_.waiting;
      t_new_connection = true;
      fn();
      t_new_connection = false;
      --load_.busy;
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  PoolLoad& load_;
};

milliseconds Remaining(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return std::max(left, milliseconds(0));
}

// Waits for `events` on the socket until the deadline; false when it passed.
bool WaitFor(int sock, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{sock, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(Remaining(deadline).count()));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

void AddressOf(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  ip = text;
}

// Runs one non-blocking TLS step until it is done or the deadline passes;
// the step's result (> 0 done, 0 the peer closed, < 0 failed).
template <class Step>
int TlsStep(SSL* ssl, int sock, Clock::time_point deadline, Step step) {
  for (;;) {
    ERR_clear_error();
    int n = step();
    if (n > 0) return n;
    int err = SSL_get_error(ssl, n);
    // The thread's error queue is left empty for whatever runs on it next.
    ERR_clear_error();
    if (err == SSL_ERROR_ZERO_RETURN) return 0;
    short events = err == SSL_ERROR_WANT_READ ? POLLIN : err == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (events == 0 || !WaitFor(sock, events, deadline)) return -1;
  }
}

// The socket as the HTTP library reads and writes it (through TLS when `ssl`
// is given), with every read and write held to the deadline of the part of
// the exchange it belongs to.
class GuardedStream final : public httplib::Stream {
 public:
  GuardedStream(int sock, SSL* ssl) : sock_(sock), ssl_(ssl) {}

  void StartRequest() {
    phase_ = Phase::Header;
    read_ = 0;
    written_ = 0;
    read_start_ = Clock::now();
    close_after_ = false;
  }
  void StartBody(size_t limit) {
    phase_ = Phase::Body;
    read_ = 0;
    // Chunked framing comes on top of the payload, which the handler holds
    // to the limit itself.
    body_bytes_ = limit + limit + kHeaderBytes;
    read_start_ = Clock::now();
  }
  void CloseAfter() { close_after_ = true; }
  bool ClosingAfter() const { return close_after_; }
  bool Buffered() const { return pos_ < len_ || (ssl_ != nullptr && SSL_pending(ssl_) > 0); }

  bool is_readable() const override { return Buffered() || WaitFor(sock_, POLLIN, ReadDeadline()); }
  bool is_writable() const override { return WaitFor(sock_, POLLOUT, WriteDeadline()); }

  ssize_t read(char* ptr, size_t size) override {
    size_t cap = phase_ == Phase::Header ? kHeaderBytes : body_bytes_;
    if (read_ >= cap) return -1;
    if (pos_ >= len_) {
      ssize_t n = Receive(ReadDeadline());
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    size_t n = std::min({size, len_ - pos_, cap - read_});
    std::memcpy(ptr, buffer_ + pos_, n);
    pos_ += n;
    read_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (written_ == 0) write_start_ = Clock::now();
    if (ssl_ != nullptr) {
      int len = static_cast<int>(std::min<size_t>(size, INT_MAX));
      int n = TlsStep(ssl_, sock_, WriteDeadline(), [&] { return SSL_write(ssl_, ptr, len); });
      if (n <= 0) return -1;
      written_ += static_cast<size_t>(n);
      return n;
    }
    if (!WaitFor(sock_, POLLOUT, WriteDeadline())) return -1;
    ssize_t n;
    do {
      n = ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) n = 0;
    if (n > 0) written_ += static_cast<size_t>(n);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) AddressOf(addr, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) AddressOf(addr, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  enum class Phase { Header, Body };

  static Clock::time_point TransferDeadline(Clock::time_point start, size_t bytes) {
    return start + kTransferTime + milliseconds(bytes / kMinRate * 1000);
  }
  Clock::time_point ReadDeadline() const {
    return phase_ == Phase::Header ? read_start_ + kHeaderTime : TransferDeadline(read_start_, read_);
  }
  Clock::time_point WriteDeadline() const { return TransferDeadline(write_start_, written_); }

  // Fills the buffer with what arrives by the deadline; 0 when the peer closed.
  ssize_t Receive(Clock::time_point deadline) {
    if (ssl_ != nullptr) {
      return TlsStep(ssl_, sock_, deadline, [&] { return SSL_read(ssl_, buffer_, sizeof buffer_); });
    }
    if (!WaitFor(sock_, POLLIN, deadline)) return -1;
    ssize_t n;
    do {
      n = ::recv(sock_, buffer_, sizeof buffer_, 0);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  int sock_;
  SSL* ssl_;
  char buffer_[16 * 1024];
  size_t pos_ = 0;
  size_t len_ = 0;
  Phase phase_ = Phase::Header;
  size_t read_ = 0;  // bytes of this phase handed to the library
  size_t written_ = 0;
  size_t body_bytes_ = 0;
  Clock::time_point read_start_ = Clock::now();
  Clock::time_point write_start_ = Clock::now();
  bool close_after_ = false;
};

thread_local GuardedStream* t_stream = nullptr;

}  // namespace

bool PoolLoad::Crowded() const { return waiting.load() > 0 && busy.load() >= kPoolThreads; }

namespace {

// Serves one accepted connection (through TLS when `tls` is given) until it
// is closed, idle while its thread is needed, or too slow; then closes it.
// `process` reads and answers one request.
void ServeConnection(socket_t sock, const PoolLoad& load, SSL_CTX* tls, const std::atomic<socket_t>& listening,
                     const std::function<bool(httplib::Stream&, bool&)>& process) {
  if (t_refuse) {
    if (tls == nullptr) {
      std::string body = ErrorBody(0, "The service is busy.");
      std::string answer = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      (void)::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // Over TLS an answer would need a handshake on the accepting thread,
    // which a flood of clients could hold: the connection is only closed.
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return;
  }
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, SSL_free);
  if (tls != nullptr) {
    // Every TLS step waits with the deadlines below, never in a blocking call.
    int flags = ::fcntl(sock, F_GETFL);
    if (flags >= 0) ssl.reset(SSL_new(tls));
    if (!ssl || ::fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0 || SSL_set_fd(ssl.get(), sock) != 1) {
      ::close(sock);
      return;
    }
  }
  bool handshaken = tls == nullptr;
  GuardedStream stream(sock, ssl.get());
  t_stream = &stream;
  for (bool fresh = true;;) {
    // Waiting for the next request (or a TLS client's first message): in
    // short slices, so that the thread is given up as soon as it is needed
    // elsewhere or the service stops. A new connection gets a moment for its
    // first request (a client on a busy machine may be slow to send it); a
    // kept one can be closed at once, as a client reuses a connection knowing
    // that it may have been closed.
    auto idle_until = Clock::now() + kKeepAlive;
    auto yield_after = Clock::now() + (fresh ? kFirstRequestGrace : milliseconds(0));
    bool ready = stream.Buffered();
    while (!ready) {
      if (listening == INVALID_SOCKET || Clock::now() >= idle_until) break;
      ready = WaitFor(sock, POLLIN, std::min(idle_until, Clock::now() + kIdleSlice));
      if (!ready && load.Crowded() && Clock::now() >= yield_after) break;
    }
    if (!ready) break;
    if (!handshaken) {
      // Begun: it ends within its own deadline, however slowly the client sends.
      auto deadline = Clock::now() + kHandshakeTime;
      if (TlsStep(ssl.get(), sock, deadline, [&] { return SSL_accept(ssl.get()); }) <= 0) break;
      handshaken = true;
      continue;
    }
    fresh = false;
    stream.StartRequest();
    bool connection_closed = false;
    bool ok = process(stream, connection_closed);
    if (!ok || connection_closed || stream.ClosingAfter()) break;
  }
  t_stream = nullptr;
  if (ssl && handshaken) {
    // The close is announced (one attempt: the peer's answer is not awaited).
    ERR_clear_error();
    (void)SSL_shutdown(ssl.get());
    ERR_clear_error();
  }
  if (stream.ClosingAfter()) {
    // Closing with unread bytes would reset the connection, and the client
    // could lose the answer: end our side, and take what is still on its way
    // for a moment.
    ::shutdown(sock, SHUT_WR);
    auto until = Clock::now() + kLinger;
    char sink[16 * 1024];
    for (size_t drained = 0; drained < kLingerBytes && WaitFor(sock, POLLIN, until);) {
      ssize_t n = ::recv(sock, sink, sizeof sink, 0);
      if (n <= 0) break;
      drained += static_cast<size_t>(n);
    }
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

}  // namespace

GuardedServer::GuardedServer() {
  new_task_queue = [this] { return new ConnectionPool(kPoolThreads, load_); };
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(kKeepAlive).count());
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  ServeConnection(sock, load_, nullptr, svr_sock_, [this](httplib::Stream& stream, bool& closed) {
    return process_request(stream, false, closed, nullptr);
  });
  return true;
}

GuardedTlsServer::GuardedTlsServer(const char* cert_file, const char* key_file)
    : httplib::SSLServer(cert_file, key_file) {
  new_task_queue = [this] { return new ConnectionPool(kPoolThreads, load_); };
  set_keep_alive_timeout(std::chrono::duration_cast<std::chrono::seconds>(kKeepAlive).count());
}

bool GuardedTlsServer::process_and_close_socket(socket_t sock) {
  ServeConnection(sock, load_, ssl_context(), svr_sock_, [this](httplib::Stream& stream, bool& closed) {
    return process_request(stream, false, closed, nullptr);
  });
  return true;
}

void BeginBody(size_t limit) {
  if (t_stream) t_stream->StartBody(limit);
}

void CloseAfterAnswer() {
  if (t_stream) t_stream->CloseAfter();
}

namespace {
// Reaches the library's listening socket, which it keeps to its subclasses.
struct ListeningSocket : httplib::Server {
  static socket_t Of(httplib::Server& server) { return server.*(&ListeningSocket::svr_sock_); }
};
}  // namespace

void WidenBacklog(httplib::Server& server) {
  socket_t sock = ListeningSocket::Of(server);
  if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
}

bool TakeNewConnection() {
  bool fresh = t_new_connection;
  t_new_connection = false;
  return fresh;
}

}  // namespace zu::service::http
