/*
 * Converts a user's key-derivation parameters to and from JSON, checking on reading that the
 * iteration count fits in 32 bits.
 */
#include "crypto/user_auth.hpp"

#include <limits>

namespace zu::crypto {

json::Record UserAuth::ToJSON() const {
  json::Record r = json::Record::object();
  r["method"] = Method;
  r["alg"] = AlgString;
  r["iterations"] = Iterations;
  r["salt"] = Salt;
  return r;
}

Result<UserAuth> UserAuth::FromJSON(const json::Value& obj) {
  if (!obj.is_object()) return Fail(std::string("user auth: expected an object, got ") + json::KindName(obj));
  UserAuth a;
  int64_t iterations = 0;
  // Absent or null members leave their fields empty or zero; a member of the wrong kind fails.
  for (auto st : {json::Get(obj, "method", a.Method), json::Get(obj, "alg", a.AlgString),
                  json::Get(obj, "iterations", iterations), json::Get(obj, "salt", a.Salt)}) {
    if (!st) return std::unexpected(st.error());
  }
  // Reading into int64_t first lets a wider count be caught here: 4294967296 fails, 4294967295
  // passes.
  if (iterations < 0 || iterations > std::numeric_limits<uint32_t>::max()) {
    return Fail("user auth: iteration count out of range: " + std::to_string(iterations));
  }
  a.Iterations = static_cast<uint32_t>(iterations);
  return a;
}

}  // namespace zu::crypto
