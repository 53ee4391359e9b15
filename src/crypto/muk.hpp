#pragma once
// Password preparation and the two-secret derivation of the master unlock key (MUK).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "crypto/account_key.hpp"
#include "error/error.hpp"

namespace zu::crypto {

// NFKD, then leading and trailing Unicode white space removed. Bytes that are
// not valid UTF-8 are kept as they are.
Result<std::string> normalizePassword(std::string_view password);

// Unpadded URL-safe Base64 of SHA-256 of the normalised password: 43 characters.
Result<std::string> prehashPassword(std::string_view password);

// The most PBKDF2 iterations a derivation accepts. The count comes from the
// service; 100 times the 100,000 that new accounts use still derives in
// seconds, while a hostile count (up to 2^32 - 1) would take hours.
inline constexpr uint32_t kMaxIterations = 10'000'000;

// Refuses an iteration count above kMaxIterations, before any derivation.
Status CheckIterations(uint32_t iterations);

// The 32-byte MUK for the algorithm "PBES2g-HS256" or "PBES2-HS256" (exact
// names); any other name fails with "Unknown MUK algorithm %s.". A count
// above kMaxIterations is refused.
Result<Bytes> ComputeMUK(std::string_view alg, std::string_view email, std::string_view password,
                         const AccountKey& account_key, std::span<const uint8_t> salt, uint32_t iterations);

}  // namespace zu::crypto
