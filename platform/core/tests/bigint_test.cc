#include "platform/core/bigint.h"

#include <gtest/gtest.h>

namespace zelk::core {
namespace {

TEST(BigIntTest, LiteralTable) {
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
    if (c.want == nullptr) {
      EXPECT_FALSE(v.has_value());
    } else {
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(ToDecimal(*v), c.want);
    }
  }
}

TEST(BigIntTest, DecimalLengthMatchesTextAcrossWidths) {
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

TEST(BigIntTest, BitLenOfMagnitude) {
  EXPECT_EQ(BitLen(0), 0u);
  EXPECT_EQ(BitLen(1), 1u);
  EXPECT_EQ(BitLen(-1), 1u);
  EXPECT_EQ(BitLen(255), 8u);
  EXPECT_EQ(BitLen(BigInt(1) << 256), 257u);
  EXPECT_EQ(BitLen((BigInt(1) << 256) - 1), 256u);
}

}  // namespace
}  // namespace zelk::core
