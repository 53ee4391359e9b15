/*
 * Sends one HTTP/1.1 request at a time over plain or TLS sockets, optionally through an http
 * proxy, and reads the answer into memory. Send checks the headers, turns the URL into a Target,
 * writes the request head and passes it to Exchange over the process's single Connection. That
 * connection is reused only while its key matches the target and it is idle. Exchange writes the
 * body, skips interim answers and reads the body by Content-Length, by chunks or until close,
 * reporting progress. The connection, TLS context and limits are process-wide statics; a failed
 * exchange on a reused connection is tried once more on a new one.
 */
#include "transport/http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "server/url/url.hpp"
#include "transport/proxy.hpp"

namespace zu::transport {
namespace {

using Clock = std::chrono::steady_clock;

// Folds only the ASCII letters A-Z, independent of the C locale, which is what header and host
// names need.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// A size in the largest whole binary unit that divides it ("256 MiB").
std::string SizeText(uint64_t bytes) {
  // Example: 268435456 divides by 1024 twice, giving "256 MiB". 1536 is not a multiple of 1024 and
  // stays "1536 bytes". Units stop at TiB.
  static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  while (unit + 1 < std::size(kUnits) && bytes >= 1024 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + " " + kUnits[unit];
}

// A CR or LF in a name or value would end the header line early and let the rest be read as
// another header.
bool IsHeaderSafe(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

// "localhost" and every name under it are the loopback address (RFC 6761),
// whatever the system resolver would say.
bool IsLoopbackName(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  constexpr std::string_view kName = "localhost";
  // Trailing dots are dropped first; then the name must be "localhost" or end in ".localhost",
  // compared without case. Example: "api.LocalHost." matches, but "mylocalhost" does not, because
  // the character before the suffix is not a dot.
  if (host.size() < kName.size() || !EqualNoCase(host.substr(host.size() - kName.size()), kName)) return false;
  return host.size() == kName.size() || host[host.size() - kName.size() - 1] == '.';
}

// Handshake uses this to decide whether the certificate is matched by IP address or by host name.
bool IsIpLiteral(const std::string& host) {
  in6_addr v6;
  in_addr v4;
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

std::string ErrnoText(int error) { return std::strerror(error); }

// Where a request goes and through what.
struct Target {
  bool tls = false;
  std::string host;  // IPv6 literals without brackets
  // Holds the scheme's default, 80 or 443, when the URL gives no port.
  uint16_t port = 80;
  std::string hostHeader;  // as the Host header names it
  std::string path;        // origin form: path and query
  std::optional<Proxy> proxy;
  // Requests with the same key may share a connection: scheme, Host text and port, plus the proxy
  // address and credentials when proxied.
  std::string key;  // the connection that may carry it
};

Result<Target> TargetOf(const std::string& url) {
  auto parsed = server::url::ParseURL(url);
  if (!parsed) return Fail(parsed.error().Message());
  Target t;
  if (parsed->scheme == "https") {
    t.tls = true;
    t.port = 443;
  } else if (parsed->scheme != "http") {
    return Fail("the scheme " + parsed->scheme + " is not supported");
  }
  t.host = parsed->hostname;
  // Brackets are removed for socket and certificate use; hostHeader keeps them, as the Host header
  // needs.
  if (t.host.size() >= 2 && t.host.front() == '[') t.host = t.host.substr(1, t.host.size() - 2);
  t.hostHeader = parsed->hostname;
  if (!parsed->port.empty()) {
    const auto port = static_cast<uint16_t>(std::stoul(parsed->port));
    if (port == 0) return Fail("invalid port 0");
    if (port != t.port) t.hostHeader += ":" + parsed->port;
    t.port = port;
  }
  t.path = parsed->rawPath.empty() ? "/" : parsed->rawPath;
  // The raw URL is searched because an empty query and no query both leave rawQuery empty. So
  // "/a?" keeps its "?", and a "?" inside the fragment is ignored.
  const size_t query = url.find('?');
  const size_t fragment = url.find('#');
  if (query != std::string::npos && (fragment == std::string::npos || query < fragment)) {
    t.path += "?" + parsed->rawQuery;
  }
  auto proxy = ProxyFor(parsed->scheme, t.host);
  if (!proxy) return std::unexpected(proxy.error());
  t.proxy = std::move(*proxy);
  t.key = parsed->scheme + "://" + t.hostHeader + "|" + std::to_string(t.port);
  if (t.proxy) t.key += "|" + t.proxy->host + ":" + std::to_string(t.proxy->port) + "|" + t.proxy->authorization;
  return t;
}

// The run's TLS settings: peers verified against the system's trusted
// certificates (or those SSL_CERT_FILE and SSL_CERT_DIR name). Built on the
// first https request only; a trust store that cannot be read is an error,
// never a reason to go on unverified.
Result<SSL_CTX*> TlsContext() {
  // Both the built context and the first failure are kept in statics. The trust store is therefore
  // read once per run, and a failure is reported again without another attempt.
  static SSL_CTX* context = nullptr;
  static std::optional<Error> failure;
  if (context != nullptr) return context;
  if (failure) return Fail(*failure);
  auto fail = [&](std::string text) {
    failure = Error(std::move(text));
    return Fail(*failure);
  };
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return fail("the TLS library could not be initialised");
  // With SSL_VERIFY_PEER and no callback, a certificate that fails verification aborts the
  // handshake; versions below TLS 1.2 are refused.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // A peer that hangs up without a TLS goodbye ends the stream like any
  // other close; lengths are checked against the answer's own framing.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Partial writes let SSL_write_ex return after part of a piece, which Write adds to done. A
  // moving buffer lets a repeated write pass a pointer recomputed from done.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  const char* fileSetting = std::getenv(X509_get_default_cert_file_env());
  const char* dirSetting = std::getenv(X509_get_default_cert_dir_env());
  // An environment variable set to an empty string counts as not given.
  const bool fileGiven = fileSetting != nullptr && *fileSetting != '\0';
  const bool dirGiven = dirSetting != nullptr && *dirSetting != '\0';
  const std::string file = fileGiven ? fileSetting : X509_get_default_cert_file();
  const std::string dirs = dirGiven ? dirSetting : X509_get_default_cert_dir();
  bool any = false;
  struct stat st {};
  // A file named by the environment is loaded even when stat fails, so a wrong setting becomes an
  // error. The default file is tried only when it exists.
  if (fileGiven || stat(file.c_str(), &st) == 0) {
    if (X509_STORE_load_file(store, file.c_str()) != 1) {
      ERR_clear_error();
      SSL_CTX_free(ctx);
      return fail("the trusted certificates in " + file + " cannot be read");
    }
    any = true;
  }
  // A directory list as OpenSSL reads it: hashed names, looked up when needed.
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    const bool isDir = stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(dir.c_str(), R_OK | X_OK) == 0;
    if (!isDir) {
      // A missing default directory is passed over, but a directory named in SSL_CERT_DIR must
      // exist and be readable and searchable.
      if (!dirGiven) continue;
      SSL_CTX_free(ctx);
      return fail("the trusted certificates in " + dir + " cannot be read");
    }
    if (X509_STORE_load_path(store, dir.c_str()) != 1) {
      ERR_clear_error();
      SSL_CTX_free(ctx);
      return fail("the trusted certificates in " + dir + " cannot be read");
    }
    any = true;
  }
  if (!any) {
    SSL_CTX_free(ctx);
    return fail("no trusted certificates: neither " + file + " nor " + dirs + " can be read");
  }
  // The context is stored only after at least one file or directory loaded, and it stays alive for
  // the rest of the run.
  context = ctx;
  return context;
}

// The text of the first queued OpenSSL error, the queue emptied.
std::string TlsErrorText() {
  // Only the first queued error is reported; the rest of the queue is cleared so it cannot appear
  // in the next TLS call's report.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "the TLS connection failed";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? std::string(reason) : "the TLS connection failed";
}

// Ignores SIGPIPE while a request runs: a peer that hangs up is an error of
// the exchange, not the end of the program.
class SigpipeIgnored {
 public:
  SigpipeIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // The old action is restored in the destructor only if it was saved. Plain sends use
    // MSG_NOSIGNAL, but TLS writes go through OpenSSL's own socket calls, which this covers.
    restore_ = sigaction(SIGPIPE, &ignore, &saved_) == 0;
  }
  ~SigpipeIgnored() {
    if (restore_) sigaction(SIGPIPE, &saved_, nullptr);
  }
  SigpipeIgnored(const SigpipeIgnored&) = delete;
  SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;

 private:
  struct sigaction saved_ {};
  bool restore_ = false;
};

int MillisUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A deadline already passed gives 0, so poll returns at once and the caller reports a timeout.
  // Long waits are capped at 2^30 ms to fit poll's int.
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// The run's one connection, kept open between requests when the service allows.
class Connection {
 public:
  static Connection& Get() {
    // A function-local static: one connection for the whole process, closed by its destructor at
    // exit.
    static Connection connection;
    return connection;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool Open() const { return fd_ >= 0; }
  const std::string& Key() const { return key_; }

  void Close() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    ssl_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // Clearing the key means no later target can match a closed connection; dropping in_ discards
    // read-ahead bytes that belonged to it.
    key_.clear();
    in_.clear();
    inPos_ = 0;
  }

  // An idle connection the peer has closed (or sent something unasked on)
  // is not used again.
  bool Idle() const {
    // Buffered bytes mean the last answer was not fully taken. A zero-timeout poll that reports
    // anything readable means data or end of stream arrived while the connection was idle.
    if (!Open() || inPos_ != in_.size()) return false;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }

  Status Connect(const Target& t, const Limits& limits) {
    Close();
    // One deadline covers the TCP connect, the proxy tunnel and the TLS handshake together.
    const auto deadline = Clock::now() + limits.connect;
    const std::string& host = t.proxy ? t.proxy->host : t.host;
    const uint16_t port = t.proxy ? t.proxy->port : t.port;
    if (auto s = ConnectSocket(host, port, t.proxy.has_value(), deadline, limits); !s) return s;
    // A plain-http request through a proxy needs no tunnel: the proxy receives the request itself
    // in absolute form.
    if (t.proxy && t.tls) {
      if (auto s = Tunnel(t, deadline, limits); !s) {
        Close();
        return s;
      }
    }
    if (t.tls) {
      if (auto s = Handshake(t, deadline, limits); !s) {
        Close();
        return s;
      }
    }
    // The key is set only after every step has succeeded, so a half-built connection is never
    // reused.
    key_ = t.key;
    return {};
  }

  // Writes all of data; reports the running count.
  Status Write(std::string_view data, const Limits& limits, const std::function<void(size_t)>& wrote = nullptr) {
    size_t done = 0;
    while (done < data.size()) {
      // Each send is capped at 256 KiB, so a progress report comes at least once per 256 KiB.
      const size_t piece = std::min<size_t>(data.size() - done, 256 << 10);
      ssize_t n;
      short wait = POLLOUT;
      if (ssl_ != nullptr) {
        size_t written = 0;
        int rc = SSL_write_ex(ssl_, data.data() + done, piece, &written);
        if (rc == 1) {
          n = static_cast<ssize_t>(written);
        } else {
          int e = SSL_get_error(ssl_, rc);
          // A TLS write can need the socket to be readable, so the wait switches to POLLIN. Both
          // WANT cases then fake EAGAIN so the common path below waits and tries again.
          if (e == SSL_ERROR_WANT_READ) {
            wait = POLLIN;
          } else if (e != SSL_ERROR_WANT_WRITE) {
            peerGone_ = true;
            return Fail(e == SSL_ERROR_SYSCALL && errno != 0 ? ErrnoText(errno) : TlsErrorText());
          }
          n = -1;
          errno = EAGAIN;
        }
      } else {
        n = send(fd_, data.data() + done, piece, MSG_NOSIGNAL);
      }
      if (n > 0) {
        done += static_cast<size_t>(n);
        if (wrote) wrote(done);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        // Only EPIPE and ECONNRESET mark the peer as gone, which lets Exchange repeat the request
        // on a new connection; other errors are final.
        peerGone_ = errno == EPIPE || errno == ECONNRESET;
        return Fail(ErrnoText(errno));
      }
      if (auto s = Wait(wait, limits); !s) return s;
    }
    return {};
  }

  // Reads what is there (at most cap bytes) into out; 0 at the end of the stream.
  Result<size_t> ReadSome(char* out, size_t cap, const Limits& limits) {
    // Read-ahead left by ReadHead is served before the socket. The buffer is emptied once fully
    // taken, so Idle sees a clean state.
    if (inPos_ < in_.size()) {
      size_t n = std::min(cap, in_.size() - inPos_);
      std::memcpy(out, in_.data() + inPos_, n);
      inPos_ += n;
      if (inPos_ == in_.size()) {
        in_.clear();
        inPos_ = 0;
      }
      return n;
    }
    for (;;) {
      short wait = POLLIN;
      if (ssl_ != nullptr) {
        size_t got = 0;
        int rc = SSL_read_ex(ssl_, out, cap, &got);
        if (rc == 1) return got;
        int e = SSL_get_error(ssl_, rc);
        if (e == SSL_ERROR_ZERO_RETURN) return size_t{0};
        if (e == SSL_ERROR_WANT_WRITE) {
          wait = POLLOUT;
        } else if (e != SSL_ERROR_WANT_READ) {
          // A system-call error with errno 0 is taken as end of stream rather than as a failure.
          if (e == SSL_ERROR_SYSCALL && errno == 0) return size_t{0};
          peerGone_ = true;
          return Fail(e == SSL_ERROR_SYSCALL ? ErrnoText(errno) : TlsErrorText());
        }
      } else {
        ssize_t n = recv(fd_, out, cap, 0);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          peerGone_ = errno == ECONNRESET;
          return Fail(ErrnoText(errno));
        }
      }
      if (auto s = Wait(wait, limits); !s) return std::unexpected(s.error());
    }
  }

  // Reads up to and including the blank line that ends a message head.
  Result<std::string> ReadHead(const Limits& limits, bool& nothingCame) {
    constexpr size_t kMaxHead = 64 << 10;
    std::string head;
    nothingCame = true;
    char buffer[16 << 10];
    for (;;) {
      auto n = ReadSome(buffer, sizeof buffer, limits);
      if (!n) return std::unexpected(n.error());
      if (*n == 0)
        return Fail(nothingCame ? "the connection was closed without an answer"
                                : "the connection was closed in the middle of the answer");
      nothingCame = false;
      const size_t before = head.size();
      head.append(buffer, *n);
      // The search restarts 3 bytes before the new data, so a terminator split across reads is
      // found: a head ending in "\r\n\r" followed by a read starting with "\n" still matches.
      size_t end = head.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
      if (end != std::string::npos) {
        // What follows the head is the start of the body: read again from there.
        std::string rest = head.substr(end + 4);
        // Bytes read past the head go before any read-ahead still unread, which keeps the stream
        // in order for ReadSome.
        rest.append(in_, inPos_);
        in_ = std::move(rest);
        inPos_ = 0;
        head.resize(end + 4);
        return head;
      }
      // Checked only when no terminator was found and after a read of up to 16 KiB, so a head can
      // exceed 64 KiB by less than one read before this fails.
      if (head.size() > kMaxHead) return Fail("the answer's head is larger than " + SizeText(kMaxHead));
    }
  }

  bool PeerGone() const { return peerGone_; }
  void ClearPeerGone() { peerGone_ = false; }

 private:
  Connection() = default;
  ~Connection() { Close(); }

  Status Wait(short events, const Limits& limits) {
    pollfd p{fd_, events, 0};
    // The stall limit applies to each wait separately, and an interrupted poll restarts with the
    // full timeout. It therefore bounds silence, not the whole transfer.
    const int timeout = static_cast<int>(std::chrono::milliseconds(limits.stall).count());
    for (;;) {
      int rc = poll(&p, 1, timeout);
      if (rc > 0) return {};
      if (rc == 0) return Fail("stalled: nothing received for " + std::to_string(limits.stall.count()) + " seconds");
      if (errno != EINTR) return Fail(ErrnoText(errno));
    }
  }

  Status ConnectSocket(const std::string& host, uint16_t port, bool isProxy, Clock::time_point deadline,
                       const Limits& limits) {
    const std::string timedOut = "no connection within " + std::to_string(limits.connect.count()) + " seconds";
    std::vector<sockaddr_storage> addresses;
    if (IsLoopbackName(host)) {
      sockaddr_in v4{};
      v4.sin_family = AF_INET;
      v4.sin_port = htons(port);
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      sockaddr_in6 v6{};
      v6.sin6_family = AF_INET6;
      v6.sin6_port = htons(port);
      v6.sin6_addr = in6addr_loopback;
      addresses.resize(2);
      std::memcpy(&addresses[0], &v4, sizeof v4);
      std::memcpy(&addresses[1], &v6, sizeof v6);
    } else {
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      // AI_ADDRCONFIG leaves out address families for which the host has no configured address.
      hints.ai_flags = AI_ADDRCONFIG;
      addrinfo* found = nullptr;
      const std::string service = std::to_string(port);
      if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        return Fail(std::string(isProxy ? "Could not resolve proxy: " : "Could not resolve host: ") + host);
      }
      for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        sockaddr_storage s{};
        std::memcpy(&s, a->ai_addr, std::min<size_t>(a->ai_addrlen, sizeof s));
        addresses.push_back(s);
      }
      freeaddrinfo(found);
    }
    int lastError = ECONNREFUSED;
    for (const auto& address : addresses) {
      // Addresses are tried in resolver order, but a connect that times out ends the whole attempt
      // instead of moving to the next address.
      if (Clock::now() >= deadline) return Fail(timedOut);
      const int family = address.ss_family;
      int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        lastError = errno;
        continue;
      }
      const socklen_t length = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
      int rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
      if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        do {
          rc = poll(&p, 1, MillisUntil(deadline));
        } while (rc < 0 && errno == EINTR);
        if (rc == 0) {
          close(fd);
          return Fail(timedOut);
        }
        int error = 0;
        socklen_t size = sizeof error;
        // A finished non-blocking connect reports its result through SO_ERROR; that error becomes
        // errno so the failure message names it.
        rc = (rc > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) ? 0 : -1;
        if (rc != 0) errno = error != 0 ? error : errno;
      }
      if (rc == 0) {
        int one = 1;
        // Disables Nagle's algorithm so a short request is sent at once instead of waiting to be
        // merged with more data.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fd_ = fd;
        peerGone_ = false;
        return {};
      }
      lastError = errno;
      close(fd);
    }
    return Fail("Failed to connect to " + host + " port " + std::to_string(port) + ": " + ErrnoText(lastError));
  }

  // Asks an http proxy for a tunnel to the service (CONNECT); TLS then runs
  // end to end through it.
  Status Tunnel(const Target& t, Clock::time_point deadline, const Limits& limits) {
    const std::string authority =
        (t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host) + ":" + std::to_string(t.port);
    std::string ask = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (!t.proxy->authorization.empty()) ask += "Proxy-Authorization: " + t.proxy->authorization + "\r\n";
    ask += "\r\n";
    Limits bounded = limits;
    // Each wait of the CONNECT exchange is bounded by the time left to the connect deadline,
    // rounded up to whole seconds and at least 1: 2.3 s left gives 3 s.
    bounded.stall = std::max(std::chrono::seconds(1), std::chrono::duration_cast<std::chrono::seconds>(
                                                          deadline - Clock::now() + std::chrono::milliseconds(999)));
    const std::string proxyName = t.proxy->host + " port " + std::to_string(t.proxy->port);
    if (auto s = Write(ask, bounded); !s) return Fail("the proxy " + proxyName + " failed: " + s.error().Message());
    bool nothing = true;
    auto head = ReadHead(bounded, nothing);
    if (!head) return Fail("the proxy " + proxyName + " failed: " + head.error().Message());
    const std::string line = head->substr(0, head->find("\r\n"));
    const size_t space = line.find(' ');
    const std::string status = space == std::string::npos ? line : line.substr(space + 1);
    // Only a 2xx status opens the tunnel; otherwise the text after the first space, such as "407
    // Proxy Authentication Required", is quoted in the error.
    if (!line.starts_with("HTTP/1.") || !status.starts_with('2')) {
      return Fail("the proxy " + proxyName + " refused the tunnel to " + authority + ": " + status);
    }
    // Bytes after the proxy's answer would be fed into the TLS handshake as if the service had
    // sent them, so they end the connection.
    if (inPos_ != in_.size()) return Fail("the proxy " + proxyName + " sent more than its answer");
    return {};
  }

  Status Handshake(const Target& t, Clock::time_point deadline, const Limits& limits) {
    auto ctx = TlsContext();
    if (!ctx) return std::unexpected(ctx.error());
    ssl_ = SSL_new(*ctx);
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) return Fail(TlsErrorText());
    // An IP literal is checked against the certificate's IP addresses and sends no SNI name. A
    // host name is sent as SNI and checked, with trailing dots removed so "h." matches h.
    if (IsIpLiteral(t.host)) {
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), t.host.c_str()) != 1) return Fail(TlsErrorText());
    } else {
      std::string name = t.host;
      while (!name.empty() && name.back() == '.') name.pop_back();
      if (SSL_set_tlsext_host_name(ssl_, name.c_str()) != 1 || SSL_set1_host(ssl_, name.c_str()) != 1) {
        return Fail(TlsErrorText());
      }
    }
    for (;;) {
      // The error queue is cleared before each attempt so TlsErrorText reads only this handshake's
      // error.
      ERR_clear_error();
      int rc = SSL_connect(ssl_);
      if (rc == 1) return {};
      int e = SSL_get_error(ssl_, rc);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        // The verify result is examined before the I/O error, so certificate problems get their
        // own messages instead of a generic handshake failure.
        long verify = SSL_get_verify_result(ssl_);
        if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH) {
          ERR_clear_error();
          return Fail("the service's certificate is not valid for " + t.host);
        }
        if (verify != X509_V_OK) {
          ERR_clear_error();
          return Fail(std::string("the service's certificate is not trusted: ") +
                      X509_verify_cert_error_string(verify));
        }
        if (e == SSL_ERROR_SYSCALL) {
          ERR_clear_error();
          return Fail("the TLS handshake failed: " +
                      (errno != 0 ? ErrnoText(errno) : std::string("the connection was closed")));
        }
        return Fail("the TLS handshake failed: " + TlsErrorText());
      }
      // Polls for whichever direction OpenSSL asked for, within the connect deadline.
      pollfd p{fd_, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
      int ready;
      do {
        ready = poll(&p, 1, MillisUntil(deadline));
      } while (ready < 0 && errno == EINTR);
      if (ready == 0) return Fail("no connection within " + std::to_string(limits.connect.count()) + " seconds");
    }
  }

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  std::string key_;
  std::string in_;  // read ahead of what has been taken
  // Index of the next unread byte in in_.
  size_t inPos_ = 0;
  // Set when a read or write showed the peer closed or reset; Exchange uses it to decide whether
  // the request may go again.
  bool peerGone_ = false;
};

// What the answer's head says about its body and the connection.
struct Head {
  long status = 0;
  // Absent when the answer gives no length or is chunked.
  std::optional<uint64_t> length;
  bool chunked = false;
  bool close = false;
};

Result<Head> ParseHead(const std::string& text) {
  Head h;
  size_t end = text.find("\r\n");
  const std::string_view line = std::string_view(text).substr(0, end);
  // The status line must be "HTTP/1.x" with a space at index 8, three digits, then a space or the
  // end: "HTTP/1.1 204" passes, "HTTP/1.1 20x" does not.
  if (!line.starts_with("HTTP/1.") || line.size() < 12 || line[8] != ' ') return Fail("the answer is not HTTP");
  const std::string_view code = line.substr(9, 3);
  if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      (line.size() > 12 && line[12] != ' ')) {
    return Fail("the answer is not HTTP");
  }
  h.status = std::stol(std::string(code));
  h.close = line[7] == '0';  // HTTP/1.0 closes unless it says otherwise
  size_t pos = end + 2;
  while (pos < text.size()) {
    size_t next = text.find("\r\n", pos);
    // An empty line ends the head; lines without a colon are skipped.
    if (next == std::string::npos || next == pos) break;
    std::string_view field = std::string_view(text).substr(pos, next - pos);
    pos = next + 2;
    size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = field.substr(0, colon);
    std::string_view value = field.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (EqualNoCase(name, "Content-Length")) {
      // At most 19 digits, so any accepted value fits in uint64_t. Repeated equal lengths are
      // allowed; differing ones fail.
      if (value.empty() || value.size() > 19 ||
          !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return Fail("the answer's length is not a number");
      }
      uint64_t n = std::stoull(std::string(value));
      if (h.length && *h.length != n) return Fail("the answer gives two lengths");
      h.length = n;
    } else if (EqualNoCase(name, "Transfer-Encoding")) {
      std::string lower(value);
      for (char& c : lower) c = LowerAscii(c);
      // Accepted only when the last coding is chunked, so "gzip, chunked" sets chunked; any other
      // encoding fails.
      if (lower.ends_with("chunked")) {
        h.chunked = true;
      } else {
        return Fail("the answer's transfer encoding is not supported");
      }
    } else if (EqualNoCase(name, "Connection")) {
      std::string lower(value);
      for (char& c : lower) c = LowerAscii(c);
      if (lower.find("close") != std::string::npos) h.close = true;
      // keep-alive counts only for HTTP/1.0, and there it overrides close when both appear.
      if (lower.find("keep-alive") != std::string::npos && line[7] == '0') h.close = false;
    }
  }
  // With chunked framing, any Content-Length is ignored.
  if (h.chunked) h.length.reset();
  return h;
}

// The most read into an answer in one call.
constexpr size_t kReadPiece = size_t{1} << 20;

// One request and its answer over an open connection. retry is set when the
// connection turned out dead before any of the answer came, so the request
// may go again over a new one.
Result<Response> Exchange(Connection& c, const Request& request, const std::string& head, const std::string* body,
                          const Limits& limits, const std::string& limitText, bool& retry, bool& keep) {
  retry = false;
  keep = false;
  // A request without a body has sendTotal 0. receiveTotal stays 0 unless the answer declares a
  // length.
  const uint64_t sendTotal = body != nullptr ? body->size() : 0;
  uint64_t sent = 0;
  uint64_t received = 0;
  uint64_t receiveTotal = 0;
  auto report = [&] {
    if (request.progress) request.progress(sent, sendTotal, received, receiveTotal);
  };
  // Cleared so that only failures of this exchange count toward another attempt.
  c.ClearPeerGone();
  std::optional<Error> writeFailure;
  // A small body goes with the head in one write.
  if (body != nullptr && body->size() <= (16 << 10)) {
    if (auto s = c.Write(head + *body, limits); !s) {
      retry = c.PeerGone();
      // A write that fails because the peer is gone happened before any answer, so the request may
      // be repeated.
      return std::unexpected(s.error());
    }
    sent = sendTotal;
    report();
  } else {
    if (auto s = c.Write(head, limits); !s) {
      retry = c.PeerGone();
      return std::unexpected(s.error());
    }
    if (body != nullptr) {
      auto s = c.Write(*body, limits, [&](size_t done) {
        sent = done;
        report();
      });
      // A service may answer and hang up before it has read the whole body
      // (a refusal of its size, say): that answer is the one to report.
      if (!s) writeFailure = s.error();
    }
  }

  Response response;
  Head h;
  for (;;) {
    bool nothingCame = true;
    auto text = c.ReadHead(limits, nothingCame);
    if (!text) {
      // A stored body-write failure is reported instead of the read error. Otherwise another
      // attempt is allowed only if no byte of the answer came and the connection was reset or
      // closed.
      if (writeFailure) return std::unexpected(*writeFailure);
      retry = nothingCame && (c.PeerGone() || text.error().Message().starts_with("the connection was closed"));
      return std::unexpected(text.error());
    }
    auto parsed = ParseHead(*text);
    if (!parsed) return std::unexpected(parsed.error());
    h = *parsed;
    if (h.status >= 200 || h.status == 101) break;  // interim answers (100 Continue) are passed over
  }
  response.status = h.status;
  // After a body write failed, the connection cannot carry another request.
  if (writeFailure) h.close = true;
  // 204 and 304 answers never have a body, whatever the head says about length.
  if (h.status == 204 || h.status == 304) {
    keep = !h.close;
    return response;
  }
  const uint64_t limit = request.maxAnswerBytes;
  std::string& out = response.body;
  char buffer[64 << 10];
  if (h.length) {
    // A declared length over the limit fails before anything is read.
    if (*h.length > limit) return Fail(limitText);
    receiveTotal = *h.length;
    // Room for the whole answer at once (no copies while it grows); its pages
    // are touched only as the answer fills them.
    out.reserve(static_cast<size_t>(*h.length));
    while (received < *h.length) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(*h.length - received, kReadPiece));
      // The string grows by at most 1 MiB per read and is cut back to what arrived, so a short
      // read leaves no stale bytes.
      out.resize(static_cast<size_t>(received) + want);
      auto n = c.ReadSome(out.data() + received, want, limits);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) return Fail("the connection was closed in the middle of the answer");
      received += *n;
      out.resize(static_cast<size_t>(received));
      report();
    }
    keep = !h.close;
    return response;
  }
  if (h.chunked) {
    // Chunks: a hexadecimal size line, the data, CRLF; a size of 0 ends the
    // body, followed by optional trailer lines and a blank line.
    std::string pending;
    auto line = [&]() -> Result<std::string> {
      for (;;) {
        size_t eol = pending.find("\r\n");
        if (eol != std::string::npos) {
          std::string l = pending.substr(0, eol);
          pending.erase(0, eol + 2);
          return l;
        }
        // A line over 4096 bytes without a CRLF is treated as broken framing instead of being
        // buffered without bound.
        if (pending.size() > 4096) return Fail("the answer's chunk framing is broken");
        auto n = c.ReadSome(buffer, sizeof buffer, limits);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return Fail("the connection was closed in the middle of the answer");
        pending.append(buffer, *n);
      }
    };
    for (;;) {
      auto sizeLine = line();
      if (!sizeLine) return std::unexpected(sizeLine.error());
      std::string_view digits = *sizeLine;
      // Chunk extensions after ';' are dropped. At most 15 hex digits are allowed, so the size
      // stays below 2^60; for example, "1a;x=y" is a 26-byte chunk.
      digits = digits.substr(0, digits.find(';'));
      while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
      if (digits.empty() || digits.size() > 15 || !std::all_of(digits.begin(), digits.end(), [](char ch) {
            return std::isxdigit(static_cast<unsigned char>(ch)) != 0;
          })) {
        return Fail("the answer's chunk framing is broken");
      }
      uint64_t size = std::stoull(std::string(digits), nullptr, 16);
      if (size == 0) break;
      // out.size() never exceeds limit, so limit - out.size() cannot wrap, and no addition that
      // could overflow is needed.
      if (size > limit - out.size()) return Fail(limitText);
      uint64_t need = size;
      // Data already read ahead into pending is used first; the rest is read straight into out.
      const size_t fromPending = static_cast<size_t>(std::min<uint64_t>(need, pending.size()));
      out.append(pending, 0, fromPending);
      pending.erase(0, fromPending);
      need -= fromPending;
      while (need > 0) {
        const size_t at = out.size();
        const size_t want = static_cast<size_t>(std::min<uint64_t>(need, kReadPiece));
        out.resize(at + want);
        auto n = c.ReadSome(out.data() + at, want, limits);
        if (!n) return std::unexpected(n.error());
        out.resize(at + *n);
        if (*n == 0) return Fail("the connection was closed in the middle of the answer");
        need -= *n;
      }
      received = out.size();
      report();
      auto crlf = line();
      if (!crlf) return std::unexpected(crlf.error());
      // Each chunk's data must be followed directly by an empty line.
      if (!crlf->empty()) return Fail("the answer's chunk framing is broken");
    }
    // Trailer lines are read and discarded up to the blank line.
    for (;;) {
      auto trailer = line();
      if (!trailer) return std::unexpected(trailer.error());
      if (trailer->empty()) break;
    }
    // Anything read past the body would belong to no request.
    keep = !h.close && pending.empty();
    return response;
  }
  // No length given: the body ends with the connection.
  for (;;) {
    // keep stays false here, so Send closes the connection after such an answer.
    auto n = c.ReadSome(buffer, sizeof buffer, limits);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    // The same overflow-safe limit check as for chunks.
    if (*n > limit - out.size()) return Fail(limitText);
    out.append(buffer, *n);
    received = out.size();
    report();
  }
  return response;
}

}  // namespace

Limits& ExchangeLimits() {
  // One set of limits for the whole process. Send copies it at the start, so a change affects only
  // later requests.
  static Limits limits;
  return limits;
}

std::string_view MethodName(Method m) {
  switch (m) {
    case Method::kGet: return "GET";
    case Method::kPost: return "POST";
    case Method::kPut: return "PUT";
    case Method::kDelete: return "DELETE";
    case Method::kPatch: return "PATCH";
  }
  // Reached only for a value outside the enum's named cases.
  return "GET";
}

const std::string* Request::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    // Names are matched without case, and the first match wins.
    if (EqualNoCase(n, name)) return &v;
  }
  return nullptr;
}

void Request::SetHeader(std::string name, std::string value) {
  for (auto& [n, v] : headers) {
    // An existing header keeps its original spelling and only its value is replaced, so no
    // duplicate name is added.
    if (EqualNoCase(n, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

Result<Response> Send(const Request& request) {
  const std::string what = std::string(MethodName(request.method)) + " \"" + request.url + "\": ";
  for (const auto& [name, value] : request.headers) {
    // Names must be non-empty and free of colons, spaces, tabs, CR and LF; values may contain
    // anything but CR and LF.
    if (name.empty() || !IsHeaderSafe(name) || !IsHeaderSafe(value) || name.find(':') != std::string::npos ||
        name.find_first_of(" \t") != std::string::npos) {
      return Fail(what + "invalid header " + name);
    }
  }
  auto target = TargetOf(request.url);
  if (!target) return Fail(what + target.error().Message());

  static const std::string kEmpty;
  const std::string* body = request.body ? &*request.body : nullptr;
  // Requests that normally carry a body always say how long it is (0 when absent).
  if (body == nullptr &&
      (request.method == Method::kPost || request.method == Method::kPut || request.method == Method::kPatch)) {
    body = &kEmpty;
  }
  std::string head;
  head.reserve(512);
  head += MethodName(request.method);
  head += ' ';
  // A plain-http request through a proxy names the whole address.
  if (target->proxy && !target->tls) head += "http://" + target->hostHeader;
  head += target->path;
  head += " HTTP/1.1\r\nHost: ";
  head += target->hostHeader;
  head += "\r\n";
  if (target->proxy && !target->tls && !target->proxy->authorization.empty()) {
    head += "Proxy-Authorization: " + target->proxy->authorization + "\r\n";
  }
  for (const auto& [name, value] : request.headers) {
    head += name;
    // An empty value is written as "Name:" with no trailing space.
    head += value.empty() ? ":" : ": ";
    head += value;
    head += "\r\n";
  }
  // Content-Length follows the caller's headers whenever a body is sent.
  if (body != nullptr) head += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  head += "\r\n";

  // SIGPIPE stays ignored for the whole request, including connecting and every attempt.
  SigpipeIgnored sigpipe;
  const Limits limits = ExchangeLimits();
  const std::string limitText = "the answer is larger than " + SizeText(request.maxAnswerBytes);
  Connection& c = Connection::Get();
  for (int attempt = 0;; ++attempt) {
    // A connection is reused only when it is open, was made for the same key, and has nothing
    // pending or closed on it.
    const bool reuse = c.Open() && c.Key() == target->key && c.Idle();
    if (!reuse) {
      if (auto s = c.Connect(*target, limits); !s) return Fail(what + s.error().Message());
    }
    bool retry = false;
    bool keep = false;
    auto response = Exchange(c, request, head, body, limits, limitText, retry, keep);
    if (response) {
      // A kept connection stays open for the next request; otherwise it is closed at once.
      if (!keep) c.Close();
      return response;
    }
    c.Close();
    // A kept connection the service had closed in the meantime: once more on a new one.
    if (reuse && retry && attempt == 0) continue;
    return Fail(what + response.error().Message());
  }
}

}  // namespace zu::transport
