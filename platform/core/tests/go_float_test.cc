/*
 * Pins two ways of printing a double, FormatFloatV and FormatFloatJSON, and the indented layout of
 * GoJsonIndent. The two number forms switch to an exponent at different sizes, so the same value
 * can give two texts: 10737418240 is 1.073741824e+10 in the first and stays plain in the second.
 */
#include "platform/core/go_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/core/go_json_indent.h"

namespace zelk::core {
namespace {

// Expected texts as Go 1.x prints them: fmt.Sprint(v) and json.Marshal(v).
TEST(GoFloat, PercentV) {
  struct Case {
    double v;
    const char* want;
  };
  // The rows stand on both sides of the switch: 123456 and 0.0001 stay plain, 1e6 and 0.00001 get
  // an exponent of at least two digits. 9007199254740993 is 2^53 + 1, which a double cannot hold,
  // so it prints as 2^53.
  const Case cases[] = {
      {4096, "4096"},
      {10737418240, "1.073741824e+10"},
      {123456, "123456"},
      {1234567, "1.234567e+06"},
      {1e6, "1e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {-2.5, "-2.5"},
      {0, "0"},
      {1e100, "1e+100"},
      {0.1, "0.1"},
      {9007199254740993.0, "9.007199254740992e+15"},
      {NAN, "NaN"},
      {INFINITY, "+Inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatFloatV(c.v), c.want);
  }
}

TEST(GoFloat, Json) {
  struct Case {
    double v;
    const char* want;
  };
  // Here 1e20 and 0.000001 are still plain, and a small exponent is not padded: 1e-7, not 1e-07.
  const Case cases[] = {
      {4096, "4096"},
      {10737418240, "10737418240"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {-1.5e-10, "-1.5e-10"},
      {0.5, "0.5"},
      {12345678901234567890.0, "12345678901234567000"},
      {0, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatFloatJSON(c.v), c.want);
  }
}

TEST(GoJsonIndent, LayoutLikeMarshalIndent) {
  // The ordered type keeps insertion order, so "b" is expected before "a".
  nlohmann::ordered_json v;
  v["b"] = nlohmann::ordered_json::array({1, 2.5, "x<y"});
  v["a"] = nlohmann::ordered_json::object();
  v["c"] = nlohmann::ordered_json::array();
  v["d"] = nullptr;
  v["e"] = {{"z", true}};
  // Empty containers stay on one line, and < is escaped inside strings.
  EXPECT_EQ(GoJsonIndent(v),
            "{\n"
            "  \"b\": [\n"
            "    1,\n"
            "    2.5,\n"
            "    \"x\\u003cy\"\n"
            "  ],\n"
            "  \"a\": {},\n"
            "  \"c\": [],\n"
            "  \"d\": null,\n"
            "  \"e\": {\n"
            "    \"z\": true\n"
            "  }\n"
            "}");
}

}  // namespace
}  // namespace zelk::core
