// Big-integer text on the wire and in JSON: texts far wider than 256 bits are refused with the
// same errors as narrow ones, and leading zeros of a prefixed text do not count.
#include "platform/proto/bigint_field.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/bigint.h"
#include "platform/core/outside_text.h"
#include "platform/core/strconv.h"
#include "platform/proto/json.h"

namespace zelk::proto {
namespace {

core::Status ReadWire(const std::string& text, BigIntField& v) {
  return ReadBigInt(core::ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()), v);
}

TEST(BigIntFieldTest, WideTextsOnTheWire) {
  struct Case {
    const char* name;
    std::string text;
    std::string err;  // empty: read
  } cases[] = {
      {"2^256", "115792089237316195423570985008687907853269984665640564039457584007913129639936",
       "integer out of range; got: 257, max: 256"},
      {"a million nines", std::string(1000000, '9'),
       "integer out of range; got: 3321929, max: 256"},
      {"2^4000000 in hex", "0x1" + std::string(1000000, '0'),
       "integer out of range; got: 4000001, max: 256"},
      {"a million leading zeros", "0x" + std::string(1000000, '0') + "ff", ""},
      {"a million digits and a blank", std::string(1000000, '9') + " ",
       "math/big: cannot unmarshal " + core::Quote(std::string(1000000, '9') + " ") +
           " into a *big.Int"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BigIntField v;
    auto st = ReadWire(c.text, v);
    if (c.err.empty()) {
      ASSERT_TRUE(st.has_value()) << st.error().Text();
      EXPECT_EQ(*v, 255);
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Text(), c.err);
      EXPECT_FALSE(v.has_value());
    }
  }
}

TEST(BigIntFieldTest, WideTextsInJson) {
  const std::string nines(1000000, '9');
  BigIntField v;
  auto st = ReadJsonBigInt(Json(nines), "f", v);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "integer out of range: " + nines);
  auto bad = ReadJsonBigInt(Json(nines + "x"), "f", v);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(),
            "math/big: cannot unmarshal " + core::Quote(nines + "x") + " into a *big.Int");
  ASSERT_TRUE(ReadJsonBigInt(Json("0b" + std::string(100000, '0') + "1"), "f", v).has_value());
  EXPECT_EQ(*v, 1);
}

// The refusal of a text that is no number shows the text's start, not the whole million digits.
TEST(BigIntFieldTest, ARefusedWideTextIsShownCut) {
  const std::string nines(1000000, '9');
  BigIntField v;
  auto st = ReadWire(nines + " ", v);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "math/big: cannot unmarshal \"" +
                                   std::string(core::kOutsideReasonBytes - 5, '9') +
                                   "\"\xe2\x80\xa6 into a *big.Int");
}

}  // namespace
}  // namespace zelk::proto
