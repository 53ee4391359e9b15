#pragma once
// The route table: method and path pattern to handler. Paths are matched
// segment by segment on the raw (still percent-encoded) path, and each segment
// is decoded on its own, so an encoded "/" inside an e-mail address can never
// split a segment.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/api.hpp"

namespace zu::service::http {

class RouteTable {
 public:
  void Add(Route route);

  struct Match {
    const Route* route = nullptr;  // the route, when method and path match
    bool path_known = false;       // some route has this path (for 405)
    std::map<std::string, std::string> params;
  };
  Match Find(std::string_view method, std::string_view raw_path) const;

  const std::vector<Route>& Routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// Percent-decoding of one path segment; nullopt for a malformed escape.
std::optional<std::string> DecodeSegment(std::string_view segment);
// Splits "/a/b/" into "a", "b", "" (the leading "/" is required).
std::optional<std::vector<std::string>> SplitPath(std::string_view raw_path);

// Every route of the service, area by area.
RouteTable BuildRoutes();

}  // namespace zu::service::http
