#pragma once
// The serving of connections for `zu-service serve`: a thread of a fixed pool
// per connection, but one that a client can hold only while it sends a request
// at a fair pace or waits briefly between requests. Idle connections give their
// thread up as soon as another connection waits while every thread is busy, a
// request's header must arrive within a few seconds, a body at a minimum rate,
// and connections beyond what the pool can queue are refused at once. Over
// HTTPS the same holds, and the handshake too must end within a few seconds.
#include <httplib.h>

#include <atomic>
#include <cstddef>

namespace zu::service::http {

// Connections of a server's thread pool: waiting for a thread, and served.
struct PoolLoad {
  std::atomic<size_t> waiting{0};
  std::atomic<size_t> busy{0};
  // Some connection waits while every thread serves one.
  bool Crowded() const;
};

class GuardedServer : public httplib::Server {
 public:
  GuardedServer();

 private:
  bool process_and_close_socket(socket_t sock) override;

  PoolLoad load_;
};

// The same over TLS, with the certificate and key of PEM files (is_valid()
// tells whether they could be used).
class GuardedTlsServer : public httplib::SSLServer {
 public:
  GuardedTlsServer(const char* cert_file, const char* key_file);

 private:
  bool process_and_close_socket(socket_t sock) override;

  PoolLoad load_;
};

// Called by the request handler on the thread serving the request.
// The header is in: what follows is the body, read under its own deadline and
// held to `limit` bytes of payload.
void BeginBody(size_t limit);
// The body was left unread: the connection can not carry another request.
void CloseAfterAnswer();
// Lets a burst of new connections wait in the kernel until they are accepted
// (the library listens with a backlog of five), once the server is bound.
void WidenBacklog(httplib::Server& server);
// True on a fresh connection's first request (for the service's counters).
bool TakeNewConnection();

}  // namespace zu::service::http
