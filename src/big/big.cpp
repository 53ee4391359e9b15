/*
 * Wraps an owned OpenSSL BIGNUM in BigInt and builds non-negative integer arithmetic on it:
 * conversions from text and bytes, comparisons, and modular operations. Each BigInt owns one
 * BIGNUM pointer, which is null after a move; get() allocates a fresh zero on demand, and the
 * query methods read null as zero. OpenSSL failures become std::bad_alloc through Check, so plain
 * arithmetic returns a BigInt, and only domain errors (zero modulus, negative difference, no
 * inverse) come back as Result errors. Each operation that needs scratch space creates its own
 * context, so calls share no state.
 */
#include "big/big.hpp"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <memory>
#include <new>
#include <utility>

namespace zu::big {
namespace {

// Allocation failure is the only way these calls fail; treat it like any
// other out-of-memory condition.
BIGNUM* Check(BIGNUM* bn) {
  // Both overloads turn an OpenSSL failure (a null pointer, or a status other than 1) into
  // bad_alloc.
  if (bn == nullptr) throw std::bad_alloc();
  return bn;
}
void Check(int ok) {
  if (ok != 1) throw std::bad_alloc();
}

struct CtxDeleter {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Ctx = std::unique_ptr<BN_CTX, CtxDeleter>;
// Every operation gets its own secure-heap context, and Ctx frees it when the function returns.
Ctx NewCtx() {
  BN_CTX* c = BN_CTX_secure_new();
  if (c == nullptr) throw std::bad_alloc();
  return Ctx(c);
}

std::unexpected<Error> ZeroModulus() { return Fail("big integer: modulus is zero"); }

struct OsslStrDeleter {
  void operator()(char* p) const { OPENSSL_free(p); }
};

}  // namespace

BigInt::BigInt() : bn_(Check(BN_new())) {}
BigInt::BigInt(uint64_t value) : BigInt() {
  // BN_set_word takes a BN_ULONG, which is 64 bits on every target we build.
  static_assert(sizeof(BN_ULONG) >= sizeof(uint64_t));
  Check(BN_set_word(bn_, value));
}
BigInt::BigInt(const BigInt& other) : bn_(Check(BN_dup(other.get()))) {}
BigInt::BigInt(BigInt&& other) noexcept : bn_(std::exchange(other.bn_, nullptr)) {}
// Copy, then swap: if BN_dup throws, *this keeps its old value.
BigInt& BigInt::operator=(const BigInt& other) {
  if (this != &other) {
    BigInt copy(other);
    std::swap(bn_, copy.bn_);
  }
  return *this;
}
// The swap hands the old BIGNUM to other, whose destructor frees it.
BigInt& BigInt::operator=(BigInt&& other) noexcept {
  std::swap(bn_, other.bn_);
  return *this;
}
// Clears the digits before freeing, because values can hold exponents and other secrets.
BigInt::~BigInt() { BN_clear_free(bn_); }

BigInt BigInt::Adopt(BIGNUM* bn) { return BigInt(AdoptTag{}, Check(bn)); }

// A moved-from BigInt gets a new zero BIGNUM here, so it can still serve as an operand or an
// output. The const overload also assigns bn_.
const BIGNUM* BigInt::get() const {
  if (bn_ == nullptr) bn_ = Check(BN_new());
  return bn_;
}
BIGNUM* BigInt::get() {
  if (bn_ == nullptr) bn_ = Check(BN_new());
  return bn_;
}

// A moved-from BigInt holds no BIGNUM; it reads as zero.
bool BigInt::IsZero() const { return bn_ == nullptr || BN_is_zero(bn_); }
bool BigInt::IsOne() const { return bn_ != nullptr && BN_is_one(bn_); }
bool BigInt::IsOdd() const { return bn_ != nullptr && BN_is_odd(bn_); }
int BigInt::NumBits() const { return bn_ == nullptr ? 0 : BN_num_bits(bn_); }
int BigInt::NumBytes() const { return bn_ == nullptr ? 0 : BN_num_bytes(bn_); }

// Gives big-endian bytes with no leading zeros; zero gives an empty vector.
Bytes BigInt::ToBytes() const {
  Bytes out(static_cast<size_t>(NumBytes()));
  if (!out.empty()) BN_bn2bin(bn_, out.data());
  return out;
}

// Left-pads with zeros, so 0x1234 with len 4 gives 00 00 12 34. A value longer than len fails
// instead of being truncated.
Result<Bytes> BigInt::ToBytesPadded(size_t len) const {
  if (static_cast<size_t>(NumBytes()) > len) {
    return Fail("big integer does not fit in " + std::to_string(len) + " bytes");
  }
  Bytes out(len);
  if (len > 0 && bn_ != nullptr) {
    if (BN_bn2binpad(bn_, out.data(), static_cast<int>(len)) < 0) return Fail("big integer conversion failed");
  }
  return out;
}

std::string BigInt::ToHex() const {
  if (IsZero()) return "0";
  std::unique_ptr<char, OsslStrDeleter> s(BN_bn2hex(bn_));
  if (!s) throw std::bad_alloc();
  // BN_bn2hex writes upper case and whole bytes (a leading zero digit is possible).
  std::string out(s.get());
  // The value is non-zero here, so a non-zero digit exists. For example, "0ABC" becomes "abc".
  size_t start = out.find_first_not_of('0');
  out.erase(0, start);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string BigInt::ToDecimal() const {
  if (IsZero()) return "0";
  std::unique_ptr<char, OsslStrDeleter> s(BN_bn2dec(bn_));
  if (!s) throw std::bad_alloc();
  return std::string(s.get());
}

bool operator==(const BigInt& a, const BigInt& b) { return (a <=> b) == 0; }

std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) {
  // A null side counts as zero. Zero orders below every value these functions build, because none
  // of them produces a negative value.
  if (a.bn_ == nullptr || b.bn_ == nullptr) {
    bool az = a.IsZero(), bz = b.IsZero();
    if (az && bz) return std::strong_ordering::equal;
    return az ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  int c = BN_cmp(a.bn_, b.bn_);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// Spaces are dropped and an optional "0x" prefix is skipped. Empty or non-hex text gives zero
// rather than an error.
BigInt BigIntFromString(std::string_view text) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  std::string_view rest = digits;
  if (rest.size() >= 2 && rest[0] == '0' && rest[1] == 'x') rest.remove_prefix(2);
  if (rest.empty()) return BigInt();
  for (char c : rest) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return BigInt();
  }
  // Convert two digits at a time into bytes; an odd count gets a leading zero.
  Bytes bytes((rest.size() + 1) / 2);
  // This relies on the hex check above: '0'-'9', then 'A'-'F', then lower case.
  auto nibble = [](char c) -> uint8_t {
    if (c <= '9') return static_cast<uint8_t>(c - '0');
    if (c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return static_cast<uint8_t>(c - 'a' + 10);
  };
  size_t i = 0, j = 0;
  // For example, "123" gives the bytes 01 23, because the odd first digit forms the top byte
  // alone.
  if (rest.size() % 2 == 1) bytes[j++] = nibble(rest[i++]);
  for (; i < rest.size(); i += 2) bytes[j++] = static_cast<uint8_t>((nibble(rest[i]) << 4) | nibble(rest[i + 1]));
  return BigIntFromBytes(bytes);
}

BigInt BigIntFromBytes(const uint8_t* data, size_t len) {
  if (len == 0) return BigInt();
  // BN_bin2bn takes an int length; larger inputs are far beyond any value here
  // but must not wrap around.
  if (len > static_cast<size_t>(INT32_MAX / 8)) throw std::bad_alloc();
  return BigInt::Adopt(BN_bin2bn(data, static_cast<int>(len), nullptr));
}

BigInt BigIntFromBytes(const Bytes& bytes) { return BigIntFromBytes(bytes.data(), bytes.size()); }

Result<BigInt> BigIntFromDecimal(std::string_view text) {
  if (text.empty()) return Fail("big integer: empty decimal text");
  for (char c : text) {
    if (c < '0' || c > '9') return Fail("big integer: invalid decimal text");
  }
  std::string s(text);
  BIGNUM* bn = nullptr;
  // The text was checked to be non-empty digits, so a zero return can only mean allocation
  // failure.
  if (BN_dec2bn(&bn, s.c_str()) == 0) throw std::bad_alloc();
  return BigInt::Adopt(bn);
}

BigInt Add(const BigInt& a, const BigInt& b) {
  BigInt r;
  Check(BN_add(r.get(), a.get(), b.get()));
  return r;
}

Result<BigInt> Sub(const BigInt& a, const BigInt& b) {
  // Refusing a negative difference keeps every BigInt non-negative.
  if (a < b) return Fail("big integer: subtraction would be negative");
  BigInt r;
  Check(BN_sub(r.get(), a.get(), b.get()));
  return r;
}

BigInt Mul(const BigInt& a, const BigInt& b) {
  BigInt r;
  auto ctx = NewCtx();
  Check(BN_mul(r.get(), a.get(), b.get(), ctx.get()));
  return r;
}

Result<BigInt> Mod(const BigInt& a, const BigInt& m) {
  if (m.IsZero()) return ZeroModulus();
  BigInt r;
  auto ctx = NewCtx();
  // BN_nnmod gives a result in [0, m) even when a is larger than m.
  Check(BN_nnmod(r.get(), a.get(), m.get(), ctx.get()));
  return r;
}

Result<BigInt> ModMul(const BigInt& a, const BigInt& b, const BigInt& m) {
  if (m.IsZero()) return ZeroModulus();
  BigInt r;
  auto ctx = NewCtx();
  Check(BN_mod_mul(r.get(), a.get(), b.get(), m.get(), ctx.get()));
  return r;
}

Result<BigInt> ModSub(const BigInt& a, const BigInt& b, const BigInt& m) {
  if (m.IsZero()) return ZeroModulus();
  BigInt r;
  auto ctx = NewCtx();
  Check(BN_mod_sub(r.get(), a.get(), b.get(), m.get(), ctx.get()));
  return r;
}

Result<BigInt> ModExp(const BigInt& base, const BigInt& exp, const BigInt& m) {
  if (m.IsZero()) return ZeroModulus();
  BigInt r;
  auto ctx = NewCtx();
  // The constant-time flag goes on a copy of exp, leaving the caller's value unchanged. Only an
  // odd modulus takes this path, because OpenSSL's constant-time exponentiation is
  // Montgomery-based.
  if (m.IsOdd()) {
    // Exponents here are secrets (SRP's a + u·x): use the constant-time ladder.
    BigInt e(exp);
    BN_set_flags(e.get(), BN_FLG_CONSTTIME);
    Check(BN_mod_exp(r.get(), base.get(), e.get(), m.get(), ctx.get()));
  } else {
    Check(BN_mod_exp(r.get(), base.get(), exp.get(), m.get(), ctx.get()));
  }
  return r;
}

Result<BigInt> ModInverse(const BigInt& a, const BigInt& m) {
  if (m.IsZero()) return ZeroModulus();
  BigInt r;
  auto ctx = NewCtx();
  // A null result is reported as no inverse, as happens for a = 4 and m = 6, which share the
  // factor 2.
  if (BN_mod_inverse(r.get(), a.get(), m.get(), ctx.get()) == nullptr) return Fail("big integer: no modular inverse");
  return r;
}

BigInt Gcd(const BigInt& a, const BigInt& b) {
  BigInt r;
  auto ctx = NewCtx();
  Check(BN_gcd(r.get(), a.get(), b.get(), ctx.get()));
  return r;
}

}  // namespace zu::big
