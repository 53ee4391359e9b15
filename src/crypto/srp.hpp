#pragma once
// SRP from the user's credentials: the group chosen by the server's method
// text, the secret x from the master password and the account key, and the
// multiplier from the sign-in's session ID. Also computes the verifier of a
// new user.
#include <string>
#include <string_view>

#include "big/big.hpp"
#include "common/bytes.hpp"
#include "crypto/account_key.hpp"
#include "crypto/user_auth.hpp"
#include "error/error.hpp"
#include "json/json.hpp"
#include "srp/srp.hpp"

namespace zu::crypto {

// The secret x a sign-in used, with the parameters it was computed for.
struct SRPComputedX {
  UserAuth userAuth;
  std::string hexX;  // lower-case hexadecimal

  // Members userAuth and hexX.
  json::Record ToJSON() const;
  static Result<SRPComputedX> FromJSON(const json::Value& obj);
};

class SRP {
 public:
  // A as lower-case hexadecimal without leading zeros.
  std::string HexA() const;
  // The server's B as hexadecimal text (spaces and a 0x prefix allowed).
  Status SetB(std::string_view hex_b);
  // The 32-byte session key.
  Result<Bytes> SessionRawKey();
  SRPComputedX ComputedX() const;

  const std::string& Email() const { return email_; }
  const AccountKeyPtr& Key() const { return account_key_; }
  const UserAuth& Auth() const { return auth_; }
  // The exchange underneath (group, k, A, B, u).
  const srp::Client& Exchange() const { return client_; }

 private:
  friend Result<SRP> NewSRPWithEmailPasswordAccountKeyUserAuthSessionID(std::string_view, std::string_view,
                                                                        AccountKeyPtr, const UserAuth&,
                                                                        std::string_view, const srp::RandomSource&);
  SRP(std::string email, AccountKeyPtr key, UserAuth auth, srp::Client client)
      : email_(std::move(email)), account_key_(std::move(key)), auth_(std::move(auth)), client_(std::move(client)) {}

  std::string email_;
  AccountKeyPtr account_key_;
  UserAuth auth_;
  srp::Client client_;
};

// Ready to send A. The email is trimmed of white space and the password
// normalised; errors are those of group selection, x and the random source.
Result<SRP> NewSRPWithEmailPasswordAccountKeyUserAuthSessionID(std::string_view email, std::string_view password,
                                                               AccountKeyPtr account_key, const UserAuth& auth,
                                                               std::string_view session_id,
                                                               const srp::RandomSource& random = srp::SystemRandom());

// v = g^x mod N for a new user; the caller writes it as lower-case hexadecimal.
Result<big::BigInt> VerifierForEmailPasswordAccountKeyUserAuth(std::string_view email, std::string_view password,
                                                               const AccountKey& account_key, const UserAuth& auth);

// x from an (already trimmed) email and password. Errors: "Unknown SRP method",
// "Incompatible SRP algorithm", the account key's, and the salt decoder's.
Result<big::BigInt> computeX(std::string_view email, std::string_view password, const AccountKey& account_key,
                             const UserAuth& auth);

}  // namespace zu::crypto
