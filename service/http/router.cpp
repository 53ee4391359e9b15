/*
 * Matches request paths against route patterns. SplitPath cuts a raw path at each "/" before any
 * decoding, and DecodeSegment then decodes each piece alone, so "%2F" becomes a "/" inside one
 * segment. Find compares every route's split pattern with the request's decoded segments: a
 * segment written "{name}" captures the value, and any other pattern segment must match exactly.
 * Find returns the first route whose path and method both match, and notes whether any route had
 * the path at all.
 */
#include "http/router.hpp"

namespace zu::service::http {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "{}" also counts, and captures under an empty name.
bool IsParam(std::string_view s) { return s.size() >= 2 && s.front() == '{' && s.back() == '}'; }

}  // namespace

std::optional<std::string> DecodeSegment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (size_t i = 0; i < segment.size(); ++i) {
    char c = segment[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // A truncated escape such as "a%4" (i = 1, size 3) fails, rather than reading past the end.
    if (i + 2 >= segment.size()) return std::nullopt;
    int hi = HexValue(segment[i + 1]);
    int lo = HexValue(segment[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For example, "%2F" gives 2 * 16 + 15 = 47, which is "/".
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::optional<std::vector<std::string>> SplitPath(std::string_view raw_path) {
  // "/" yields one empty segment, and "/a/" yields "a" and "".
  if (raw_path.empty() || raw_path.front() != '/') return std::nullopt;
  std::vector<std::string> out;
  size_t start = 1;
  for (;;) {
    size_t slash = raw_path.find('/', start);
    std::string_view seg =
        raw_path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    out.emplace_back(seg);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

void RouteTable::Add(Route route) { routes_.push_back(std::move(route)); }

RouteTable::Match RouteTable::Find(std::string_view method, std::string_view raw_path) const {
  Match result;
  auto segments = SplitPath(raw_path);
  if (!segments) return result;
  for (const Route& route : routes_) {
    auto pattern = SplitPath(route.pattern);
    // Patterns are re-split on every call, and a differing segment count rules a route out early.
    if (!pattern || pattern->size() != segments->size()) continue;
    std::map<std::string, std::string> params;
    bool ok = true;
    for (size_t i = 0; i < pattern->size() && ok; ++i) {
      const std::string& p = (*pattern)[i];
      // Literal segments are compared in decoded form, so "/a%62" matches the pattern "/ab". A
      // malformed escape fails every route, which leads to a 404.
      auto decoded = DecodeSegment((*segments)[i]);
      if (!decoded) {
        ok = false;
      } else if (IsParam(p)) {
        // A repeated parameter name keeps the later segment's value.
        params[p.substr(1, p.size() - 2)] = *decoded;
      } else {
        ok = (p == *decoded);
      }
    }
    if (!ok) continue;
    // This stays set when a later route matches the method, so the caller can tell 405 from 404.
    result.path_known = true;
    if (route.method == method) {
      result.route = &route;
      result.params = std::move(params);
      return result;
    }
  }
  return result;
}

}  // namespace zu::service::http
