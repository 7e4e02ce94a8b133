/*
 * Checks BigInt parsing, lengths, arithmetic and conversions. Literals are tested with and without
 * a bit limit, and a refusal must tell a text that is no literal from one that is merely too wide.
 * Arithmetic and conversions are run side by side on Boost's cpp_int, and the results are compared
 * as text so that neither type has to convert to the other.
 */
#include "platform/core/bigint.h"

#include <gtest/gtest.h>

#include <boost/multiprecision/cpp_int.hpp>
#include <compare>
#include <cstdint>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zelk::core {
namespace {

TEST(BigIntTest, LiteralTable) {
  // The rules behind the table: a leading 0 means octal, so "010" is 8 and "08" is refused. A
  // single underscore may stand between digits or after a prefix, but not first, last or doubled.
  // Blanks, fractions and exponents are refused.
  struct Case {
    const char* text;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"0", "0"},
      {"7", "7"},
      {"+7", "7"},
      {"-0", "0"},
      {"-12", "-12"},
      {"0x10", "16"},
      {"0X1f", "31"},
      {"010", "8"},
      {"0o17", "15"},
      {"0b11", "3"},
      {"0B_1_0", "2"},
      {"1_000", "1000"},
      {"0_7", "7"},
      {"0x_ff", "255"},
      {"00", "0"},
      {"115792089237316195423570985008687907853269984665640564039457584007913129639935",
       "115792089237316195423570985008687907853269984665640564039457584007913129639935"},
      {"", nullptr},
      {" 1", nullptr},
      {"1 ", nullptr},
      {"1.0", nullptr},
      {"1e3", nullptr},
      {"_1", nullptr},
      {"1_", nullptr},
      {"1__0", nullptr},
      {"08", nullptr},
      {"0x", nullptr},
      {"0b2", nullptr},
      {"+", nullptr},
      {"-", nullptr},
      {"0_", nullptr},
      {"--1", nullptr},
      {"0x1g", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = ParseIntegerLiteral(c.text);
    // The largest value in the table is 2^256 - 1, so a limit of 256 bits must not change any
    // answer.
    auto bounded = ParseIntegerLiteral(c.text, 256);
    if (c.want == nullptr) {
      EXPECT_FALSE(v.has_value());
      ASSERT_FALSE(bounded.has_value());
      // Bad syntax must not be reported as excess width.
      EXPECT_FALSE(bounded.error().too_wide);
    } else {
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(ToDecimal(*v), c.want);
      ASSERT_TRUE(bounded.has_value());
      EXPECT_EQ(*bounded, *v);
    }
  }
}

// The bit length of a decimal text, by Boost's own parser.
size_t DecimalBits(const std::string& digits) { return BitLen(BigInt(digits)); }

TEST(BoundedLiteralTest, AtAndBeyondTheLimit) {
  // The largest value that fits in 256 bits; max + 1 is the smallest that needs 257.
  const BigInt max = (BigInt(1) << 256) - 1;
  const std::string hex_max = "0x" + std::string(64, 'f');
  // Widths of the power-of-two bases follow from the digits: "0x1" and 64 zeros is 1 + 64 * 4 =
  // 257 bits, "0" and 86 sevens is 86 * 3 = 258, and "0x1" with a million zeros is 4000001. The
  // "1_" case is 10^77, which lies between 2^255 and 2^256 and so still fits.
  struct Case {
    std::string text;
    std::optional<BigInt> want;  // nothing: too wide
    // Left at 0 with no `want`, it marks a text that is no literal at all, which must not be
    // called too wide.
    size_t bits = 0;             // when too wide
  } cases[] = {
      {ToDecimal(max), max},
      {"-" + ToDecimal(max), -max},
      {ToDecimal(max + 1), std::nullopt, 257},
      {"-" + ToDecimal(max + 1), std::nullopt, 257},
      {hex_max, max},
      {"0x1" + std::string(64, '0'), std::nullopt, 257},
      {"0x_1" + std::string(64, '_'), std::nullopt, 0},  // underscores in a row: no literal
      {"0b" + std::string(256, '1'), max},
      {"0b1" + std::string(256, '0'), std::nullopt, 257},
      {"0o1" + std::string(85, '7'), max},  // 1 + 85 * 3 = 256 bits
      {"0o2" + std::string(85, '0'), std::nullopt, 257},
      {"0" + std::string(86, '7'), std::nullopt, 258},
      {"0x8" + std::string(63, '0'), BigInt(1) << 255},
      {"0x1" + std::string(1000000, '0'), std::nullopt, 4000001},
      // Leading zeros do not count.
      {"0x" + std::string(1000, '0') + hex_max.substr(2), max},
      {std::string(1000000, '0') + "5", BigInt(5)},
      {"-0" + std::string(1000000, '0'), BigInt(0)},
      {"1_" + std::string(77, '0'), BigInt(10) * BigInt("1" + std::string(76, '0'))},
  };
  for (const Case& c : cases) {
    // Some texts have a million characters, so the trace shows only their start.
    SCOPED_TRACE(c.text.substr(0, 80));
    auto v = ParseIntegerLiteral(c.text, 256);
    if (c.want) {
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(*v, *c.want);
    } else if (c.bits == 0) {
      ASSERT_FALSE(v.has_value());
      EXPECT_FALSE(v.error().too_wide);
    } else {
      ASSERT_FALSE(v.has_value());
      EXPECT_TRUE(v.error().too_wide);
      EXPECT_EQ(v.error().bits, c.bits);
    }
  }
}

// The digits alone would far exceed the limit. A parser that stopped as soon as the width was
// passed would miss the bad character at the end and report the wrong kind of error.
TEST(BoundedLiteralTest, MalformedLongTextIsNotALiteralWhateverItsLength) {
  const std::string digits(1000000, '9');
  for (const std::string& text : {digits + "x", digits + "_", "x" + digits, digits + " ",
                                  "0x" + digits + "g", "0b1" + digits}) {
    SCOPED_TRACE(text.substr(text.size() - 3));
    auto v = ParseIntegerLiteral(text, 256);
    ASSERT_FALSE(v.has_value());
    EXPECT_FALSE(v.error().too_wide);
  }
}

TEST(BoundedLiteralTest, DecimalBitLengthOfWideTexts) {
  // Up to kExactBitLenDigits significant digits the length is the value's; beyond, it is
  // computed from the digits, which for these values (none near a power of two) is exact too.
  std::string pattern;
  // Appends 0, 919, 838, 757 and so on: irregular digits that are the same in every run.
  for (size_t i = 0; pattern.size() < 6000; ++i) pattern += std::to_string(i * 7919 % 1000);
  // 78 digits is the shortest length that can pass 256 bits, and the pair around
  // kExactBitLenDigits tests both ways of finding the length where they meet.
  for (size_t n : {size_t{78}, size_t{79}, size_t{200}, kExactBitLenDigits, kExactBitLenDigits + 1,
                   size_t{3000}, size_t{6000}}) {
    for (const std::string& digits :
         {"1" + std::string(n - 1, '0'), std::string(n, '9'), "3" + pattern.substr(0, n - 1)}) {
      SCOPED_TRACE(digits.substr(0, 20) + "... of " + std::to_string(n) + " digits");
      const size_t want = DecimalBits(digits);
      // Skips 10^77, the 78-digit text of a 1 and zeros: it has 256 bits and is accepted, so there
      // is no error to look at.
      if (want <= 256) continue;
      auto v = ParseIntegerLiteral(digits, 256);
      ASSERT_FALSE(v.has_value());
      EXPECT_TRUE(v.error().too_wide);
      EXPECT_EQ(v.error().bits, want);
    }
  }
  // A million nines: 10^n - 1 needs ceil(n * log2(10)) bits.
  auto huge = ParseIntegerLiteral(std::string(1000000, '9'), 256);
  ASSERT_FALSE(huge.has_value());
  // 1000000 * 3.3219281 is about 3321928.1, rounded up.
  EXPECT_EQ(huge.error().bits, 3321929u);
}

// With the limit equal to the value's own width the text is read in full; one bit less refuses it,
// and the error still gives the exact width.
TEST(BoundedLiteralTest, AWideLimitStillReadsExactly) {
  const std::string digits = "7" + std::string(2000, '1');
  const BigInt want(digits);
  auto v = ParseIntegerLiteral(digits, BitLen(want));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, want);
  auto under = ParseIntegerLiteral(digits, BitLen(want) - 1);
  ASSERT_FALSE(under.has_value());
  EXPECT_EQ(under.error().bits, BitLen(want));
}

TEST(BigIntTest, DecimalLengthMatchesTextAcrossWidths) {
  // Powers of 3 up to 3^299 pass through many decimal lengths, to 143 digits. The negated value
  // checks that the minus sign is counted, and v - 1 gives zero in the first round.
  BigInt v = 1;
  for (int i = 0; i < 300; ++i) {
    for (const BigInt& x : {v, BigInt(-v), BigInt(v - 1)}) {
      const std::string s = ToDecimal(x);
      EXPECT_EQ(DecimalLen(x), s.size()) << s;
      EXPECT_EQ(s, x.str());
    }
    v *= 3;
  }
}

// The sign does not count, zero has no bits, and a power of two needs one bit more than the number
// just below it.
TEST(BigIntTest, BitLenOfMagnitude) {
  EXPECT_EQ(BitLen(0), 0u);
  EXPECT_EQ(BitLen(1), 1u);
  EXPECT_EQ(BitLen(-1), 1u);
  EXPECT_EQ(BitLen(255), 8u);
  EXPECT_EQ(BitLen(BigInt(1) << 256), 257u);
  EXPECT_EQ(BitLen((BigInt(1) << 256) - 1), 256u);
}

// The operators take BigInt with BigInt and with built-in integers on either side; each
// computes what Boost's cpp_int computes for the same values.
TEST(BigIntTest, OperatorsMixEveryOperandKind) {
  using Base = boost::multiprecision::cpp_int;
  // One operand is wider than 128 bits and the other is negative, so carries past built-in widths
  // and the sign rules both come into play.
  const BigInt a("340282366920938463463374607431768211457");  // 2^128 + 1
  const BigInt b(-12345);
  const Base ab(a.str()), bb(b.str());
  struct Case {
    const char* what;
    BigInt got;
    Base want;
  };
  // Division truncates toward zero: -12345 / 7 is -1763, and the remainder is -4. INT64_MIN and
  // UINT64_MAX are the extreme built-in operands; the magnitude of INT64_MIN does not fit in an
  // int64_t. The last case expects "0" with no minus sign.
  const std::vector<Case> cases = {
      {"a+b", a + b, ab + bb},
      {"a-b", a - b, ab - bb},
      {"a*b", a * b, ab * bb},
      {"a/b", a / b, ab / bb},
      {"a%b", a % b, ab % bb},
      {"b/7", b / 7, bb / 7},
      {"b%7", b % 7, bb % 7},
      {"a&7", a & 7, ab & 7},
      {"a|b", a | 1024u, ab | 1024u},
      {"a^a", a ^ a, Base(0)},
      {"3-a", 3 - a, 3 - ab},
      {"a*int64", a * int64_t{-2}, ab * -2},
      {"uint64 max+a", UINT64_MAX + a, UINT64_MAX + ab},
      {"int64 min*a", INT64_MIN * a, INT64_MIN * ab},
      {"-a+a", -a + a, Base(0)},
      {"a-(-b)", a - -b, ab + bb},
      {"+b", +b, bb},
      {"abs(b)*a", abs(b) * a, abs(bb) * ab},
      {"a<<3", a << 3, ab << 3},
      {"a>>100", a >> 100, ab >> 100},
      {"b>>3", b >> 3, bb >> 3},
      {"-(0)", -BigInt(0), Base(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got.str(), c.want.str());
  }
  // The same chain of compound operators runs on x and on y below, and the two must be kept in
  // step when one is changed. Dividing by the negative b makes the running value negative, so %=
  // is tried with a negative left side.
  BigInt x = a;
  x += b;
  x -= 1;
  x *= 3;
  x /= b;
  x %= 1000000007;
  x |= a;
  x <<= 5;
  x >>= 2u;
  ++x;
  x--;
  Base y = ab;
  y += bb;
  y -= 1;
  y *= 3;
  y /= bb;
  y %= 1000000007;
  y |= ab;
  y <<= 5;
  y >>= 2u;
  ++y;
  y--;
  EXPECT_EQ(x.str(), y.str());
  // Built-in integers stand on both sides of the comparisons, as they do in the arithmetic above.
  EXPECT_TRUE(b < a && a > b && a == a && a != b && b <= -12345 && -12345 >= b && a > 0);
  EXPECT_TRUE(abs(b) == 12345 && 0 < a && a >= a && b <= b && !(a < a));
  EXPECT_EQ(a <=> b, std::strong_ordering::greater);
  EXPECT_EQ(BigInt(0).sign(), 0);
  EXPECT_EQ(b.sign(), -1);
  EXPECT_TRUE(BigInt().is_zero());
  // Errors keep Boost's exception types: overflow_error for a division by zero, runtime_error for
  // a text that is no number.
  EXPECT_THROW(a / 0, std::overflow_error);
  EXPECT_THROW(BigInt("12x"), std::runtime_error);
}

// What f gives, or the exception it throws, as text.
template <class F>
std::string Outcome(F f) {
  try {
    std::ostringstream os;
    os << f();
    return os.str();
  } catch (const std::exception& e) {
    // The message becomes part of the result, so two sides that both throw match only if they say
    // the same.
    return std::string("throws ") + e.what();
  }
}

// The hexadecimal stream form of v, with its base.
template <class T>
std::string Hex(const T& v) {
  std::ostringstream os;
  os << std::hex << std::showbase << v;
  return os.str();
}

// Conversions to built-in types and the stream form give what cpp_int's give, out of range too
// (where cpp_int throws, so does BigInt).
TEST(BigIntTest, ConversionsAndStreamFormMatchBoost) {
  using Base = boost::multiprecision::cpp_int;
  // The values sit at or just past type limits: -129 is one below int8_t, 4294967296 is 2^32, the
  // next two are 2^64 - 1 and 2^64, and -9223372036854775809 is one below int64_t.
  for (const char* text : {"0", "-1", "255", "-129", "4294967296", "18446744073709551615",
                           "18446744073709551616", "-9223372036854775809",
                           "340282366920938463463374607431768211457"}) {
    SCOPED_TRACE(text);
    const BigInt v(text);
    const Base w(text);
    // In each pair the BigInt outcome comes first and the cpp_int outcome second. The int8_t
    // results are widened to int because a stream would print them as characters. Hex is called
    // inside Outcome because cpp_int throws when asked to print a negative number in base 16.
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {Outcome([&] { return v.convert_to<uint64_t>(); }),
         Outcome([&] { return w.convert_to<uint64_t>(); })},
        {Outcome([&] { return v.convert_to<int64_t>(); }),
         Outcome([&] { return w.convert_to<int64_t>(); })},
        {Outcome([&] { return v.convert_to<uint32_t>(); }),
         Outcome([&] { return w.convert_to<uint32_t>(); })},
        {Outcome([&] { return int{v.convert_to<int8_t>()}; }),
         Outcome([&] { return int{w.convert_to<int8_t>()}; })},
        {Outcome([&] { return v.convert_to<double>(); }),
         Outcome([&] { return w.convert_to<double>(); })},
        {Outcome([&] { return static_cast<int>(v); }),
         Outcome([&] { return static_cast<int>(w); })},
        {Outcome([&] { return static_cast<bool>(v); }),
         Outcome([&] { return static_cast<bool>(w); })},
        {Outcome([&] { return v; }), Outcome([&] { return w; })},
        {Outcome([&] { return Hex(v); }), Outcome([&] { return Hex(w); })},
    };
    for (const auto& [got, want] : pairs) EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace zelk::core
