/*
 * Implements both roles of the SRP exchange over the group table. Each side draws an ephemeral
 * secret, publishes its public value and accepts the peer's value through AcceptPeerValue. On the
 * first key request it computes u through EnsureU and the premaster S, then hashes S into a cached
 * key. Client and Server share the same bad-state and caching rules. A key request made before the
 * peer's value is set fails, because the stored zero is not a valid public value.
 */
#include "srp/srp.hpp"

#include <algorithm>
#include <utility>

#include "crypto/primitives.hpp"
#include "crypto/sha/sha.hpp"

namespace zu::srp {
namespace {

constexpr std::string_view kBadData = "we've got bad data";
constexpr std::string_view kInvalidPublic = "invalid public exponent";

// A non-zero secret exponent of the group's size.
Result<big::BigInt> drawSecret(const Group& group, const RandomSource& random) {
  const size_t size = EphemeralSize(group);
  for (;;) {
    auto bytes = random(size);
    if (!bytes) return std::unexpected(bytes.error());
    big::BigInt secret = big::BigIntFromBytes(*bytes);
    crypto::Cleanse(*bytes);
    if (!secret.IsZero()) return secret;
  }
}

// S is hashed as its hexadecimal text, not its bytes; the text is wiped once the digest exists.
Bytes keyFromPremaster(const big::BigInt& S) {
  std::string hex = S.ToHex();
  Bytes key = crypto::sha::Sha256(std::string_view(hex));
  crypto::Cleanse(hex);
  return key;
}

}  // namespace

RandomSource SystemRandom() {
  return [](size_t n) { return crypto::RandomBytes(n); };
}

// Example: group 3 has exponent size 27, so 32 bytes are drawn; group 7 has 48, so 48 bytes are
// drawn.
size_t EphemeralSize(const Group& group) { return std::max<size_t>(32, group.exponentSize); }

bool IsValidPublicValue(const Group& group, const big::BigInt& value) {
  // Rejects a group whose g or N is zero before any reduction by N; a failed Mod also counts as
  // invalid.
  if (group.g.IsZero() || group.N.IsZero()) return false;
  auto r = big::Mod(value, group.N);
  // Every N of the table is prime, so gcd(value, N) = 1 holds exactly when
  // value mod N is not zero; no gcd needs computing.
  return r && !r->IsZero();
}

big::BigInt MultiplierFromSessionID(std::string_view session_id) {
  // Example: the two-byte ID "AB" gives 0x4142, which is 16706.
  return big::BigIntFromBytes(reinterpret_cast<const uint8_t*>(session_id.data()), session_id.size());
}

Result<big::BigInt> Verifier(const Group& group, const big::BigInt& x) {
  // A zero x is refused, since g^0 mod N is 1 whatever the secret.
  if (x.IsZero()) return Fail("x must be known to calculate v");
  return big::ModExp(group.g, x, group.N);
}

Result<big::BigInt> ComputeU(const Group& group, const big::BigInt& A, const big::BigInt& B) {
  if (!IsValidPublicValue(group, A) || !IsValidPublicValue(group, B)) {
    return Fail("failed to calculate u: both A and B must be known to calculate u");
  }
  // Both values are hashed as concatenated hexadecimal text, so u depends on that text form and
  // not on fixed-length byte padding.
  Bytes digest = crypto::sha::Sha256(std::string_view(A.ToHex() + B.ToHex()));
  return big::BigIntFromBytes(digest);
}

// ---- client ----

Client::~Client() { crypto::Cleanse(key_); }

namespace {

// Takes the other side's public value. An invalid one ends the exchange for
// good; a different valid one is a different exchange, so u and the key
// derived from the old one are dropped.
Status AcceptPeerValue(const Group& group, const big::BigInt& value, big::BigInt& stored, big::BigInt& u, Bytes& key,
                       bool& bad_state) {
  // Validity is checked before the bad-state flag, so an invalid value always wipes the key, even
  // in an exchange already marked bad. A valid value after that still fails.
  if (!IsValidPublicValue(group, value)) {
    bad_state = true;
    crypto::Cleanse(key);
    key.clear();
    return Fail(std::string(kInvalidPublic));
  }
  if (bad_state) return Fail(std::string(kBadData));
  // Setting the same value again keeps u and the cached key, so a repeated call changes nothing.
  if (value != stored) {
    stored = value;
    u = big::BigInt();
    crypto::Cleanse(key);
    key.clear();
  }
  return {};
}

// u of the exchange, computed once.
Status EnsureU(const Group& group, const big::BigInt& A, const big::BigInt& B, big::BigInt& u) {
  // A zero u stands for "not yet computed".
  if (!u.IsZero()) return {};
  auto computed = ComputeU(group, A, B);
  if (!computed) return std::unexpected(computed.error());
  u = std::move(*computed);
  return {};
}

}  // namespace

Result<Client> Client::New(const Group& group, big::BigInt x, big::BigInt k, const RandomSource& random) {
  // The private constructor stores only a pointer to the group, so the Group must outlive the
  // Client; table entries from GroupByNumber do.
  Client c(group, std::move(x), std::move(k));
  auto a = drawSecret(group, random);
  if (!a) return std::unexpected(a.error());
  c.a_ = std::move(*a);
  auto A = big::ModExp(group.g, c.a_, group.N);
  if (!A) return std::unexpected(A.error());
  c.A_ = std::move(*A);
  return c;
}

Status Client::SetB(const big::BigInt& B) { return AcceptPeerValue(*group_, B, B_, u_, key_, bad_state_); }

Result<Bytes> Client::Key() {
  if (!key_.empty()) return key_;
  if (bad_state_) return Fail(std::string(kBadData));
  if (auto st = EnsureU(*group_, A_, B_, u_); !st) return std::unexpected(st.error());
  const Group& grp = *group_;
  auto gx = big::ModExp(grp.g, x_, grp.N);
  if (!gx) return std::unexpected(gx.error());
  auto kgx = big::ModMul(k_, *gx, grp.N);
  if (!kgx) return std::unexpected(kgx.error());
  auto base = big::ModSub(B_, *kgx, grp.N);
  if (!base) return std::unexpected(base.error());
  // The exponent a + u·x is not reduced before ModExp. ModSub keeps B − k·g^x within 0..N−1 even
  // when k·g^x mod N exceeds B.
  big::BigInt exponent = big::Add(a_, big::Mul(u_, x_));
  auto S = big::ModExp(*base, exponent, grp.N);
  if (!S) return std::unexpected(S.error());
  key_ = keyFromPremaster(*S);
  return key_;
}

// ---- server ----

Server::~Server() { crypto::Cleanse(key_); }

Result<Server> Server::New(const Group& group, big::BigInt v, big::BigInt k, const RandomSource& random) {
  // A verifier that is zero mod N would make k·v vanish and every B equal g^b, leaving the
  // verifier out of the exchange.
  if (!IsValidPublicValue(group, v)) return Fail("SRP verifier is not a valid value for the group");
  Server s(group, std::move(v), std::move(k));
  // k·v mod N does not change between draws, so it is computed once, outside the loop.
  auto kv = big::ModMul(s.k_, s.v_, group.N);
  if (!kv) return std::unexpected(kv.error());
  for (;;) {
    auto b = drawSecret(group, random);
    if (!b) return std::unexpected(b.error());
    auto gb = big::ModExp(group.g, *b, group.N);
    if (!gb) return std::unexpected(gb.error());
    auto B = big::Mod(big::Add(*kv, *gb), group.N);
    if (!B) return std::unexpected(B.error());
    // A B the client would reject is drawn again (it happens with negligible odds).
    if (IsValidPublicValue(group, *B)) {
      s.b_ = std::move(*b);
      s.B_ = std::move(*B);
      return s;
    }
  }
}

Status Server::SetA(const big::BigInt& A) { return AcceptPeerValue(*group_, A, A_, u_, key_, bad_state_); }

// Same order as Client::Key: the cached key first, then the bad state, then u, which fails while A
// is still unset.
Result<Bytes> Server::SessionKey() {
  if (!key_.empty()) return key_;
  if (bad_state_) return Fail(std::string(kBadData));
  if (auto st = EnsureU(*group_, A_, B_, u_); !st) return std::unexpected(st.error());
  const Group& grp = *group_;
  auto vu = big::ModExp(v_, u_, grp.N);
  if (!vu) return std::unexpected(vu.error());
  auto base = big::ModMul(A_, *vu, grp.N);
  if (!base) return std::unexpected(base.error());
  auto S = big::ModExp(*base, b_, grp.N);
  if (!S) return std::unexpected(S.error());
  key_ = keyFromPremaster(*S);
  return key_;
}

}  // namespace zu::srp
