// Big-integer fields on the wire: the integer literals their text may hold, the 256-bit limit,
// and the decimal text they are written as.
#include "platform/proto/bigint_field.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "proto/zelk/gentest/kinds.zpb.h"

namespace zelk::proto {
namespace {

// Field 17 (amount) of Kinds holding `text`.
core::Bytes AmountField(const std::string& text) {
  // The tag is 17 * 8 + 2 = 138, for field 17 with a length-delimited value. As a varint that is
  // 8a 01. The length is written as one byte, which holds only for texts under 128 characters; the
  // longest here has 79.
  const std::string field = "\x8a\x01" + std::string(1, static_cast<char>(text.size())) + text;
  return core::Bytes(field.begin(), field.end());
}

TEST(BigIntFieldTest, ReadsIntegerLiteralsWithinTheLimit) {
  struct Case {
    std::string text;
    std::string want;  // decimal value, or the error text
  };
  // A leading zero means octal, so "010" is 8 and "08" is refused. Underscores may stand only
  // between digits. The largest value read is 2^256 - 1, which needs 256 bits; 2^256 needs 257.
  // The limit is on the magnitude, so -2^256 is refused with the same text.
  const std::vector<Case> cases = {
      {"0x10", "16"},
      {"010", "8"},
      {"0b11", "3"},
      {"0o17", "15"},
      {"1_000", "1000"},
      {"+7", "7"},
      {"-5", "-5"},
      {"-0", "0"},
      {" 1", "math/big: cannot unmarshal \" 1\" into a *big.Int"},
      {"1.0", "math/big: cannot unmarshal \"1.0\" into a *big.Int"},
      {"1e3", "math/big: cannot unmarshal \"1e3\" into a *big.Int"},
      {"_1", "math/big: cannot unmarshal \"_1\" into a *big.Int"},
      {"1_", "math/big: cannot unmarshal \"1_\" into a *big.Int"},
      {"1__0", "math/big: cannot unmarshal \"1__0\" into a *big.Int"},
      {"08", "math/big: cannot unmarshal \"08\" into a *big.Int"},
      {"1\n", "math/big: cannot unmarshal \"1\\n\" into a *big.Int"},
      {"115792089237316195423570985008687907853269984665640564039457584007913129639935",
       "115792089237316195423570985008687907853269984665640564039457584007913129639935"},
      {"115792089237316195423570985008687907853269984665640564039457584007913129639936",
       "integer out of range; got: 257, max: 256"},
      {"-115792089237316195423570985008687907853269984665640564039457584007913129639936",
       "integer out of range; got: 257, max: 256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new message for each case, so no amount is left over from the one before.
    gentest::Kinds m;
    auto st = m.Unmarshal(AmountField(c.text));
    // The outcome picks what `want` is compared with. A text refused against expectation still
    // fails the case, as its error text differs from the decimal value.
    if (st.has_value()) {
      ASSERT_TRUE(m.Amount.has_value());
      EXPECT_EQ(core::ToDecimal(*m.Amount), c.want);
    } else {
      EXPECT_EQ(st.error().Text(), c.want);
    }
  }
}

TEST(BigIntFieldTest, WritesDecimalTextAndZeroWhenUnset) {
  gentest::Kinds m;
  // An unset amount is written as the single digit "0", hence size 1.
  EXPECT_EQ(BigIntTextSize(m.Amount), 1u);
  const std::string unset = core::HexEncode(m.Marshal().value());
  // 8a01 is the tag of field 17, 01 the length and 30 the character "0".
  EXPECT_NE(unset.find("8a010130"), std::string::npos) << unset;  // "0"
  ASSERT_TRUE(m.Unmarshal(AmountField("+0x1F")).has_value());
  // The literal's form is not kept: "+0x1F" is held as 31 and written as the two digits "31".
  EXPECT_EQ(BigIntTextSize(m.Amount), 2u);
  EXPECT_NE(core::HexEncode(m.Marshal().value()).find("8a01023331"), std::string::npos);  // "31"
  m.RAmount = {core::BigInt(-12), core::BigInt(0)};
  const std::string seq = core::HexEncode(m.Marshal().value());
  // f201 is the tag of field 30, as 30 * 8 + 2 = 242. Each element has its own tag and length, and
  // a zero element is written too, so the list keeps its length.
  EXPECT_NE(seq.find("f201032d3132f2010130"), std::string::npos) << seq;  // "-12", "0"
}

// The field holds its value as std::optional<core::BigInt> would: copies and moves carry the
// value or its absence, assignment from a value, an integer or std::nullopt, and equality by
// presence and value.
TEST(BigIntFieldTest, HoldsAValueOrNothingAsAnOptional) {
  // This is 2^256 - 1, the largest value that the wire form accepts.
  const core::BigInt big("115792089237316195423570985008687907853269984665640564039457584007913129639935");
  BigIntField f;
  EXPECT_FALSE(f.has_value());
  EXPECT_FALSE(f);
  EXPECT_EQ(f.value_or(core::BigInt(7)), 7);
  f = big;
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, big);
  EXPECT_EQ(f.value(), big);
  BigIntField copy = f;
  f = int64_t{-3};
  EXPECT_EQ(*f, -3);
  EXPECT_EQ(*copy, big);  // the copy owns its own value
  BigIntField moved = std::move(copy);
  EXPECT_EQ(*moved, big);
  copy = moved;
  EXPECT_EQ(copy, moved);
  copy = std::nullopt;
  EXPECT_FALSE(copy);
  EXPECT_NE(copy, moved);
  EXPECT_EQ(copy, BigIntField());
  copy = moved;
  *copy += 1;
  // The two were equal before the increment, so this shows that changing one through * does not
  // reach the other.
  EXPECT_NE(copy, moved);
  EXPECT_EQ(copy->str(), (big + 1).str());
  moved = copy;
  moved.reset();
  EXPECT_FALSE(moved);
  // Moves into a field that was just reset, so the value must arrive where none was held.
  moved = std::move(copy);
  EXPECT_EQ(*moved, big + 1);
  const BigIntField empty;  // usable as a const default value
  EXPECT_FALSE(empty);
  moved = empty;
  EXPECT_FALSE(moved);
  // With no arguments, emplace holds a zero, which counts as present.
  EXPECT_EQ(moved.emplace(), 0);
  EXPECT_TRUE(moved == core::BigInt(0));
  // Absent and zero differ in memory, even though both are written as "0".
  EXPECT_FALSE(empty == core::BigInt(0));

  BigIntList list = {core::BigInt(1), big};
  BigIntList other = list;
  EXPECT_EQ(list, other);
  other.push_back(core::BigInt(0));
  EXPECT_NE(list, other);
  // The move replaces the two elements held with the three of `other`.
  list = std::move(other);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1], big);
}

}  // namespace
}  // namespace zelk::proto
