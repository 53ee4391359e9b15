#pragma once
// The Unicode text handling that key derivation depends on: compatibility
// decomposition, white-space trimming and lower-casing. Each maps the valid
// UTF-8 runs of its input and passes invalid bytes through unchanged, so two
// different byte strings never collapse into one derivation input.
#include <string>
#include <string_view>

#include "error/error.hpp"

namespace zu::crypto {

// Unicode normalisation form NFKD.
Result<std::string> nfkd(std::string_view text);

// Removes leading and trailing characters with the Unicode White_Space property.
std::string trimWhiteSpace(std::string_view text);

// Full Unicode lower-case mapping, independent of locale.
Result<std::string> toLower(std::string_view text);

}  // namespace zu::crypto
