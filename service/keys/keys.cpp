/*
 * Thin wrappers that turn the crypto, SRP, Base64 and UUID libraries into the values the service
 * exchanges. These cover session-key encryption of JSON messages, the request MAC, chained SHA-256
 * verify hashes, TOTP codes with Base32 secrets, and the server half of an SRP exchange. Every
 * fallible call passes the library's error up unchanged through Result.
 */
#include "keys/keys.hpp"

#include <algorithm>

#include "base64/base64.hpp"
#include "big/big.hpp"
#include "crypto/primitives.hpp"
#include "crypto/sha/sha.hpp"
#include "crypto/symmetric_key.hpp"
#include "server/url/url.hpp"
#include "srp/group.hpp"
#include "srp/srp.hpp"
#include "transport/mac.hpp"
#include "uuid/uuid.hpp"

namespace zu::service::keys {

namespace {

// The RFC 4648 Base32 alphabet: an index from 0 to 31 picks a letter, then a digit from 2 to 7.
constexpr const char* kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out(a);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace

// The returned value is JSON text, which DecryptFromSession parses back with the same session ID
// and key.
Result<std::string> EncryptForSession(const Bytes& session_key, const std::string& session_id,
                                      std::string_view plaintext) {
  return crypto::NewSessionSymmetricKey(session_id, session_key).EncryptToJSON(plaintext);
}

Result<std::string> DecryptFromSession(const Bytes& session_key, const std::string& session_id,
                                       std::string_view message_json) {
  // Text that is not a well-formed message fails here, before any decryption is tried.
  auto message = crypto::jwk::InitJwkMessage(message_json);
  if (!message) return std::unexpected(message.error());
  auto plain = crypto::NewSessionSymmetricKey(session_id, session_key).Decrypt(*message);
  if (!plain) return std::unexpected(plain.error());
  return ToString(*plain);
}

Result<std::string> RequestMac(const Bytes& session_key, const std::string& method, const std::string& host,
                               const std::string& raw_path, const std::string& raw_query, const std::string& session_id,
                               const std::string& request_id) {
  // Only the path is unescaped, and the query enters the message as sent. A malformed escape in
  // the path fails the MAC rather than matching.
  auto path = server::url::Unescape(raw_path);
  if (!path) return std::unexpected(path.error());
  std::string message = transport::MACMessageFromParts(method, host, *path, raw_query, session_id, request_id);
  return transport::MACForMessage(session_key, message);
}

std::string ClientVerifyHash(const std::string& account_key_uuid, const std::string& session_id) {
  // Each input is hashed alone, and the two 32-byte digests are joined and hashed again. Swapping
  // the inputs gives a different hash.
  Bytes joined = Concat(crypto::sha::Sha256(account_key_uuid), crypto::sha::Sha256(session_id));
  return base64::RawURLEncode(crypto::sha::Sha256(joined));
}

std::string ServerVerifyHash(const std::string& session_id, const std::string& client_verify_hash) {
  // The client's hash is chained into this one, with the session ID hashed first.
  Bytes joined = Concat(crypto::sha::Sha256(session_id), crypto::sha::Sha256(client_verify_hash));
  return base64::RawURLEncode(crypto::sha::Sha256(joined));
}

Result<std::string> NewShortUUID() {
  auto id = uuid::New();
  if (!id) return std::unexpected(id.error());
  return id->Short();
}

Result<Bytes> Random(size_t n) { return crypto::RandomBytes(n); }

std::string Base64Url(const Bytes& b) { return base64::RawURLEncode(b); }

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // A length mismatch returns at once, so only the length can be told apart by timing.
  if (a.size() != b.size()) return false;
  return crypto::ConstantTimeEqual(std::span(reinterpret_cast<const uint8_t*>(a.data()), a.size()),
                                   std::span(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
}

Result<Bytes> Hmac256(const Bytes& key, std::string_view data) {
  return crypto::HmacSha256(key, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

Result<std::string> TotpCode(const Bytes& secret, int64_t step, int digits) {
  if (digits < 1 || digits > 9) return Fail("unsupported number of digits");
  // The step is written big-endian into 8 bytes: step 1 gives seven zero bytes and then 0x01.
  Bytes counter(8);
  uint64_t c = static_cast<uint64_t>(step);
  for (int i = 7; i >= 0; --i) {
    counter[static_cast<size_t>(i)] = static_cast<uint8_t>(c & 0xff);
    c >>= 8;
  }
  auto mac = crypto::Hmac("SHA1", secret, counter);
  if (!mac) return std::unexpected(mac.error());
  const Bytes& h = *mac;
  // SHA-1 gives 20 bytes, so the offset is at most 15 and the four bytes read end at most at index
  // 18.
  size_t offset = h.back() & 0x0f;
  // Masking the top byte with 0x7f keeps the 31-bit value non-negative.
  uint32_t bin = (static_cast<uint32_t>(h[offset] & 0x7f) << 24) | (static_cast<uint32_t>(h[offset + 1]) << 16) |
                 (static_cast<uint32_t>(h[offset + 2]) << 8) | static_cast<uint32_t>(h[offset + 3]);
  uint32_t mod = 1;
  // Capping digits at 9 keeps 10^9 within uint32_t, whereas 10^10 would overflow.
  for (int i = 0; i < digits; ++i) mod *= 10;
  std::string code = std::to_string(bin % mod);
  // The code is left-padded with zeros: 42 with 6 digits becomes "000042".
  return std::string(static_cast<size_t>(digits) - code.size(), '0') + code;
}

std::string Base32Encode(const Bytes& data) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (uint8_t byte : data) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      // Only the low bits of the buffer matter, so older bits shifted out of uint32_t are
      // harmless.
      out.push_back(kBase32Alphabet[(buffer >> (bits - 5)) & 31]);
      bits -= 5;
    }
  }
  // Leftover bits are padded with zeros on the right, and no "=" is added. Byte 0xFF gives 31
  // ("7") and then 28 ("4"), which is "74".
  if (bits > 0) out.push_back(kBase32Alphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

Result<Bytes> Base32Decode(std::string_view text) {
  Bytes out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char ch : text) {
    // Spaces, "=" and "-" are skipped and case is ignored, while 0, 1, 8 and 9 are refused.
    if (ch == ' ' || ch == '=' || ch == '-') continue;
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    if (c >= '2' && c <= '7') v = c - '2' + 26;
    if (v < 0) return Fail("invalid Base32 character");
    buffer = (buffer << 5) | static_cast<uint32_t>(v);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<uint8_t>((buffer >> (bits - 8)) & 0xff));
      bits -= 8;
    }
  }
  // Fewer than 8 leftover bits are dropped: "74" decodes to the single byte 0xFF.
  return out;
}

Result<SrpServerResult> SrpServerExchange(const std::string& method, const std::string& verifier_hex,
                                          const std::string& session_id, const std::string& hex_a) {
  auto group = srp::GroupForMethod(method);
  if (!group) return std::unexpected(group.error());
  // BigIntFromString reads anything; only plain hexadecimal is a value here.
  bool hex = !hex_a.empty() && std::all_of(hex_a.begin(), hex_a.end(),
                                           [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  if (!hex) return Fail("invalid public exponent");
  // The multiplier is derived from the session ID, so the same A gives a different B and key for
  // another session.
  auto server =
      srp::Server::New(**group, big::BigIntFromString(verifier_hex), srp::MultiplierFromSessionID(session_id));
  if (!server) return std::unexpected(server.error());
  // SetA may refuse A, and its error is returned before any key is computed.
  if (auto st = server->SetA(big::BigIntFromString(hex_a)); !st) return std::unexpected(st.error());
  auto key = server->SessionKey();
  if (!key) return std::unexpected(key.error());
  return SrpServerResult{server->B().ToHex(), std::move(*key)};
}

Result<std::string> DecoyVerifier(const std::string& method) {
  auto group = srp::GroupForMethod(method);
  if (!group) return std::unexpected(group.error());
  for (;;) {
    // The random value has the group's size in bytes and is reduced mod N. The loop repeats until
    // srp::IsValidPublicValue accepts the value, so only an accepted value is returned.
    auto random = crypto::RandomBytes(static_cast<size_t>((*group)->bits / 8));
    if (!random) return std::unexpected(random.error());
    auto v = big::Mod(big::BigIntFromBytes(*random), (*group)->N);
    if (!v) return std::unexpected(v.error());
    if (srp::IsValidPublicValue(**group, *v)) return v->ToHex();
  }
}

}  // namespace zu::service::keys
