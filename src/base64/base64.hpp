#pragma once
// URL-safe Base64 (alphabet A-Z a-z 0-9 - _) in the four forms the system uses:
// unpadded and padded encoding, tolerant decoding (padding optional) and
// strict unpadded decoding (padding rejected).
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "error/error.hpp"

namespace zu::base64 {

// Unpadded encoding: the padded encoding with every trailing '=' removed.
std::string RawURLEncode(const uint8_t* data, size_t len);
std::string RawURLEncode(const Bytes& data);
std::string RawURLEncode(std::string_view data);
// The same, appended to out.
void AppendRawURLEncoded(std::string& out, const uint8_t* data, size_t len);

// Padded encoding: '=' pads the text to a multiple of 4 characters.
std::string URLEncode(const uint8_t* data, size_t len);
std::string URLEncode(const Bytes& data);

// Tolerant decoding: text whose length is not a multiple of 4 gets '='
// appended until it is, then it is decoded as padded Base64. Padded and
// unpadded text therefore both decode; a length of 1 more than a multiple
// of 4 never does.
Result<Bytes> RawURLDecode(std::string_view text);

// Padded decoding: the length must be a multiple of 4, '=' only at the end.
Result<Bytes> URLDecode(std::string_view text);

// Strict unpadded decoding: any '=' is an error.
Result<Bytes> StrictRawURLDecode(std::string_view text);

}  // namespace zu::base64
