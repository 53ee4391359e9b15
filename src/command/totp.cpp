#include "command/totp.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>

#include "common/ascii.hpp"
#include "server/url/url.hpp"

namespace zu::command {

namespace {

// A whole decimal number with an optional sign, within 64 bits; anything
// else (blanks, units, a number out of range) reads as 0.
int64_t DecimalOrZero(std::string_view text) {
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.front() == '-')) return 0;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return n;
}

}  // namespace

Result<TotpSecret> getTotpOpts(std::string_view value) {
  TotpSecret out;
  std::string secret;
  if (HasPrefixIgnoringASCIICase(value, "otpauth://")) {
    auto u = server::url::ParseURL(value);
    if (!u) return std::unexpected(std::move(u.error()));
    auto param = [&](std::string_view name) { return server::url::QueryValue(u->rawQuery, name).value_or(""); };
    out.Options.Digits = param("digits") == "8" ? 8 : 6;
    const std::string algorithm = param("algorithm");
    if (algorithm == "SHA256") {
      out.Options.Algorithm = crypto::TotpAlgorithm::kSHA256;
    } else if (algorithm == "SHA512") {
      out.Options.Algorithm = crypto::TotpAlgorithm::kSHA512;
    } else if (algorithm == "MD5") {
      out.Options.Algorithm = crypto::TotpAlgorithm::kMD5;
    }
    out.Options.Period = DecimalOrZero(param("period"));
    secret = param("secret");
  } else {
    secret = std::string(value);
  }
  std::string cleaned = base32Filter(secret);
  if (cleaned.empty()) return Fail("TOTP secret is invalid or missing");
  out.Secret = padBase32String(cleaned);
  return out;
}

std::string base32Filter(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) continue;  // invalid bytes are no Base32 characters
    // Upper-cased per character: a few letters beyond ASCII (the dotless i,
    // the long s) become letters of the alphabet.
    c = u_toupper(c);
    if ((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7')) out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string padBase32String(std::string_view text) {
  std::string out(text);
  while (out.size() % 8 != 0) out.push_back('=');
  return out;
}

}  // namespace zu::command
