#pragma once
// The service's use of the client's cryptography: session-key encryption of
// bodies, the request MAC, the verify hashes, SRP in the server role, and
// one-time passwords. The service never sees a password or an unwrapped key
// of a user; it only holds what a real server holds (verifiers, session keys,
// second-factor secrets).
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "error/error.hpp"

namespace zu::service::keys {

// Compact JSON of the encrypted message of `plaintext` under the session key
// (key ID = session ID).
Result<std::string> EncryptForSession(const Bytes& session_key, const std::string& session_id,
                                      std::string_view plaintext);
// The plaintext of an encrypted message (its JSON text) under the session key.
Result<std::string> DecryptFromSession(const Bytes& session_key, const std::string& session_id,
                                       std::string_view message_json);

// The request MAC the client computes for this request (16 characters), from
// the Host header, the raw path and the raw query as received.
Result<std::string> RequestMac(const Bytes& session_key, const std::string& method, const std::string& host,
                               const std::string& raw_path, const std::string& raw_query, const std::string& session_id,
                               const std::string& request_id);

// The verify hashes of the sign-in exchange.
std::string ClientVerifyHash(const std::string& account_key_uuid, const std::string& session_id);
std::string ServerVerifyHash(const std::string& session_id, const std::string& client_verify_hash);

// SRP in the server role for one sign-in: B from the stored verifier, then
// the session key from the client's A.
struct SrpServerResult {
  std::string hex_b;
  Bytes session_key;
};
Result<SrpServerResult> SrpServerExchange(const std::string& method, const std::string& verifier_hex,
                                          const std::string& session_id, const std::string& hex_a);

// A random verifier of the right size, for the stand-in answer to an unknown e-mail.
Result<std::string> DecoyVerifier(const std::string& method);

// Random identifiers and secrets.
Result<std::string> NewShortUUID();
Result<Bytes> Random(size_t n);
std::string Base64Url(const Bytes& b);
bool ConstantTimeEquals(std::string_view a, std::string_view b);
Result<Bytes> Hmac256(const Bytes& key, std::string_view data);

// RFC 6238 with HMAC-SHA1: the code of `secret` (raw bytes) for time step `step`.
Result<std::string> TotpCode(const Bytes& secret, int64_t step, int digits);
// Base32 (RFC 4648, upper case, no padding) and its decoding (case and
// padding tolerant, spaces ignored).
std::string Base32Encode(const Bytes& data);
Result<Bytes> Base32Decode(std::string_view text);

}  // namespace zu::service::keys
