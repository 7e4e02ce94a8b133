// The JSON readers of the four integer kinds at, just inside and just beyond each bound, given
// as JSON integers, as JSON numbers with a fraction or exponent, and as strings.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/json_reader.h"
#include "platform/proto/json.h"

namespace zelk::proto {
namespace {

// Feeds the four JSON integer readers tables of literals, each paired with the value expected or
// the reason for refusal. ExpectReads parses a literal with core::ReadJson, passes the element to
// the reader under test and compares the value or the whole error text, so most tests are just a
// table and a reader. One test skips parsing and hands over Json values built in code, because the
// type stored in the Json value differs there.
template <typename T>
struct Case {
  const char* json;       // the value as it appears in a document
  std::optional<T> want;  // nothing: refused
  const char* why = "";   // the refusal's reason
};

// Stops at the first failed ASSERT, since that returns from this function: the later rows of the
// table then go unchecked, while a failed EXPECT lets them run.
template <typename T>
void ExpectReads(core::Status (*read)(const Json&, std::string_view, T&),
                 const std::vector<Case<T>>& cases) {
  for (const Case<T>& c : cases) {
    SCOPED_TRACE(c.json);
    // Through the document reader, so that the number is classified as it is on input.
    auto doc = core::ReadJson(std::string("[") + c.json + "]");
    ASSERT_TRUE(doc.has_value()) << doc.error().Text();
    // The 7 is a marker: a refusal must leave it in place, and the null row in the int64 table
    // expects it back after a successful read. Changing it means changing that row too.
    T out = 7;
    auto st = read((*doc)[0], "f", out);
    if (c.want) {
      ASSERT_TRUE(st.has_value()) << st.error().Text();
      EXPECT_EQ(out, *c.want);
    } else {
      ASSERT_FALSE(st.has_value()) << "read as " << +out;
      // The whole text is compared, so the field name passed to the reader must be the same "f"
      // that appears here.
      EXPECT_EQ(st.error().Text(), std::string("proto: bad value for field \"f\": ") + c.why);
      EXPECT_EQ(out, 7) << "a refused value leaves the field as it was";
    }
  }
}

constexpr const char* kRange = "integer out of range";
// Expected from the unsigned kinds alone; for the signed kinds a number too far below zero is out
// of range instead.
constexpr const char* kNegative = "negative value";

// The hard rows are the doubles near 2^64. Doubles just below it are 2048 apart, so the largest
// one that fits is 2^64 - 2048, which is kMax - 2047. A check of the form "value <= kMax" in
// double arithmetic would let 2^64 through, because kMax itself rounds up to 2^64 when converted.
// The -0.0 row needs the sign judged by comparing with zero, not by the sign bit.
TEST(JsonIntegerTest, Uint64) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  ExpectReads<uint64_t>(
      ReadJsonUint64, {
                          {"0", 0},
                          {"18446744073709551614", kMax - 1},
                          {"18446744073709551615", kMax},
                          // Beyond 64 bits the number is held as a double, 2^64.
                          {"18446744073709551616", std::nullopt, kRange},
                          {"18446744073709551617", std::nullopt, kRange},
                          {"-1", std::nullopt, kNegative},
                          {"0.0", 0},
                          {"-0.0", 0},
                          {"18446744073709549568.0", kMax - 2047},  // the largest double below 2^64
                          {"18446744073709551615.0", std::nullopt, kRange},  // rounds to 2^64
                          {"1.8446744073709552e19", std::nullopt, kRange},
                          {"1e300", std::nullopt, kRange},
                          {"-1.0", std::nullopt, kNegative},
                          {"\"18446744073709551615\"", kMax},
                          {"\"18446744073709551616\"", std::nullopt, kRange},
                          {"\"-1\"", std::nullopt, kNegative},
                      });
}

// The bounds are not symmetric for doubles: -2^63 is exactly a double and is read, while 2^63 - 1
// is not and rounds up to 2^63, which is refused. The integer -9223372036854775809 also rounds to
// -2^63, the same double as the accepted -9223372036854775808.0, so telling the two apart takes
// more than the rounded value. The unquoted 9223372036854775808 fits an unsigned 64-bit number; a
// plain cast to int64_t would turn it into kMin.
TEST(JsonIntegerTest, Int64) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  ExpectReads<int64_t>(
      ReadJsonInt64,
      {
          {"9223372036854775806", kMax - 1},
          {"9223372036854775807", kMax},
          {"9223372036854775808", std::nullopt, kRange},
          {"-9223372036854775807", kMin + 1},
          {"-9223372036854775808", kMin},
          // Beyond 64 bits: doubles, of which those just below -2^63 must not pass as -2^63.
          {"-9223372036854775809", std::nullopt, kRange},
          {"-18446744073709551616", std::nullopt, kRange},
          {"9223372036854774784.0", kMax - 1023},           // the largest double below 2^63
          {"9223372036854775807.0", std::nullopt, kRange},  // rounds to 2^63
          {"9223372036854775808.0", std::nullopt, kRange},
          {"-9223372036854775808.0", kMin},
          {"-9.223372036854775808e18", kMin},
          {"-9223372036854777856.0", std::nullopt, kRange},  // the next double below -2^63
          {"-1e300", std::nullopt, kRange},
          {"\"9223372036854775807\"", kMax},
          {"\"9223372036854775808\"", std::nullopt, kRange},
          {"\"-9223372036854775808\"", kMin},
          {"\"-9223372036854775809\"", std::nullopt, kRange},
      });
}

// Here each bound is exact as a double, so 4294967295.0 is read and 4294967296.0 refused with no
// rounding between them. A reader that cut 4294967296 to 32 bits would return 0, and one that cut
// -1 would return 4294967295; both rows catch that.
TEST(JsonIntegerTest, Uint32) {
  ExpectReads<uint32_t>(ReadJsonUint32, {
                                            {"4294967294", 4294967294u},
                                            {"4294967295", 4294967295u},
                                            {"4294967296", std::nullopt, kRange},
                                            {"0", 0u},
                                            {"-1", std::nullopt, kNegative},
                                            {"4294967295.0", 4294967295u},
                                            {"4294967296.0", std::nullopt, kRange},
                                            {"4.294967296e9", std::nullopt, kRange},
                                            {"-1.0", std::nullopt, kNegative},
                                            {"\"4294967295\"", 4294967295u},
                                            {"\"4294967296\"", std::nullopt, kRange},
                                            {"\"-1\"", std::nullopt, kNegative},
                                        });
}

// Values built in code are signed numbers whatever their sign; a non-negative one is read by the
// unsigned kinds like the same number parsed from a document.
TEST(JsonIntegerTest, UnsignedKindsReadSignedNonNegativeValues) {
  // One variable runs through the test, going from 7 to 0 to 20, so each successful read has to
  // write it.
  uint32_t u32 = 7;
  // Zero is the edge of the sign check: a signed 0 must pass although a signed -1 is refused
  // below.
  ASSERT_TRUE(ReadJsonUint32(Json(int64_t{0}), "f", u32).has_value());
  EXPECT_EQ(u32, 0u);
  ASSERT_TRUE(ReadJsonUint32(Json(20), "f", u32).has_value());
  EXPECT_EQ(u32, 20u);
  uint64_t u64 = 7;
  ASSERT_TRUE(ReadJsonUint64(Json(int64_t{5}), "f", u64).has_value());
  EXPECT_EQ(u64, 5u);
  // A negative value built in code is refused with the same text as a parsed one, and the 20 read
  // before must survive.
  auto st = ReadJsonUint32(Json(-1), "f", u32);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), std::string("proto: bad value for field \"f\": ") + kNegative);
  EXPECT_EQ(u32, 20u);
}

// The sign is allowed here, so -2147483649 is reported as out of range, not as negative. Cut to 32
// bits it would become 2147483647, a plausible value that hides the overflow.
TEST(JsonIntegerTest, Int32) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  ExpectReads<int32_t>(ReadJsonInt32, {
                                          {"2147483646", 2147483646},
                                          {"2147483647", 2147483647},
                                          {"2147483648", std::nullopt, kRange},
                                          {"-2147483647", kMin + 1},
                                          {"-2147483648", kMin},
                                          {"-2147483649", std::nullopt, kRange},
                                          {"2147483647.0", 2147483647},
                                          {"2147483648.0", std::nullopt, kRange},
                                          {"-2147483648.0", kMin},
                                          {"-2147483649.0", std::nullopt, kRange},
                                          {"\"2147483647\"", 2147483647},
                                          {"\"2147483648\"", std::nullopt, kRange},
                                          {"\"-2147483648\"", kMin},
                                          {"\"-2147483649\"", std::nullopt, kRange},
                                      });
}

// A fraction is refused, not rounded: -0.5 and 1e-300 would both become 0 if truncated. What
// counts is the value, not the spelling, so 1e3 is read as 1000. Strings are stricter, with "1.0"
// refused, and their refusal quotes the text, which leaves a trailing space after the colon for
// the empty string. A null succeeds and writes nothing.
TEST(JsonIntegerTest, FractionsAndNonNumbersAreNotIntegers) {
  ExpectReads<int64_t>(ReadJsonInt64, {
                                          {"1.5", std::nullopt, "not an integer"},
                                          {"-0.5", std::nullopt, "not an integer"},
                                          {"1e-300", std::nullopt, "not an integer"},
                                          {"\"1.0\"", std::nullopt, "not an integer: 1.0"},
                                          {"\"\"", std::nullopt, "not an integer: "},
                                          {"true", std::nullopt, "not an integer"},
                                          {"1e3", 1000},
                                          {"null", 7},
                                      });
}

}  // namespace
}  // namespace zelk::proto
