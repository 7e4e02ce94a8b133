/*
 * Checks the string literals that AppendJsonString writes, both byte for byte and by parsing them
 * back.
 */
#include "platform/core/json_string.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace zelk::core {
namespace {

TEST(JsonStringTest, WritesWhatJsonStringifyWrites) {
  // The explicit length keeps the NUL inside the text. Bytes below 0x20 are escaped, while 0x7f, <
  // and & pass unchanged.
  struct Case {
    std::string text;
    const char* literal;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xe6\x96\x87 <&>", "\"\xe6\x96\x87 <&>\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    // The leading "x" proves that the literal is appended and earlier content is kept.
    std::string out = "x";
    AppendJsonString(c.text, out);
    EXPECT_EQ(out, std::string("x") + c.literal);
    // Every literal reads back as the text it was written from.
    EXPECT_EQ(nlohmann::json::parse(out.substr(1)).get<std::string>(), c.text);
  }
}

}  // namespace
}  // namespace zelk::core
