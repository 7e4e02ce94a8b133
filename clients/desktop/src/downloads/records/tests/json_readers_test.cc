/*
 * Fixes what the readers accept from JSON that may hold wrong types, duplicates or out-of-range
 * numbers. Each test parses a small literal and compares the reader's result; a bad single value
 * gives nullopt, while a bad list entry is dropped and the rest is kept.
 */
#include "clients/desktop/src/downloads/records/json_readers.h"

#include <gtest/gtest.h>

namespace zelk::desktop::downloads {
namespace {

using nlohmann::ordered_json;

// One input with the answer of both number readers; they differ where the value is a text.
struct NumberCase {
  const char* name;
  const char* value;  // JSON text of the member "n"
  std::optional<uint64_t> strict;
  std::optional<uint64_t> lenient;
};

TEST(JsonReadersTest, NumberReadersFollowTheirRules) {
  // 9007199254740991 is 2^53 - 1, the end of the range in which a double holds each integer
  // exactly. A number written with a fraction is refused above it, while a plain integer is read
  // up to UINT64_MAX.
  const NumberCase cases[] = {
      {"integer", "7", 7, 7},
      {"zero fraction", "1.0", 1, 1},
      {"fraction", "1.5", std::nullopt, std::nullopt},
      {"negative", "-1", std::nullopt, std::nullopt},
      {"largest safe", "9007199254740991.0", 9007199254740991ULL, 9007199254740991ULL},
      {"beyond safe as float", "9007199254740992.0", std::nullopt, std::nullopt},
      {"large integer", "18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"text", "\"1\"", std::nullopt, 1},
      {"text with plus and blanks", "\"  +42 \"", std::nullopt, 42},
      {"negative text", "\"-1\"", std::nullopt, std::nullopt},
      {"lone plus", "\"+\"", std::nullopt, std::nullopt},
      {"overflowing text", "\"18446744073709551616\"", std::nullopt, std::nullopt},
      {"boolean", "true", std::nullopt, std::nullopt},
      {"null", "null", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ordered_json object = ordered_json::parse(std::string("{\"n\":") + c.value + "}");
    EXPECT_EQ(U64FromJson(object, "n"), c.strict);
    EXPECT_EQ(U64FromJsonLenient(object, "n"), c.lenient);
  }
  EXPECT_EQ(U64FromJson(ordered_json::object(), "n"), std::nullopt);
  EXPECT_EQ(U64FromJsonLenient(ordered_json::object(), "n"), std::nullopt);
  // A value that is not an object has no members to read, so it gives nullopt as a missing member
  // does.
  EXPECT_EQ(U64FromJson(ordered_json::array(), "n"), std::nullopt);
}

TEST(JsonReadersTest, CompletedListDropsWhatIsNotAnIndexBelowTheBound) {
  const auto object = ordered_json::parse(R"({"completed":[3,3,1,"2",-1,99,1.0,2.5]})");
  // With a bound of 10, 99 is dropped. 1 and 1.0 are the same index, and the text "2" is not taken
  // as a number here.
  EXPECT_EQ(CompletedIndicesFromJson(object, 10), (std::set<uint64_t>{1, 3}));
  EXPECT_TRUE(CompletedIndicesFromJson(ordered_json::parse(R"({"completed":{}})"), 10).empty());
  EXPECT_TRUE(CompletedIndicesFromJson(ordered_json::parse("[1]"), 10).empty());
}

TEST(JsonReadersTest, StartTimeIsAnIntegerAndMayBeNegative) {
  EXPECT_EQ(StartedAtFromJson(ordered_json::parse(R"({"startedAt":-5})")), -5);
  EXPECT_EQ(StartedAtFromJson(ordered_json::parse(R"({"startedAt":1700000000000})")),
            1700000000000);
  // Stricter than U64FromJson, which reads 1.0 as 1.
  EXPECT_EQ(StartedAtFromJson(ordered_json::parse(R"({"startedAt":1.0})")), std::nullopt);
  EXPECT_EQ(StartedAtFromJson(ordered_json::parse(R"({"startedAt":"5"})")), std::nullopt);
  EXPECT_EQ(StartedAtFromJson(ordered_json::parse(R"({})")), std::nullopt);
}

TEST(JsonReadersTest, SourcesKeepTheTwoKnownLabelsOnce) {
  // Labels are compared with their case, so "Gateway" is dropped and not folded into "gateway".
  EXPECT_EQ(SourcesFromJson(ordered_json::parse(R"(["gateway","Gateway","retrieval","gateway",3])")),
            (std::vector<std::string>{"gateway", "retrieval"}));
  EXPECT_TRUE(SourcesFromJson(ordered_json::parse(R"("gateway")")).empty());
}

TEST(JsonReadersTest, EndpointsAreNormalisedAndKeptOnce) {
  // Duplicates are found after normalising: the two x.test entries differ by a slash and become
  // one.
  const auto list = ordered_json::parse(
      R"(["https://Node.Example:443/a?b","http://x.test:8080/","ftp://x.test",5,"http://x.test:8080"])");
  EXPECT_EQ(StringListFromJson(list),
            (std::vector<std::string>{"https://node.example", "http://x.test:8080"}));
}

}  // namespace
}  // namespace zelk::desktop::downloads
