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

// The 32-byte MUK for the algorithm "PBES2g-HS256" or "PBES2-HS256" (exact
// names); any other name fails with "Unknown MUK algorithm %s.".
Result<Bytes> ComputeMUK(std::string_view alg, std::string_view email, std::string_view password,
                         const AccountKey& account_key, std::span<const uint8_t> salt, uint32_t iterations);

}  // namespace zu::crypto
