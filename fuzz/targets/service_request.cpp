// zu-service's handling of a request once the HTTP layer has read it: the
// route table's path parsing, the session and request-MAC check, the body's
// decryption and the handlers behind them, on a database of its own.
//
// Input: lines "flags", method, target (path and query), Host, session header,
// MAC header, then the body. When the flags line starts with "s" the request
// is signed with the session's key (a valid MAC over a fresh request ID) and
// its body sealed with it, so that the checks pass and the handlers are reached.
#include <unistd.h>

#include <filesystem>

#include "db/db.hpp"
#include "fuzz_input.hpp"
#include "http/api.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "http/session.hpp"
#include "keys/keys.hpp"

using namespace zu;
using namespace zu::service;

namespace {

constexpr const char* kSignedIn = "FUZZSESSION1";
const Bytes kSessionKey(32, 9);

db::Db& Database() {
  static db::Db db = [] {
    auto dir = std::filesystem::temp_directory_path() / ("zu-fuzz-service-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto opened = db::Db::Open((dir / "service.db").string());
    if (!opened) __builtin_trap();
    // Sessions that never expire in a fuzzing run: one signed in, one signing in.
    auto st = opened->Prepare(
        "INSERT INTO sessions(uuid, device_uuid, state, session_key, created_at, last_seen) VALUES(?, 'dev', ?, ?, 0, "
        "4000000000000)");
    if (!st) __builtin_trap();
    if (!st->Bind(1, kSignedIn).Bind(2, http::kStateAuthenticated).Bind(3, kSessionKey).Run()) __builtin_trap();
    auto st2 = opened->Prepare(
        "INSERT INTO sessions(uuid, device_uuid, state, created_at, last_seen) VALUES('FUZZSESSION2', 'dev', ?, 0, "
        "4000000000000)");
    if (!st2 || !st2->Bind(1, http::kStateLookedUp).Run()) __builtin_trap();
    return std::move(*opened);
  }();
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const http::RouteTable routes = http::BuildRoutes();
  static int64_t request_id = 1'000'000'000;
  auto fields = fuzz::Fields(fuzz::AsText(data, size), '\n');
  fields.resize(std::max<size_t>(fields.size(), 7));
  std::string body = fields[6];
  for (size_t i = 7; i < fields.size(); ++i) body += "\n" + fields[i];

  http::Request req;
  req.method = fields[1];
  req.target = fields[2];
  size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  req.host = fields[3];
  req.headers.emplace("host", fields[3]);
  std::string session = fields[4];
  std::string mac = fields[5];
  if (!fields[0].empty() && fields[0][0] == 's') {
    session = kSignedIn;
    std::string id = std::to_string(++request_id);
    auto signature = keys::RequestMac(kSessionKey, req.method, req.host, req.path, req.query, session, id);
    if (!signature) return 0;
    mac = "v1|" + id + "|" + *signature;
    auto sealed = keys::EncryptForSession(kSessionKey, session, body);
    if (!sealed) return 0;
    body = *sealed;
  }
  if (!session.empty()) req.headers.emplace("x-corvanta-session-id", session);
  if (!mac.empty()) req.headers.emplace("x-corvanta-mac", mac);
  req.body = body;
  (void)http::DecodeSegment(req.path);
  http::Reply reply = http::Dispatch(routes, Database(), req, false);
  ZU_FUZZ_CHECK(reply.status >= 200 && reply.status < 600);
  return 0;
}
