#pragma once
// Reading a one-time-password field: a bare Base32 secret, or an
// "otpauth://" address whose parameters give the secret and the options.
#include <string>
#include <string_view>

#include "crypto/totp.hpp"
#include "error/error.hpp"

namespace zu::command {

struct TotpSecret {
  std::string Secret;  // cleaned and padded, as the generator takes it
  crypto::TotpOptions Options;
};

// The field value read into a secret and generation options.
Result<TotpSecret> getTotpOpts(std::string_view value);

// The text in upper case with every character outside the Base32 alphabet dropped.
std::string base32Filter(std::string_view text);

// The text padded with "=" to a multiple of eight characters.
std::string padBase32String(std::string_view text);

}  // namespace zu::command
