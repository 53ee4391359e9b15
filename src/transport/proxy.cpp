/*
 * Chooses the proxy for an outgoing request from the environment and turns its address into a
 * host, a port and Basic credentials. ProxyFor picks the first set variable for the scheme and
 * checks the no_proxy list through NoProxyMatches. Only after that does it call ParseProxy, so a
 * malformed proxy address for an excluded host never causes an error. NoProxyMatches compares
 * lower-cased names and hands entries containing a slash to InRange.
 */
#include "transport/proxy.hpp"

#include <arpa/inet.h>

#include <cstdlib>

#include "base64/base64.hpp"
#include "server/url/url.hpp"

namespace zu::transport {
namespace {

// ASCII-only lower-casing, so non-ASCII bytes pass through unchanged whatever the locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The first of the variables that is set and not empty.
const char* FirstSet(std::initializer_list<const char*> names, std::string_view& which) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      which = name;
      return value;
    }
  }
  return nullptr;
}

// Whether the address `host` lies in the range written "address/bits"
// (IPv4 or IPv6); false when either is not an address of the same family.
bool InRange(const std::string& host, const std::string& range) {
  const size_t slash = range.find('/');
  const std::string base = range.substr(0, slash);
  unsigned char want[16];
  unsigned char have[16];
  size_t size = 0;
  // Both texts must parse in the same family, so an IPv4 host against an IPv6 range, or a name
  // such as "example.com", gives false.
  if (inet_pton(AF_INET, base.c_str(), want) == 1 && inet_pton(AF_INET, host.c_str(), have) == 1) {
    size = 4;
  } else if (inet_pton(AF_INET6, base.c_str(), want) == 1 && inet_pton(AF_INET6, host.c_str(), have) == 1) {
    size = 16;
  } else {
    return false;
  }
  const std::string bitsText = range.substr(slash + 1);
  // Allowing at most three digits keeps stoul from throwing on overlong input, and a sign, a space
  // or an empty count is refused.
  if (bitsText.empty() || bitsText.size() > 3 || bitsText.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const size_t bits = std::stoul(bitsText);
  if (bits > size * 8) return false;
  for (size_t i = 0; i < size; ++i) {
    // left counts the prefix bits that fall in byte i; bits 20 gives 8, 8, 4 and 0 for bytes 0 to
    // 3. The mask for byte 2 is 0xff << 4 & 0xff = 0xf0, and bytes past the prefix get mask 0 and
    // always compare equal.
    const size_t left = bits > i * 8 ? bits - i * 8 : 0;
    const auto mask = static_cast<unsigned char>(left >= 8 ? 0xff : (0xff << (8 - left)) & 0xff);
    if ((want[i] & mask) != (have[i] & mask)) return false;
  }
  return true;
}

}  // namespace

Result<Proxy> ParseProxy(std::string_view variable, std::string_view value) {
  const std::string bad = "the proxy in " + std::string(variable) + " is not a usable address";
  std::string text(Trim(value));
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto parsed = server::url::ParseURL(text);
  if (!parsed) return Fail(bad);
  if (parsed->scheme != "http") {
    return Fail(bad + ": proxies are reached over plain http only, not " + parsed->scheme);
  }
  // Also searches the raw text for '?' and '#', which refuses a trailing "?" or "#" even where the
  // parsed query or fragment comes out empty.
  if ((parsed->rawPath != "" && parsed->rawPath != "/") || !parsed->rawQuery.empty() || !parsed->fragment.empty() ||
      text.find('?') != std::string::npos || text.find('#') != std::string::npos) {
    return Fail(bad);
  }
  Proxy proxy;
  proxy.variable = std::string(variable);
  std::string_view host = parsed->hostname;
  // Brackets still around an IPv6 literal are removed, so "[::1]" is stored as "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || host.find_first_of(" \t/\\@") != std::string_view::npos) return Fail(bad);
  proxy.host = std::string(host);
  if (!parsed->port.empty()) {
    // More than five characters cannot be a port. strtoul of text with no leading digits yields 0,
    // which the next check refuses along with values above 65535.
    if (parsed->port.size() > 5) return Fail(bad);
    unsigned long port = std::strtoul(parsed->port.c_str(), nullptr, 10);
    if (port == 0 || port > 65535) return Fail(bad);
    proxy.port = static_cast<uint16_t>(port);
  }
  if (!parsed->userinfo.empty()) {
    // The user and password as written in the address, percent escapes decoded.
    std::string_view info = parsed->userinfo;
    // Without a colon the whole userinfo is the user and the password is empty, so "alice@proxy"
    // encodes "alice:".
    size_t colon = info.find(':');
    auto user = server::url::Unescape(info.substr(0, colon));
    auto password = server::url::Unescape(colon == std::string_view::npos ? "" : info.substr(colon + 1));
    if (!user || !password) return Fail(bad);
    std::string credentials = base64::URLEncode(reinterpret_cast<const uint8_t*>((*user + ":" + *password).data()),
                                                user->size() + 1 + password->size());
    // Maps the URL-safe alphabet back to the standard Base64 alphabet that a Basic authorization
    // value uses.
    for (char& c : credentials) c = c == '-' ? '+' : c == '_' ? '/' : c;
    proxy.authorization = "Basic " + credentials;
  }
  return proxy;
}

bool NoProxyMatches(std::string_view list, std::string_view host) {
  if (Trim(list) == "*") return true;
  std::string name = LowerText(host);
  // Brackets and trailing dots are removed, so "[::1]" compares as "::1" and "Example.COM." as
  // "example.com".
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  while (!name.empty() && name.back() == '.') name.pop_back();
  size_t start = 0;
  // Using <= lets the last entry, which ends at list.size(), be read; start then becomes size + 1
  // and the loop ends. Consecutive separators give empty entries, which are skipped below.
  while (start <= list.size()) {
    size_t end = list.find_first_of(", \t", start);
    if (end == std::string_view::npos) end = list.size();
    std::string entry = LowerText(list.substr(start, end - start));
    start = end + 1;
    while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    while (!entry.empty() && entry.back() == '.') entry.pop_back();
    if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (name == entry) return true;
    if (entry.find('/') != std::string::npos) {
      if (InRange(name, entry)) return true;
      continue;
    }
    // A suffix match needs a dot just before it: entry "example.com" matches "api.example.com" but
    // not "badexample.com".
    if (name.size() > entry.size() && name.ends_with(entry) && name[name.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

Result<std::optional<Proxy>> ProxyFor(std::string_view scheme, std::string_view host) {
  std::string_view variable;
  const char* value = scheme == "https" ? FirstSet({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}, variable)
                                        : FirstSet({"http_proxy", "all_proxy", "ALL_PROXY"}, variable);
  if (value == nullptr) return std::nullopt;
  std::string_view noProxyVariable;
  if (const char* list = FirstSet({"no_proxy", "NO_PROXY"}, noProxyVariable); list != nullptr) {
    if (NoProxyMatches(list, host)) return std::nullopt;
  }
  auto proxy = ParseProxy(variable, value);
  if (!proxy) return std::unexpected(proxy.error());
  return std::optional<Proxy>(std::move(*proxy));
}

}  // namespace zu::transport
