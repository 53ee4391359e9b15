/*
 * Computes the per-request MAC. A MAC key is derived by HMAC-SHA256 of the session key over the
 * build's fixed phrase. The message joins the session ID, method, host, path, query, version and
 * request ID. generateMACMessage parses the address and hands its parts to MACMessageFromParts.
 * computeRequestMAC chains that with MACForMessage, which derives the key, signs and truncates.
 */
#include "transport/mac.hpp"

#include <span>

#include "base64/base64.hpp"
#include "crypto/primitives.hpp"
#include "server/url/url.hpp"
#include "zu/build_settings.hpp"

namespace zu::transport {
namespace {

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The host without its port; an IPv6 literal keeps its brackets.
std::string_view WithoutPort(std::string_view host) {
  // A bracket without its closing bracket leaves the host untouched rather than cutting at a colon
  // inside the literal.
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(0, close + 1);
  }
  // With no colon, find gives npos and substr keeps the whole host.
  return host.substr(0, host.find(':'));
}

std::span<const uint8_t> AsBytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace

Result<Bytes> generateSessionMACKey(const Bytes& sessionKey) {
  return crypto::HmacSha256(sessionKey, AsBytes(zu::settings::kRequestMacPhrase));
}

std::string MACMessageFromParts(std::string_view methodName, std::string_view host, std::string_view decodedPath,
                                std::string_view rawQuery, std::string_view sessionID, std::string_view requestID) {
  std::string method(methodName);
  // Upper-casing makes "get" and "GET" yield the same message, so a caller's spelling cannot make
  // two sides disagree.
  for (char& c : method) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::string out;
  out.reserve(sessionID.size() + method.size() + host.size() + decodedPath.size() + rawQuery.size() + 32);
  out.append(sessionID).append("|").append(method).append("|");
  // For example, host "Example.COM:443", path "/a" and an empty query give "example.com/a?". The
  // "?" is always present, even with no query.
  out.append(LowerAscii(WithoutPort(host))).append(decodedPath).append("?").append(rawQuery);
  out.append("|").append(kMACVersion).append("|").append(requestID);
  return out;
}

Result<std::string> generateMACMessage(Method method, std::string_view address, std::string_view sessionID,
                                       std::string_view requestID) {
  auto u = server::url::ZuURL::New(address);
  if (!u) return std::unexpected(u.error());
  const auto& p = u->Parsed();
  return MACMessageFromParts(MethodName(method), p.Host(), p.path, p.rawQuery, sessionID, requestID);
}

Result<std::string> MACForMessage(const Bytes& sessionKey, std::string_view message) {
  auto key = generateSessionMACKey(sessionKey);
  if (!key) return std::unexpected(key.error());
  auto mac = crypto::HmacSha256(*key, AsBytes(message));
  // The derived key is wiped before the HMAC result is checked, so it is cleared on the failure
  // path too.
  crypto::Cleanse(*key);
  if (!mac) return std::unexpected(mac.error());
  // The 12 bytes encode to exactly 16 unpadded base64url characters.
  return base64::RawURLEncode(mac->data(), 12);
}

Result<std::string> computeRequestMAC(const Bytes& sessionKey, Method method, std::string_view address,
                                      std::string_view sessionID, std::string_view requestID) {
  auto message = generateMACMessage(method, address, sessionID, requestID);
  if (!message) return std::unexpected(message.error());
  return MACForMessage(sessionKey, *message);
}

std::string MACHeaderValue(std::string_view requestID, std::string_view mac) {
  return std::string(kMACVersion) + "|" + std::string(requestID) + "|" + std::string(mac);
}

}  // namespace zu::transport
