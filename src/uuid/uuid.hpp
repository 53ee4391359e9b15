#pragma once
// 16-byte random identifiers. All 128 bits are random (no version or variant
// bits). The short form (26 lower-case Base32 characters) identifies keys,
// devices, vaults, items and groups.
#include <array>
#include <cstdint>
#include <string>

#include "common/bytes.hpp"
#include "error/error.hpp"

namespace zu::uuid {

class UUID {
 public:
  UUID() = default;  // all zero
  explicit UUID(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

  // A fresh 16-byte copy.
  zu::Bytes Bytes() const;
  // Upper-case hexadecimal in groups of 8-4-4-4-12 digits joined by '-'.
  std::string Long() const;
  // RFC 4648 Base32 without padding, in lower case: 26 characters.
  std::string Short() const;

  const std::array<uint8_t, 16>& Array() const { return bytes_; }
  bool operator==(const UUID&) const = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

// 16 bytes from the cryptographic random source.
Result<UUID> New();
// The given bytes first, zeros for bytes not supplied; bytes after the 16th are ignored.
UUID NewFromBytes(const zu::Bytes& bytes);

}  // namespace zu::uuid
