/*
 * Checks how wei texts are read and how amounts are printed, with tables of inputs and expected
 * results; the scoped trace names the failing row.
 */
#include "cmd/zelk-miner/text/amount_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::miner {
namespace {

// 1000 wei is padded to 18 fraction digits and then loses its three trailing zeros. For
// -500000000000000000 the whole part is 0, so the sign has to come from the amount itself.
TEST(AmountTextTest, FormatOST) {
  struct Case {
    std::string wei;
    std::string want;
  } cases[] = {
      {"1500000000000000000", "1.5 OST"},
      {"1000000000000000000000000", "1,000,000 OST"},
      {"999999999999999999", "0.999999999999999999 OST"},
      {"1000", "0.000000000000001 OST"},
      {"0", "0 OST"},
      {"1234567000000000000000000", "1,234,567 OST"},
      {"-1500000000000000000", "-1.5 OST"},
      {"-500000000000000000", "-0.5 OST"},
      {"123000000000000000000", "123 OST"},
      {"1234000000000000000000", "1,234 OST"},
      {"100000000000000000000000", "100,000 OST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wei);
    EXPECT_EQ(FormatOST(core::BigInt(c.wei)), c.want);
  }
}

TEST(AmountTextTest, ParseWeiString) {
  // This is 2^256 - 1, the largest accepted magnitude. The row ending in 936 is one above it with
  // the same 78 digits, so only the bit-length test can refuse it.
  const std::string max256(
      "115792089237316195423570985008687907853269984665640564039457584007913129639935");
  struct Case {
    std::string text;
    bool ok;
    std::string want;  // decimal when ok
  } cases[] = {
      {"", true, "0"},
      {"   ", true, "0"},
      {" 42\n", true, "42"},
      {"+7", true, "7"},
      {"-7", true, "-7"},
      {"0100", true, "100"},  // decimal, not octal
      {max256, true, max256},
      {"-" + max256, true, "-" + max256},
      {"000000000000000000000000000000000000000000000000000000000000000000000000000000001", true,
       "1"},
      {"115792089237316195423570985008687907853269984665640564039457584007913129639936", false,
       ""},
      {"abc", false, ""},
      {"12abc", false, ""},
      {"-", false, ""},
      {"1_000", false, ""},
      {"0x10", false, ""},
      {"1.5", false, ""},
      {"1 2", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseWeiString(c.text);
    // A wrong outcome ends the test here, so the value below is read only when there is one.
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(core::ToDecimal(*got), c.want);
    }
  }
}

TEST(AmountTextTest, FormatWeiString) {
  EXPECT_EQ(FormatWeiString(""), "0 OST");
  EXPECT_EQ(FormatWeiString(" 2500000000000000000 "), "2.5 OST");
  EXPECT_EQ(FormatWeiString(" 12abc "), "12abc wei (unparsable)");
}

}  // namespace
}  // namespace zelk::miner
