#pragma once
// AES in Galois/Counter Mode with the standard 12-byte nonce and 16-byte tag:
// the one authenticated cipher of the system. Keys of 16, 24 and 32 bytes
// select AES-128, -192 and -256. Both directions work in place on the buffer
// they are given, so large documents are not copied.
#include <cstdint>
#include <span>

#include "common/bytes.hpp"
#include "error/error.hpp"

namespace zu::crypto {

inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;

// The error for a key of another length than 16, 24 or 32 bytes.
Error InvalidKeySizeError(size_t size);
// The error for a failed authentication (wrong key, damaged data or tag).
Error AuthenticationError();

// Seals in.size() bytes into out, which has room for in.size() + kGcmTagSize
// bytes (ciphertext, then the tag). out may equal in.data().
Status AesGcmSealTo(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> in,
                    uint8_t* out, std::span<const uint8_t> aad = {});
// Opens sealed (ciphertext, then the tag) into out, which has room for
// sealed.size() - kGcmTagSize bytes; out may equal sealed.data(). On a failed
// authentication out is wiped.
Status AesGcmOpenTo(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> sealed,
                    uint8_t* out, std::span<const uint8_t> aad = {});

// plaintext becomes the ciphertext (same length) followed by the tag. Reserve
// kGcmTagSize spare bytes of capacity to avoid a reallocation.
Result<Bytes> AesGcmSeal(std::span<const uint8_t> key, std::span<const uint8_t> nonce, Bytes plaintext,
                         std::span<const uint8_t> aad = {});

// sealed (ciphertext followed by the tag) becomes the plaintext. When the tag
// does not verify, nothing of the decrypted bytes is released: the buffer is
// wiped and AuthenticationError() returned.
Result<Bytes> AesGcmOpen(std::span<const uint8_t> key, std::span<const uint8_t> nonce, Bytes sealed,
                         std::span<const uint8_t> aad = {});

}  // namespace zu::crypto
