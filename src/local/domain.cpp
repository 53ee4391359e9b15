#include "local/domain.hpp"

#include <libpsl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace zu::local {
namespace {

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      out.append(s.substr(start, i - start));  // not UTF-8: kept as it is
      continue;
    }
    c = u_tolower(c);
    uint8_t buf[U8_MAX_LENGTH];
    int32_t len = 0;
    U8_APPEND_UNSAFE(buf, len, c);
    out.append(reinterpret_cast<const char*>(buf), len);
  }
  return out;
}

bool IsScheme(std::string_view s) {
  if (s.empty() || s[0] < 'a' || s[0] > 'z') return false;
  return std::all_of(s.begin() + 1, s.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'; });
}

}  // namespace

std::string HostOfAddress(std::string_view address) {
  std::string lower = ToLower(address);
  std::string_view rest = lower;
  if (auto sep = rest.find("://"); sep != std::string_view::npos) {
    if (!IsScheme(rest.substr(0, sep))) return "";
    rest.remove_prefix(sep + 3);
  }
  return std::string(rest.substr(0, rest.find_first_of(":/?")));
}

std::optional<std::string> RegistrableDomain(std::string_view address) {
  std::string host = HostOfAddress(address);
  if (std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); })) return host;
  if (std::count(host.begin(), host.end(), '.') < 2) return host;
  const char* domain = psl_registrable_domain(psl_builtin(), host.c_str());
  if (domain == nullptr) return std::nullopt;
  return std::string(domain);
}

}  // namespace zu::local
