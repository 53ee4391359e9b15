#pragma once
// The SRP-6a exchange in both roles. The client (sign-in) sends A, accepts the
// server's B and derives the session key; the server (the local service) holds
// the verifier, sends B, accepts A and derives the same key.
//
// The choices of this system: the multiplier k is given by the caller (the
// session ID read as a number); u = SHA-256 of the lower-case hexadecimal
// texts of A and B joined; the key is SHA-256 of the lower-case hexadecimal
// text of S. No M1/M2 proofs: the sign-in confirms both sides separately.
#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

#include "big/big.hpp"
#include "common/bytes.hpp"
#include "error/error.hpp"
#include "srp/group.hpp"

namespace zu::srp {

// Where ephemeral secrets come from: n bytes, or the source's error.
using RandomSource = std::function<Result<Bytes>(size_t n)>;
// The operating system's cryptographically secure source.
RandomSource SystemRandom();

// Size in bytes of an ephemeral secret for the group: max(32, exponent size).
size_t EphemeralSize(const Group& group);

// True when value mod N is not zero and gcd(value, N) = 1.
bool IsValidPublicValue(const Group& group, const big::BigInt& value);

// The multiplier: the session ID's ASCII bytes as a big-endian number.
big::BigInt MultiplierFromSessionID(std::string_view session_id);

// v = g^x mod N; "x must be known to calculate v" when x is zero.
Result<big::BigInt> Verifier(const Group& group, const big::BigInt& x);

// u = SHA-256(hex(A) || hex(B)) as a number. Both values must be valid public
// values, else "failed to calculate u: both A and B must be known to calculate u".
Result<big::BigInt> ComputeU(const Group& group, const big::BigInt& A, const big::BigInt& B);

class Client {
 public:
  // Draws a (non-zero) and computes A = g^a mod N.
  static Result<Client> New(const Group& group, big::BigInt x, big::BigInt k,
                            const RandomSource& random = SystemRandom());
  ~Client();
  Client(Client&&) = default;
  Client& operator=(Client&&) = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const Group& group() const { return *group_; }
  const big::BigInt& A() const { return A_; }
  const big::BigInt& B() const { return B_; }
  const big::BigInt& x() const { return x_; }
  const big::BigInt& k() const { return k_; }
  const big::BigInt& u() const { return u_; }

  // Accepts the server's B. An invalid B ("invalid public exponent") discards
  // any key and leaves the exchange unusable for good.
  Status SetB(const big::BigInt& B);

  // S = (B - k·g^x)^(a + u·x) mod N and key = SHA-256(hex(S)), computed once
  // and then returned again. "we've got bad data" after a rejected B.
  Result<Bytes> Key();

 private:
  Client(const Group& group, big::BigInt x, big::BigInt k) : group_(&group), x_(std::move(x)), k_(std::move(k)) {}

  const Group* group_;
  big::BigInt x_, k_, a_, A_, B_, u_;
  Bytes key_;
  bool bad_state_ = false;
};

class Server {
 public:
  // Draws b and computes B = k·v + g^b mod N. The verifier must be a valid
  // public value of the group.
  static Result<Server> New(const Group& group, big::BigInt v, big::BigInt k,
                            const RandomSource& random = SystemRandom());
  ~Server();
  Server(Server&&) = default;
  Server& operator=(Server&&) = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const Group& group() const { return *group_; }
  const big::BigInt& B() const { return B_; }
  const big::BigInt& A() const { return A_; }

  // Accepts the client's A; an invalid A is rejected for good as on the client side.
  Status SetA(const big::BigInt& A);

  // S = (A·v^u)^b mod N and key = SHA-256(hex(S)), computed once.
  Result<Bytes> SessionKey();

 private:
  Server(const Group& group, big::BigInt v, big::BigInt k) : group_(&group), v_(std::move(v)), k_(std::move(k)) {}

  const Group* group_;
  big::BigInt v_, k_, b_, B_, A_, u_;
  Bytes key_;
  bool bad_state_ = false;
};

}  // namespace zu::srp
