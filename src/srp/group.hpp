#pragma once
// The RFC 5054 groups the SRP exchange runs in, and the choice of group from a
// user's SRP method text.
#include <cstddef>
#include <string>
#include <string_view>

#include "big/big.hpp"
#include "error/error.hpp"

namespace zu::srp {

struct Group {
  int number;  // 3 .. 7
  int bits;    // size of N
  big::BigInt g;
  big::BigInt N;        // a safe prime
  std::string label;    // "5054A2048", ...
  size_t exponentSize;  // bytes
};

// The table entry for a group number, or nullptr (groups 1 and 2 have no entry).
const Group* GroupByNumber(int number);

// "SRP-<size>" or "SRPg-<size>"; another prefix means 4096. Sizes 1024 and
// 1536 fail with "SRP group not found for method: %v"; an unknown size gives
// the 4096-bit group.
Result<const Group*> GroupForMethod(std::string_view method);

}  // namespace zu::srp
