/*
 * Unit tests for the arbitrary-precision integer. They cover parsing from lenient hex text, strict
 * decimal text and big-endian bytes, and writing back to hex, decimal and bytes. They also cover
 * value semantics, ordering and the modular arithmetic helpers. Operations that can fail return an
 * optional-like result, and the tests check both the value and its absence.
 */
#include "big/big.hpp"

#include <gtest/gtest.h>

namespace zu::big {
namespace {

// Parsing never fails. Spaces are skipped, a lower-case 0x prefix is dropped and digit case is
// ignored. Any other character, such as g, a minus sign, or an x after a digit, turns the whole
// value into zero rather than an error.
TEST(BigIntFromString, AcceptedForms) {
  struct Case {
    const char* text;
    const char* hex;  // expected value, canonical lower-case hex
  } cases[] = {
      {"", "0"},      {"   ", "0"},          {"0", "0"},          {"0x", "0"},
      {"1", "1"},     {"ff", "ff"},          {"FF", "ff"},        {"0xff", "ff"},
      {"0xFF", "ff"}, {"0XFF", "0"},  // only lower-case x is a prefix; "0XFF" is not hexadecimal
      {"f f", "ff"},  {" 0x 1 2 3 ", "123"}, {"00000abc", "abc"}, {"DEADbeef0123456789", "deadbeef0123456789"},
      {"xyz", "0"},   {"12g4", "0"},         {"-1", "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BigIntFromString(c.text).ToHex(), c.hex) << c.text;
  }
}

TEST(BigIntFromBytes, BigEndianWithLeadingZeros) {
  // Leading zero bytes are ignored: 00 01 00 01 is 0x010001, which is 65537 in decimal.
  EXPECT_EQ(BigIntFromBytes(Bytes{0x00, 0x01, 0x00, 0x01}).ToDecimal(), "65537");
  EXPECT_EQ(BigIntFromBytes(Bytes{0x01, 0x00, 0x01}), BigInt(65537));
  EXPECT_TRUE(BigIntFromBytes(Bytes{}).IsZero());
  EXPECT_TRUE(BigIntFromBytes(Bytes{0, 0, 0}).IsZero());
  // ToBytes gives the minimal big-endian form, so both leading zeros are dropped, and zero gives
  // an empty vector.
  EXPECT_EQ(BigIntFromBytes(Bytes{0, 0, 0x01, 0x00, 0x01}).ToBytes(), (Bytes{0x01, 0x00, 0x01}));
  EXPECT_TRUE(BigInt().ToBytes().empty());
}

TEST(BigInt, Conversions) {
  BigInt v = BigIntFromString("0102");
  EXPECT_EQ(v.ToHex(), "102");  // no leading zero digit
  EXPECT_EQ(v.ToDecimal(), "258");
  // 258 needs the two bytes 01 02. Padding to a width of four adds two zero bytes on the left,
  // while a width of one is too small and gives no value.
  auto padded = v.ToBytesPadded(4);
  ASSERT_TRUE(padded.has_value());
  EXPECT_EQ(*padded, (Bytes{0, 0, 1, 2}));
  EXPECT_FALSE(v.ToBytesPadded(1).has_value());
  auto dec = BigIntFromDecimal("18446744073709551617");  // 2^64 + 1
  ASSERT_TRUE(dec.has_value());
  EXPECT_EQ(dec->ToHex(), "10000000000000001");
  // Unlike BigIntFromString, decimal parsing rejects any non-digit and also the empty string.
  EXPECT_FALSE(BigIntFromDecimal("12a").has_value());
  EXPECT_FALSE(BigIntFromDecimal("").has_value());
}

TEST(BigInt, CopyMoveAndCompare) {
  BigInt a(5);
  BigInt b = a;
  EXPECT_EQ(a, b);
  BigInt c = std::move(a);
  EXPECT_EQ(c, b);
  EXPECT_TRUE(a.IsZero());  // NOLINT(bugprone-use-after-move): moved-from reads as zero
  a = BigInt(7);
  EXPECT_GT(a, c);
  EXPECT_LT(BigInt(), c);
}

TEST(BigInt, Arithmetic) {
  const BigInt p(23), g(5);
  EXPECT_EQ(*ModExp(g, BigInt(6), p), BigInt(8));                   // 5^6 = 15625 = 679*23 + 8
  EXPECT_EQ(*ModExp(BigInt(3), BigInt(4), BigInt(10)), BigInt(1));  // even modulus
  // 3 - 5 = -2, which wraps to 23 - 2 = 21.
  EXPECT_EQ(*ModSub(BigInt(3), BigInt(5), p), BigInt(21));
  // 7 * 8 = 56 = 2 * 23 + 10.
  EXPECT_EQ(*ModMul(BigInt(7), BigInt(8), p), BigInt(10));
  EXPECT_EQ(*Mod(BigInt(100), p), BigInt(8));
  EXPECT_EQ(*ModInverse(BigInt(3), p), BigInt(8));
  EXPECT_FALSE(ModInverse(BigInt(4), BigInt(8)).has_value());
  EXPECT_EQ(Gcd(BigInt(12), BigInt(18)), BigInt(6));
  EXPECT_EQ(Mul(BigInt(1), BigInt(0)), BigInt());
  EXPECT_EQ(Add(BigInt(2), BigInt(3)), BigInt(5));
  EXPECT_EQ(*Sub(BigInt(5), BigInt(3)), BigInt(2));
  // Plain subtraction does not wrap, so a negative difference gives no value.
  EXPECT_FALSE(Sub(BigInt(3), BigInt(5)).has_value());
  // A zero modulus makes each of these modular operations return no value.
  for (auto r : {Mod(BigInt(1), BigInt()), ModExp(g, g, BigInt()), ModMul(g, g, BigInt()), ModSub(g, g, BigInt())}) {
    EXPECT_FALSE(r.has_value());
  }
}

}  // namespace
}  // namespace zu::big
