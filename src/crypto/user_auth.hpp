#pragma once
// The key-derivation parameters the server holds for a user and sends at sign-in.
#include <cstdint>
#include <string>

#include "error/error.hpp"
#include "json/json.hpp"

namespace zu::crypto {

struct UserAuth {
  std::string Method;     // SRP variant and group, e.g. "SRPg-4096"
  std::string AlgString;  // "PBES2g-HS256" or "PBES2-HS256"
  uint32_t Iterations = 0;
  std::string Salt;  // unpadded URL-safe Base64

  // Members method, alg, iterations, salt, in this order.
  json::Record ToJSON() const;
  // Reads the four members; an iteration count outside 0 .. 2^32-1 is an error.
  static Result<UserAuth> FromJSON(const json::Value& obj);

  bool operator==(const UserAuth&) const = default;
};

}  // namespace zu::crypto
