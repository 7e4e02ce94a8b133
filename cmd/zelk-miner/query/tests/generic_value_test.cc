/*
 * Checks the text printed for decoded JSON values by reading each literal with ReadGenericValue
 * and comparing what GenericValueText makes of it.
 */
#include "cmd/zelk-miner/query/generic_value.h"

#include <gtest/gtest.h>

namespace zelk::miner {
namespace {

// Expected texts as Go's fmt.Sprint prints the values encoding/json decodes into any.
TEST(GenericValue, TextOfEachKind) {
  struct Case {
    const char* json;
    const char* text;
  };
  // Numbers pass through a double: 9007199254740993 is 2^53 + 1, which a double cannot hold, so it
  // comes out ending in 992. A repeated object key keeps its last value.
  const Case cases[] = {
      {R"("active")", "active"},
      {"true", "true"},
      {"null", "<nil>"},
      {"4096", "4096"},
      {"10737418240", "1.073741824e+10"},
      {"9007199254740993", "9.007199254740992e+15"},
      {"0.5", "0.5"},
      {R"(["x",true,null,1])", "[x true <nil> 1]"},
      {R"({"b":1,"a":["x"]})", "map[a:[x] b:1]"},
      {R"({"a":1,"a":2})", "map[a:2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = ReadGenericValue(c.json);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(GenericValueText(*v), c.text);
  }
  EXPECT_FALSE(ReadGenericValue("{").has_value());
}

}  // namespace
}  // namespace zelk::miner
