#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for unit tests of the client: it records
// each request (raw head and body), answers from a queue of canned responses
// (or 200 with an empty body) and counts accepted connections. A canned
// answer may also misbehave as a hostile service would: say nothing, stop in
// the middle of its body, or send a body without end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zu::testing {

class LoopbackHttp {
 public:
  enum class Behaviour {
    kAnswer,     // the canned answer
    kSilent,     // read the request and never answer
    kStall,      // announce the body, send its first half, then nothing more
    kEndless,    // a chunked body that never ends (until the client hangs up)
    kHeadOnly,   // the status line and extra_head, then nothing
    kRaw,        // body sent as the whole answer, byte for byte
    kHangUp,     // the canned answer, then the connection closed
    kRawHangUp,  // as kRaw, then the connection closed
  };
  struct Canned {
    int status = 200;
    std::string body;
    Behaviour behaviour = Behaviour::kAnswer;
    std::string extra_head{};  // header lines added to the answer, each ending in CRLF
  };
  struct Seen {
    std::string head;  // request line and headers
    std::string body;
  };

  LoopbackHttp() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listen_, 16);
    socklen_t len = sizeof addr;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackHttp() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Port() const { return port_; }
  void Push(int status, std::string body) {
    std::lock_guard lock(mu_);
    canned_.push_back({status, std::move(body)});
  }
  void Push(Canned canned) {
    std::lock_guard lock(mu_);
    canned_.push_back(std::move(canned));
  }
  std::vector<Seen> Requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  int Connections() const { return connections_; }

 private:
  void Serve() {
    std::vector<int> clients;
    std::vector<std::string> buffers;
    while (!stop_) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (int c : clients) fds.push_back({c, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      // Only the clients polled above have events; one accepted now waits for the next round.
      const size_t polled = fds.size() - 1;
      if (fds[0].revents & POLLIN) {
        int c = accept(listen_, nullptr, nullptr);
        if (c >= 0) {
          ++connections_;
          clients.push_back(c);
          buffers.emplace_back();
        }
      }
      for (size_t i = 0; i < polled; ++i) {
        if (!(fds[i + 1].revents & (POLLIN | POLLHUP))) continue;
        char chunk[4096];
        ssize_t n = read(clients[i], chunk, sizeof chunk);
        if (n <= 0) {
          close(clients[i]);
          clients.erase(clients.begin() + i);
          buffers.erase(buffers.begin() + i);
          break;
        }
        buffers[i].append(chunk, n);
        if (!Answer(clients[i], buffers[i])) {
          close(clients[i]);
          clients.erase(clients.begin() + i);
          buffers.erase(buffers.begin() + i);
          break;
        }
      }
    }
    for (int c : clients) close(c);
  }

  // False when the connection is to be closed.
  bool Answer(int fd, std::string& buf) {
    for (;;) {
      size_t end = buf.find("\r\n\r\n");
      if (end == std::string::npos) return true;
      std::string head = buf.substr(0, end);
      size_t length = 0;
      std::string lower = head;
      for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      if (size_t p = lower.find("\r\ncontent-length:"); p != std::string::npos)
        length = std::stoul(lower.substr(p + 17));
      if (buf.size() < end + 4 + length) return true;
      Canned reply;
      {
        std::lock_guard lock(mu_);
        seen_.push_back({head, buf.substr(end + 4, length)});
        if (!canned_.empty()) {
          reply = canned_.front();
          canned_.pop_front();
        }
      }
      buf.erase(0, end + 4 + length);
      const std::string status = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n" + reply.extra_head;
      switch (reply.behaviour) {
        case Behaviour::kAnswer: {
          std::string out = status + "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
          (void)!send(fd, out.data(), out.size(), MSG_NOSIGNAL);
          break;
        }
        case Behaviour::kRaw: (void)!send(fd, reply.body.data(), reply.body.size(), MSG_NOSIGNAL); break;
        case Behaviour::kRawHangUp: (void)!send(fd, reply.body.data(), reply.body.size(), MSG_NOSIGNAL); return false;
        case Behaviour::kHangUp: {
          std::string out = status + "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
          (void)!send(fd, out.data(), out.size(), MSG_NOSIGNAL);
          return false;
        }
        case Behaviour::kSilent: return true;
        case Behaviour::kHeadOnly: {
          std::string out = status + "\r\n";
          (void)!send(fd, out.data(), out.size(), MSG_NOSIGNAL);
          return true;
        }
        case Behaviour::kStall: {
          std::string out = status + "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" +
                            reply.body.substr(0, reply.body.size() / 2);
          (void)!send(fd, out.data(), out.size(), MSG_NOSIGNAL);
          return true;
        }
        case Behaviour::kEndless: {
          std::string head = status + "Transfer-Encoding: chunked\r\n\r\n";
          if (send(fd, head.data(), head.size(), MSG_NOSIGNAL) < 0) return true;
          const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
          while (!stop_ && send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) >= 0) {
          }
          return true;
        }
      }
    }
  }

  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::mutex mu_;
  std::deque<Canned> canned_;
  std::vector<Seen> seen_;
};

}  // namespace zu::testing
