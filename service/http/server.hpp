#pragma once
// The HTTP side of `zu-service serve`: listening sockets, one thread per
// connection from a pool, and the dispatch of every request through the route
// table inside one database transaction.
#include <string>
#include <vector>

#include "http/api.hpp"
#include "http/router.hpp"

namespace zu::service::http {

struct ServeOptions {
  std::vector<std::string> listen;  // "127.0.0.1:8080"; port 0 picks a free one
  std::string db_path;
  // HTTPS instead of HTTP when both are given (PEM files).
  std::string cert_file;
  std::string key_file;
};

// Serves until SIGTERM or SIGINT; returns the process exit status. Prints
// "listening on HOST:PORT" on standard output for every address once bound.
int Serve(const ServeOptions& options);

// Handles one request against `db` (used by Serve and by tests).
Reply Dispatch(const RouteTable& routes, db::Db& db, Request& req, bool new_connection);

// Splits "host:port"; the port must be 0..65535.
bool ParseListenAddress(const std::string& text, std::string& host, int& port);

}  // namespace zu::service::http
