/*
 * Checks GoJson on values where key order, escaping and broken UTF-8 decide the exact bytes.
 */
#include "platform/core/go_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace zelk::core {
namespace {

// Expected texts as Go's json.Marshal writes the same values.
TEST(GoJsonTest, WritesAsGoEncodingJson) {
  // nlohmann::json sorts keys by byte, so "Beta" comes before "alpha" (0x42 against 0x61). A bad
  // byte such as 0xff turns into U+FFFD, written as its three raw bytes, whereas U+2028 and U+2029
  // are written as escapes.
  struct Case {
    std::string name;
    nlohmann::json value;
    std::string want;
  } cases[] = {
      {"sorted keys", {{"zeta", 1}, {"alpha", "a"}, {"Beta", true}},
       R"({"Beta":true,"alpha":"a","zeta":1})"},
      {"html characters", {{"k", "<a href=\"x\">&</a>"}},
       R"({"k":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e"})"},
      {"line separators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      {"invalid utf-8", std::string("a\xff" "b"), "\"a\xEF\xBF\xBD" "b\""},
      {"null list", {{"list", nullptr}, {"n", 18446744073709551615ull}},
       R"({"list":null,"n":18446744073709551615})"},
      {"control characters", "a\nb\x01", R"("a\nb\u0001")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GoJson(c.value), c.want);
  }
}

}  // namespace
}  // namespace zelk::core
