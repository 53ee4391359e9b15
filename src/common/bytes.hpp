#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zu {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string ToString(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace zu
