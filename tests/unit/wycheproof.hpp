/*
 * Loads Wycheproof JSON test vectors from the ZU_TEST_VECTORS directory and converts between hex
 * strings and Bytes for the tests.
 */
#pragma once
// Reads the Wycheproof test files copied into tests/vectors/wycheproof/.
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "common/bytes.hpp"

namespace zu::testing {

inline nlohmann::json LoadWycheproof(const std::string& name) {
  std::ifstream in(std::string(ZU_TEST_VECTORS) + "/wycheproof/" + name);
  // A file that cannot be opened gives a null value.
  if (!in) return nullptr;
  std::stringstream ss;
  ss << in.rdbuf();
  // Exceptions are off, so malformed JSON gives a discarded value instead of throwing.
  return nlohmann::json::parse(ss.str(), nullptr, false);
}

inline Bytes Hex(const std::string& hex) {
  Bytes out;
  out.reserve(hex.size() / 2);
  auto nib = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    return static_cast<uint8_t>(c - 'A' + 10);
  };
  // Digits are read in pairs, high nibble first; an odd last digit is dropped, so "abc" gives the
  // single byte 0xab.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>((nib(hex[i]) << 4) | nib(hex[i + 1])));
  return out;
}

inline std::string ToHex(const Bytes& b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace zu::testing
