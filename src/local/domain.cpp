#include "local/domain.hpp"

#include <dlfcn.h>
#include <libpsl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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

// The public suffix list's library, loaded on first use: few commands compare
// domains, and loading it (with the IDN and Unicode libraries it brings) at
// start-up would cost every run. It is part of the installation like any
// linked library, so a missing one ends the run with the loader's reason.
struct PublicSuffixes {
  decltype(&psl_builtin) builtin = nullptr;
  decltype(&psl_registrable_domain) registrable = nullptr;
};

const PublicSuffixes& Psl() {
  static const PublicSuffixes psl = [] {
    PublicSuffixes p;
    void* lib = dlopen("libpsl.so.5", RTLD_NOW | RTLD_LOCAL);
    if (lib != nullptr) {
      p.builtin = reinterpret_cast<decltype(&psl_builtin)>(dlsym(lib, "psl_builtin"));
      p.registrable = reinterpret_cast<decltype(&psl_registrable_domain)>(dlsym(lib, "psl_registrable_domain"));
    }
    if (p.builtin == nullptr || p.registrable == nullptr) {
      const char* why = dlerror();
      std::fprintf(stderr, "zu: the public suffix library cannot be loaded: %s\n", why != nullptr ? why : "unknown");
      std::exit(1);
    }
    return p;
  }();
  return psl;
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
  const PublicSuffixes& psl = Psl();
  const char* domain = psl.registrable(psl.builtin(), host.c_str());
  if (domain == nullptr) return std::nullopt;
  return std::string(domain);
}

}  // namespace zu::local
