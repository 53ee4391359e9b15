// URL normalisation: the account address as typed, the URL parser, percent
// escapes and query values. Input: text, then optionally NUL and a second text
// used as a new domain, host or path segment.
#include "server/url/url.hpp"

#include "fuzz_input.hpp"

using namespace zu;
namespace url = zu::server::url;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto fields = fuzz::Fields(fuzz::AsText(data, size), '\0');
  const std::string& text = fields[0];
  const std::string other = fields.size() > 1 ? fields[1] : "";

  if (auto parsed = url::ParseURL(text)) {
    (void)parsed->Host();
    (void)url::QueryValue(parsed->rawQuery, other);
  }
  (void)url::Unescape(text);
  // An escaped segment decodes back to the value and holds no "/".
  std::string escaped = url::EscapePathSegment(other);
  ZU_FUZZ_CHECK(escaped.find('/') == std::string::npos);
  auto unescaped = url::Unescape(escaped);
  ZU_FUZZ_CHECK(unescaped.has_value() && *unescaped == other);

  if (auto address = url::ZuURL::New(text)) {
    (void)address->String();
    (void)address->Shorthand();
    (void)address->Item(other, other);
    (void)address->Lookup(other, "A3", other, other, other);
    (void)url::ParseURL(address->String());
  }
  (void)url::TransformServerURLWithNewDomain(text, other);
  (void)url::TransformServerURLWithNewHost(text, other);
  return 0;
}
