#pragma once
// The cryptographic building blocks shared by the key derivations, SRP, the
// request MAC and the one-time passwords, all on OpenSSL's EVP interfaces.
// Every failure is an error value, never a key or input byte in its text.
#include <cstdint>
#include <span>
#include <string_view>

#include "common/bytes.hpp"
#include "error/error.hpp"

namespace zu::crypto {

// Bytes from the operating system's cryptographically secure source.
Result<Bytes> RandomBytes(size_t n);
Status FillRandom(std::span<uint8_t> out);

// SHA-1 digest (20 bytes). Only running out of memory can make it fail,
// which throws std::bad_alloc.
Bytes Sha1(std::span<const uint8_t> data);
Bytes Sha1(std::string_view data);

// HMAC-SHA256 (32 bytes). Keys of any length, the empty key included.
Result<Bytes> HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data);
// HMAC with the digest named as OpenSSL names it ("SHA1", "SHA256", "SHA512", "MD5").
Result<Bytes> Hmac(std::string_view digest, std::span<const uint8_t> key, std::span<const uint8_t> data);

// HKDF with SHA-256, extract then expand (RFC 5869). At most 255 × 32 bytes.
Result<Bytes> HkdfSha256(std::span<const uint8_t> ikm, std::span<const uint8_t> salt, std::span<const uint8_t> info,
                         size_t len);

// PBKDF2 with HMAC-SHA256 (RFC 8018). The iteration count must be positive;
// no other lower bounds apply (the server chooses the parameters).
Result<Bytes> Pbkdf2Sha256(std::span<const uint8_t> password, std::span<const uint8_t> salt, uint32_t iterations,
                           size_t len);

// Equality in time independent of where the inputs differ (lengths are not secret).
bool ConstantTimeEqual(std::span<const uint8_t> a, std::span<const uint8_t> b);

// Overwrites the buffer with zeros in a way the compiler keeps.
void Cleanse(std::span<uint8_t> data);
void Cleanse(std::string& text);

// Wipes a secret (a text or bytes) when the scope that holds it ends.
template <class T>
class WipeOnExit {
 public:
  explicit WipeOnExit(T& secret) : secret_(secret) {}
  ~WipeOnExit() { Cleanse(secret_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  T& secret_;
};

// The text of OpenSSL's most recent error (or "unknown error"), prefixed by
// `what`, and the error queue cleared.
Error OpensslError(std::string_view what);

}  // namespace zu::crypto
