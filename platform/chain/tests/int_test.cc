/*
 * Checks Int, a signed integer whose magnitude is limited to 256 bits, from parsing and printing
 * to arithmetic, order and sign. Operations that can leave the range or divide by zero return a
 * result holding either the value or an error, while Neg and Abs return a plain Int. The range is
 * the same on both sides of zero, which is why those two cannot overflow.
 */
#include "platform/chain/int.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::chain {
namespace {

// For texts that have to parse. On failure the test is marked failed and zero is returned, so the
// caller can go on.
Int Parse(const std::string& text) {
  auto v = Int::FromString(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(Int());
}

// 2^256 - 1, the largest magnitude; its negative is the smallest value.
const std::string kMax = "115792089237316195423570985008687907853269984665640564039457584007913129639935";

// Printing gives one normal form: no plus sign, no leading zeros and no negative zero.
TEST(IntTest, DecimalTextRoundTrips) {
  struct Case {
    std::string in, out;
  } cases[] = {{"0", "0"},   {"-0", "0"}, {"+17", "17"}, {"007", "7"},
               {"-42", "-42"}, {kMax, kMax}, {"-" + kMax, "-" + kMax}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Parse(c.in).String(), c.out);
  }
}

TEST(IntTest, TextsThatAreNoDecimalIntegerAreRefused) {
  // A sign needs digits after it, and spaces, separators, prefixes, fractions and exponents are
  // refused, not skipped.
  for (const char* text : {"", "-", "+", "0x10", "1_000", " 1", "1 ", "1.5", "1e3", "--1"}) {
    SCOPED_TRACE(text);
    auto v = Int::FromString(text);
    ASSERT_FALSE(v.has_value());
    EXPECT_TRUE(v.error().Is(kErrIntSyntax));
  }
  EXPECT_EQ(Int::FromString("12a").error().Text(), "invalid integer \"12a\"");
}

TEST(IntTest, ValuesBeyond256BitsAreRefused) {
  // 2^256 is the first magnitude out of range, on either side.
  const std::string two256 =
      "115792089237316195423570985008687907853269984665640564039457584007913129639936";
  // The long run of nines is well-formed, so it has to be reported as an overflow and not as a
  // syntax error.
  for (const std::string& text : {two256, "-" + two256, std::string(100000, '9')}) {
    auto v = Int::FromString(text);
    ASSERT_FALSE(v.has_value());
    EXPECT_TRUE(v.error().Is(kErrIntOverflow));
    EXPECT_EQ(v.error().Text(), "integer overflow");
  }
}

TEST(IntTest, ArithmeticLeavingTheRangeFailsAsAValue) {
  const Int max = Parse(kMax);
  const Int min = max.Neg();
  EXPECT_TRUE(max.Add(1).error().Is(kErrIntOverflow));
  EXPECT_TRUE(min.Sub(1).error().Is(kErrIntOverflow));
  EXPECT_TRUE(max.Mul(2).error().Is(kErrIntOverflow));
  // Two negatives give a positive product, so this one leaves the range at the upper end.
  EXPECT_TRUE(min.Mul(min).error().Is(kErrIntOverflow));
  EXPECT_TRUE(Int(5).Quo(0).error().Is(kErrDivisionByZero));
  EXPECT_TRUE(Int(5).Rem(0).error().Is(kErrDivisionByZero));
  // At the edge, results still in range are exact.
  EXPECT_EQ(max.Sub(1)->Add(1).value(), max);
  EXPECT_EQ(min.Add(max).value(), Int());
  // In two's complement, dividing the minimum by -1 overflows; with a symmetric range it gives
  // exactly the maximum.
  EXPECT_EQ(min.Quo(-1).value(), max);
  EXPECT_EQ(min.Abs(), max);
}

// The remainder takes the sign of the dividend, so quo * b + rem gives a again: for -7 and 2, -3 *
// 2 - 1 = -7.
TEST(IntTest, DivisionRoundsTowardsZero) {
  struct Case {
    int64_t a, b, quo, rem;
  } cases[] = {{7, 2, 3, 1}, {-7, 2, -3, -1}, {7, -2, -3, 1}, {-7, -2, 3, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + "/" + std::to_string(c.b));
    EXPECT_EQ(Int(c.a).Quo(c.b).value(), Int(c.quo));
    EXPECT_EQ(Int(c.a).Rem(c.b).value(), Int(c.rem));
  }
}

TEST(IntTest, OrderAndSign) {
  EXPECT_LT(Int(-3), Int(2));
  // The right side is the largest int64_t, so the comparison has to use the full width of the left
  // side.
  EXPECT_GT(Parse(kMax), Int(INT64_MAX));
  EXPECT_TRUE(Int(-1).IsNegative());
  EXPECT_TRUE(Int().IsZero());
  EXPECT_EQ(Int(-9).Sign(), -1);
}

}  // namespace
}  // namespace zelk::chain
