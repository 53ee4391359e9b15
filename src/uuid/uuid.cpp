/*
 * Formats a 16-byte identifier as grouped upper-case hexadecimal or as unpadded Base32, and
 * creates one from random bytes or from a supplied byte sequence.
 */
#include "uuid/uuid.hpp"

#include <algorithm>

#include "crypto/primitives.hpp"

namespace zu::uuid {

zu::Bytes UUID::Bytes() const { return zu::Bytes(bytes_.begin(), bytes_.end()); }

std::string UUID::Long() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes_.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 4, 2, 2, 2 and 6 bytes, that is 8-4-4-4-12
    // digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes_[i] >> 4];
    out += kHex[bytes_[i] & 0x0F];
  }
  return out;
}

std::string UUID::Short() const {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::string out;
  out.reserve(26);
  uint32_t acc = 0;
  int bits = 0;
  for (uint8_t b : bytes_) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += kAlphabet[(acc >> bits) & 31];
    }
  }
  // 128 bits make 25 full five-bit groups with 3 bits left over, and these are shifted up by 2
  // with zero fill to form the 26th character. Bits pushed out of the top of acc were already
  // emitted.
  if (bits > 0) out += kAlphabet[(acc << (5 - bits)) & 31];
  return out;
}

Result<UUID> New() {
  std::array<uint8_t, 16> bytes{};
  if (auto st = crypto::FillRandom(bytes); !st) return std::unexpected(st.error());
  return UUID(bytes);
}

UUID NewFromBytes(const zu::Bytes& bytes) {
  std::array<uint8_t, 16> arr{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), arr.size()), arr.begin());
  return UUID(arr);
}

}  // namespace zu::uuid
