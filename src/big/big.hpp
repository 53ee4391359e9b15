#pragma once
// Unsigned arbitrary-precision integers on OpenSSL's BIGNUM, for the SRP
// values and the RSA numbers. BigInt owns its BIGNUM; copies are deep.
// Values are cleared when freed (SRP secrets pass through here). Running out
// of memory throws std::bad_alloc, as the standard containers do; every other
// failure is an error value.
#include <compare>
#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "error/error.hpp"

typedef struct bignum_st BIGNUM;

namespace zu::big {

class BigInt {
 public:
  BigInt();  // zero
  explicit BigInt(uint64_t value);
  BigInt(const BigInt& other);
  BigInt(BigInt&& other) noexcept;
  BigInt& operator=(const BigInt& other);
  BigInt& operator=(BigInt&& other) noexcept;
  ~BigInt();

  // Takes ownership of bn (must not be null).
  static BigInt Adopt(BIGNUM* bn);

  // Never null: a moved-from value is zero again once used.
  const BIGNUM* get() const;
  BIGNUM* get();

  bool IsZero() const;
  bool IsOne() const;
  bool IsOdd() const;
  int NumBits() const;
  int NumBytes() const;

  // Big-endian bytes without leading zeros; zero gives no bytes.
  Bytes ToBytes() const;
  // Big-endian bytes left-padded with zeros to exactly `len` bytes; an error
  // when the value needs more.
  Result<Bytes> ToBytesPadded(size_t len) const;
  // Lower-case hexadecimal without leading zeros or prefix; zero gives "0".
  std::string ToHex() const;
  // Decimal digits; zero gives "0".
  std::string ToDecimal() const;

  friend bool operator==(const BigInt& a, const BigInt& b);
  friend std::strong_ordering operator<=>(const BigInt& a, const BigInt& b);

 private:
  struct AdoptTag {};
  BigInt(AdoptTag, BIGNUM* bn) : bn_(bn) {}
  mutable BIGNUM* bn_;
};

// Removes every space (U+0020), then a leading "0x" (lower-case x only), and
// reads the rest as hexadecimal digits of either case. Reports no error:
// empty text gives zero, and so does text that is not hexadecimal.
BigInt BigIntFromString(std::string_view text);

// Bytes as a big-endian unsigned number; empty input gives zero.
BigInt BigIntFromBytes(const Bytes& bytes);
BigInt BigIntFromBytes(const uint8_t* data, size_t len);

// Decimal digits only; an error for anything else.
Result<BigInt> BigIntFromDecimal(std::string_view text);

// Arithmetic on non-negative values. Results are non-negative; a subtraction
// that would go negative is an error, as is a zero modulus.
BigInt Add(const BigInt& a, const BigInt& b);
Result<BigInt> Sub(const BigInt& a, const BigInt& b);
BigInt Mul(const BigInt& a, const BigInt& b);
Result<BigInt> Mod(const BigInt& a, const BigInt& m);                           // a mod m, in 0 .. m-1
Result<BigInt> ModMul(const BigInt& a, const BigInt& b, const BigInt& m);       // a*b mod m
Result<BigInt> ModSub(const BigInt& a, const BigInt& b, const BigInt& m);       // (a-b) mod m, in 0 .. m-1
Result<BigInt> ModExp(const BigInt& base, const BigInt& exp, const BigInt& m);  // base^exp mod m (constant time)
Result<BigInt> ModInverse(const BigInt& a, const BigInt& m);
BigInt Gcd(const BigInt& a, const BigInt& b);

}  // namespace zu::big
