#pragma once
// Time-based one-time passwords (RFC 6238 over RFC 4226) and the Base32
// decoding (RFC 4648) their secrets are written in.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "error/error.hpp"

namespace zu::crypto {

enum class TotpAlgorithm { kSHA1, kSHA256, kSHA512, kMD5 };

struct TotpOptions {
  int64_t Period = 30;  // seconds per step; 0 means 30, a negative period is refused
  int Digits = 6;       // 6 or 8
  TotpAlgorithm Algorithm = TotpAlgorithm::kSHA1;
};

// Decodes Base32 in the standard alphabet, upper case, padded with "=" to a
// multiple of eight characters. Fails on any other character, on padding
// that is not at the end or does not fit, and on final groups of 1, 3 or 6
// characters, which cannot hold whole bytes.
Result<Bytes> DecodeBase32(std::string_view padded);

// The code for the time step that holds `unixSeconds`, with leading zeros to
// the number of digits. `padded` is the secret as DecodeBase32 takes it.
Result<std::string> TotpCode(std::string_view padded, const TotpOptions& options, int64_t unixSeconds);

}  // namespace zu::crypto
