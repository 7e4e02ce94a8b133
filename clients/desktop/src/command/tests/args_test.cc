/*
 * Checks the readers that take a command's arguments out of its JSON: first the exact text of each
 * refusal, then the values let through. The refusal cases read the two arguments of copy_secret in
 * turn, a required text and an optional count, so one table covers both readers. The second test
 * goes on to lists, objects and raw JSON, and to null and absent keys.
 */
#include "clients/desktop/src/command/args.h"

#include <gtest/gtest.h>

namespace zelk::desktop {
namespace {

using nlohmann::json;

TEST(CommandArgsTest, RefusalsNameTheKeyTheCommandAndTheCause) {
  struct Case {
    const char* name;
    const char* args;
    std::string want;
  };
  const Case cases[] = {
      {"missing key", R"({"ttl_ms": 5})",
       "invalid args `text` for command `copy_secret`: command copy_secret missing required "
       "key text"},
      {"not an object", R"([1])",
       "invalid args `text` for command `copy_secret`: command copy_secret missing required "
       "key text"},
      {"null text", R"({"text": null})",
       "invalid args `text` for command `copy_secret`: invalid type: null, expected a string"},
      {"number text", R"({"text": 5})",
       "invalid args `text` for command `copy_secret`: invalid type: integer `5`, expected a "
       "string"},
      {"negative ttl", R"({"text": "s", "ttl_ms": -1})",
       "invalid args `ttl_ms` for command `copy_secret`: invalid value: integer `-1`, expected "
       "u64"},
      {"fractional ttl", R"({"text": "s", "ttl_ms": 1.5})",
       "invalid args `ttl_ms` for command `copy_secret`: invalid type: floating point `1.5`, "
       "expected u64"},
      {"text ttl", R"({"text": "s", "ttl_ms": "9"})",
       "invalid args `ttl_ms` for command `copy_secret`: invalid type: string \"9\", expected "
       "u64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json args = json::parse(c.args);
    auto text = ArgText(args, "copy_secret", "text");
    std::string got;
    // A case with a bad text ends here; the ttl cases carry a good text, so their refusal comes
    // from ttl_ms.
    if (!text) {
      got = text.error().Text();
    } else {
      auto ttl = ArgOptionalU64(args, "copy_secret", "ttl_ms");
      ASSERT_FALSE(ttl.has_value());
      got = ttl.error().Text();
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(CommandArgsTest, AcceptedValues) {
  json args = json::parse(
      R"({"a": "x", "n": 18446744073709551615, "z": null, "l": ["p", "q"], "o": {"k": 1}})");
  EXPECT_EQ(*ArgText(args, "c", "a"), "x");
  // The largest 64-bit value must come through exactly; a detour through a double would round it
  // up to 2^64.
  EXPECT_EQ(*ArgU64(args, "c", "n"), UINT64_MAX);
  // The outer result holds because null is accepted, and the optional inside it is empty; an
  // absent key gives the same.
  EXPECT_FALSE(ArgOptionalU64(args, "c", "z")->has_value());
  EXPECT_FALSE(ArgOptionalU64(args, "c", "absent")->has_value());
  EXPECT_FALSE(ArgOptionalText(args, "c", "z")->has_value());
  EXPECT_EQ(*ArgTextList(args, "c", "l"), (std::vector<std::string>{"p", "q"}));
  // ArgJson hands null on as a value, while the absent key below is refused.
  EXPECT_TRUE(ArgJson(args, "c", "z")->is_null());
  EXPECT_EQ((*ArgObject(args, "c", "o"))["k"], 1);
  EXPECT_EQ(ArgJson(args, "c", "absent").error().Text(),
            "invalid args `absent` for command `c`: command c missing required key absent");
  EXPECT_EQ(ArgTextList(json::parse(R"({"l": ["p", 1]})"), "c", "l").error().Text(),
            "invalid args `l` for command `c`: invalid type: integer `1`, expected a string");
  // 1e3 is a whole number, but the JSON reader keeps exponent notation as floating point, so it is
  // refused and shown as 1000.0.
  EXPECT_EQ(ArgU64(json::parse(R"({"n": 1e3})"), "c", "n").error().Text(),
            "invalid args `n` for command `c`: invalid type: floating point `1000.0`, expected "
            "u64");
}

}  // namespace
}  // namespace zelk::desktop
