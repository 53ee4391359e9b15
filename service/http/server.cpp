#include "http/server.hpp"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "http/connection.hpp"
#include "http/faults.hpp"
#include "http/session.hpp"
#include "json/json.hpp"
#include "store/files.hpp"

namespace zu::service::http {

namespace {

// Bodies of requests that name no signed-in session (sign-in steps and the
// like) are small; only a signed-in user uploads files.
constexpr size_t kMaxPublicBody = size_t{4} << 20;
constexpr size_t kMaxBody = size_t{1} << 30;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Reply FailureReply(const Failure& f) { return Reply{f.status, "application/json", ErrorBody(f.code, f.message)}; }

Status Bump(db::Db& db, const char* name) {
  auto st =
      db.Prepare("INSERT INTO counters(name, value) VALUES(?, 1) ON CONFLICT(name) DO UPDATE SET value = value + 1");
  if (!st) return std::unexpected(st.error());
  return st->Bind(1, name).Run();
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

const RouteTable& Routes() {
  static const RouteTable table = BuildRoutes();
  return table;
}

std::string g_db_path;

// One database connection for all serving threads, held for a request's
// whole transaction. Every request writes (its session's use, the counters),
// so transactions run one at a time in any case; a single connection keeps
// its page cache and prepared statements warm, where a connection per thread
// found its cache emptied by the other threads' writes at every request.
std::mutex g_db_mutex;

Result<db::Db*> SharedDb() {
  static std::optional<db::Db> db;
  if (!db) {
    auto opened = db::Db::Open(g_db_path);
    if (!opened) return std::unexpected(opened.error());
    db.emplace(std::move(*opened));
  }
  return &*db;
}

// The HTTP status codes the error table of the client knows, for answers
// that the HTTP library produces itself (malformed requests and the like).
int CodeForStatus(int status) {
  switch (status) {
    case 400: return 100;
    case 401: return 102;
    case 403: return 101;
    case 404: return 117;
    case 409: return 104;
    case 413: return 118;
    case 415: return 105;
    case 500: return 103;
    default: return 0;
  }
}

Request FromLibrary(const httplib::Request& hreq) {
  Request req;
  req.method = hreq.method;
  req.target = hreq.target;
  size_t q = hreq.target.find('?');
  req.path = hreq.target.substr(0, q);
  req.query = q == std::string::npos ? "" : hreq.target.substr(q + 1);
  req.host = hreq.get_header_value("Host");
  for (const auto& [name, value] : hreq.headers) req.headers.emplace(Lower(name), value);
  return req;
}

Reply Run(Request& req) {
  std::lock_guard db_lock(g_db_mutex);
  auto db = SharedDb();
  if (!db) return FailureReply(Internal(db.error()).error());
  try {
    return Dispatch(Routes(), **db, req, TakeNewConnection());
  } catch (const std::exception& e) {
    (*db)->Rollback();
    return FailureReply(Failure{500, 103, std::string("unexpected error: ") + e.what()});
  }
}

// How many bytes of body the request may carry; nullopt when it is refused
// whatever its body (unknown address, no or a wrong session or signature).
std::optional<size_t> BodyLimit(Request& req) {
  auto match = Routes().Find(req.method, req.path);
  if (match.route == nullptr) return std::nullopt;
  std::lock_guard db_lock(g_db_mutex);
  auto db = SharedDb();
  if (!db) return std::nullopt;
  Context ctx{req, **db, NowMs(), std::nullopt};
  if (!CheckAdmission(ctx, *match.route)) return std::nullopt;
  if (match.route->access != Access::Session) return kMaxPublicBody;
  auto files = store::FileLimit(**db);
  if (!files || *files <= 0) return kMaxBody;
  return std::max(kMaxBody, static_cast<size_t>(*files));
}

// A request that may carry a body: its header is checked first, and the body
// is only read for a request that can be admitted, and only up to its limit.
Reply RunWithBody(Request& req, const httplib::Request& hreq, const httplib::ContentReader& reader) {
  bool chunked = Lower(hreq.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos;
  bool has_length = hreq.has_header("Content-Length");
  if (!chunked && !has_length) return Run(req);
  auto limit = BodyLimit(req);
  if (!limit) {
    // Refused as the request stands; its body stays unread.
    CloseAfterAnswer();
    return Run(req);
  }
  const Reply too_large = FailureReply(Failure{413, 118, "Request too large."});
  if (has_length) {
    auto length = hreq.get_header_value<uint64_t>("Content-Length");
    if (length > *limit) {
      CloseAfterAnswer();
      return too_large;
    }
    req.body.reserve(length);
  }
  BeginBody(*limit);
  bool over = false;
  bool read = reader([&](const char* data, size_t size) {
    if (size > *limit - req.body.size()) {
      over = true;
      return false;
    }
    req.body.append(data, size);
    return true;
  });
  if (!read) {
    CloseAfterAnswer();
    return over ? too_large : FailureReply(Failure{400, 100, "The request body could not be read."});
  }
  return Run(req);
}

void Answer(Request& req, Reply reply, httplib::Response& hres) {
  hres.status = reply.status;
  if (req.cut_answer_at) {
    // The whole length announced, the connection closed after part of it.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    size_t cut = std::min(*req.cut_answer_at, body->size());
    hres.set_content_provider(body->size(), reply.content_type,
                              [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                if (offset >= cut) return false;
                                return sink.write(body->data() + offset, cut - offset);
                              });
    return;
  }
  // Moved rather than copied by set_content: item lists run to hundreds of kilobytes.
  hres.body = std::move(reply.body);
  hres.set_header("Content-Type", reply.content_type);
}

}  // namespace

Reply Dispatch(const RouteTable& routes, db::Db& db, Request& req, bool new_connection) {
  const int64_t now = NowMs();
  if (auto st = db.Begin(); !st) return FailureReply(Internal(st.error()).error());

  auto finish = [&](Reply reply) {
    if (auto st = db.Commit(); !st) {
      db.Rollback();
      return FailureReply(Internal(st.error()).error());
    }
    return reply;
  };
  auto abort = [&](const Failure& f) {
    db.Rollback();
    return FailureReply(f);
  };

  if (new_connection) {
    if (auto st = Bump(db, "connections"); !st) return abort(Internal(st.error()).error());
  }
  if (auto st = Bump(db, "requests"); !st) return abort(Internal(st.error()).error());

  auto fault = MatchFault(db, req.method, req.path);
  if (!fault) return abort(Internal(fault.error()).error());
  if (*fault && !(*fault)->encrypted && (*fault)->damage.empty()) return finish((*fault)->reply);

  auto match = routes.Find(req.method, req.path);
  if (match.route == nullptr) {
    if (match.path_known) return finish(FailureReply(Failure{405, 100, "Method not allowed."}));
    return finish(FailureReply(Failure{404, 117, "Not found."}));
  }
  req.params = std::move(match.params);

  Context ctx{req, db, now, std::nullopt};
  // Admission (session, request MAC, request ID) is kept even when the
  // handler fails: a replayed request must stay refused.
  if (auto admitted = Admit(ctx, *match.route); !admitted) return finish(FailureReply(admitted.error()));
  if (*fault && (*fault)->damage.empty()) {
    if (!ctx.session) return finish(FailureReply(BadRequest("an encrypted fault needs a session").error()));
    auto reply = EncryptedReply(*ctx.session, (*fault)->reply.body);
    if (!reply) return finish(FailureReply(reply.error()));
    reply->status = (*fault)->reply.status;
    return finish(std::move(*reply));
  }

  if (auto st = db.Savepoint("handler"); !st) return abort(Internal(st.error()).error());
  HResult<Reply> result = Internal("no answer");
  try {
    result = match.route->handler(ctx);
  } catch (const std::exception& e) {
    result = Internal(std::string("unexpected error: ") + e.what());
  }
  if (!result) {
    db.RollbackTo("handler");
    return finish(FailureReply(result.error()));
  }
  if (auto st = db.Release("handler"); !st) return abort(Internal(st.error()).error());
  if (*fault) Damage(**fault, req, *result);
  return finish(std::move(*result));
}

bool ParseListenAddress(const std::string& text, std::string& host, int& port) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string p = text.substr(colon + 1);
  if (p.size() > 5) return false;
  port = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  return port <= 65535;
}

int Serve(const ServeOptions& options) {
  if (options.cert_file.empty() != options.key_file.empty()) {
    std::fprintf(stderr, "zu-service serve: --cert and --key go together\n");
    return 2;
  }
  if (options.listen.empty()) {
    std::fprintf(stderr, "zu-service serve: at least one --listen HOST:PORT is required\n");
    return 2;
  }
  std::vector<std::pair<std::string, int>> addresses;
  for (const std::string& address : options.listen) {
    std::string host;
    int port = 0;
    if (!ParseListenAddress(address, host, port)) {
      std::fprintf(stderr, "zu-service serve: invalid --listen address %s (expected HOST:PORT)\n", address.c_str());
      return 2;
    }
    addresses.emplace_back(host, port);
  }
  g_db_path = options.db_path;
  {
    // Creates or migrates the schema before any request arrives, and reports
    // an unusable file at once.
    auto db = db::Db::Open(options.db_path);
    if (!db) {
      std::fprintf(stderr, "zu-service: %s\n", db.error().Text().c_str());
      return 1;
    }
  }
  (void)Routes();

  // Signals are taken by one thread with sigwait; every other thread inherits
  // the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::unique_ptr<httplib::Server>> servers;
  for (const auto& [host, port] : addresses) {
    std::unique_ptr<httplib::Server> svr;
    if (options.cert_file.empty()) {
      svr = std::make_unique<GuardedServer>();
    } else {
      svr = std::make_unique<GuardedTlsServer>(options.cert_file.c_str(), options.key_file.c_str());
      if (!svr->is_valid()) {
        std::fprintf(stderr, "zu-service serve: cannot use the certificate %s and key %s\n", options.cert_file.c_str(),
                     options.key_file.c_str());
        return 1;
      }
    }
    svr->set_keep_alive_max_count(1000000);
    svr->set_tcp_nodelay(true);
    // Bodies are held to their limits by the handler, which knows the route.
    svr->set_payload_max_length(std::numeric_limits<size_t>::max());
    svr->Get(".*", [](const httplib::Request& hreq, httplib::Response& hres) {
      Request req = FromLibrary(hreq);
      Answer(req, Run(req), hres);
    });
    svr->Options(".*", [](const httplib::Request& hreq, httplib::Response& hres) {
      Request req = FromLibrary(hreq);
      Answer(req, Run(req), hres);
    });
    auto with_body = [](const httplib::Request& hreq, httplib::Response& hres, const httplib::ContentReader& reader) {
      Request req = FromLibrary(hreq);
      Answer(req, RunWithBody(req, hreq, reader), hres);
    };
    svr->Post(".*", with_body);
    svr->Put(".*", with_body);
    svr->Patch(".*", with_body);
    svr->Delete(".*", with_body);
    svr->set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty() && !res.has_header("Content-Type")) {
        // The library refused the request before it was understood: what
        // follows on the connection can not be trusted to start a request.
        CloseAfterAnswer();
        std::string message = res.status == 404   ? "Not found."
                              : res.status == 413 ? "Request too large."
                              : res.status == 414 ? "Address too long."
                                                  : "Bad request.";
        res.set_content(ErrorBody(CodeForStatus(res.status), message), "application/json");
      }
    });
    int bound = port == 0 ? svr->bind_to_any_port(host) : (svr->bind_to_port(host, port) ? port : -1);
    if (bound < 0) {
      std::fprintf(stderr, "zu-service serve: cannot listen on %s:%d\n", host.c_str(), port);
      return 1;
    }
    WidenBacklog(*svr);
    std::printf("listening on %s:%d\n", host.c_str(), bound);
    servers.push_back(std::move(svr));
  }
  std::fflush(stdout);

  std::vector<std::thread> threads;
  for (auto& svr : servers) {
    threads.emplace_back([s = svr.get()] { s->listen_after_bind(); });
  }
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    for (auto& svr : servers) svr->stop();
  });
  for (auto& t : threads) t.join();
  // All listeners ended on their own (they only do so after stop()): wake
  // the signal thread if it still waits.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return 0;
}

}  // namespace zu::service::http
