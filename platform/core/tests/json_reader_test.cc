/*
 * Tests ReadJson and ReadSortedJson, which read a whole text into a value or fail with one of
 * three kinds: bad syntax, too deep or too large. Valid documents are compared with nlohmann's own
 * parser, and the limits are tried exactly at the edge and just past it. An optional JsonEvents
 * listener is told of structure and keys while the text is read, so it can see things that the
 * finished value no longer shows.
 */
#include "platform/core/json_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace zelk::core {
namespace {

// `levels` arrays inside one another around `inner`.
std::string Nested(size_t levels, std::string_view inner = "") {
  // Nested(2, "1") is "[[1]]". Levels inside `inner` come on top of `levels`.
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(JsonReaderTest, ReadsOrdinaryDocumentsAsTheStockParserDoes) {
  const char* docs[] = {
      R"({"b":1,"a":[true,false,null],"c":{"d":"x\u00e9","e":-2.5e3}})",
      R"([18446744073709551615,-9223372036854775808,0.1,"",{}])",
      " \n\"text\" ",
      "7",
      "null",
  };
  for (const char* doc : docs) {
    SCOPED_TRACE(doc);
    auto j = ReadJson(doc);
    ASSERT_TRUE(j.has_value()) << j.error().Text();
    EXPECT_EQ(*j, nlohmann::ordered_json::parse(doc));
    // Comparing the dumps is stricter than ==, which takes the integer 1 and the float 1.0 as
    // equal.
    EXPECT_EQ(j->dump(), nlohmann::ordered_json::parse(doc).dump());
  }
}

TEST(JsonReaderTest, KeepsKeyOrder) {
  auto j = ReadJson(R"({"z":1,"a":2,"m":3})");
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(j->dump(), R"({"z":1,"a":2,"m":3})");
}

TEST(JsonReaderTest, RefusesMalformedText) {
  // "1 2" and "[1]x" hold a complete value with more text after it, and "\"\xff\"" holds a byte
  // that is not valid UTF-8. All of them give the same text, without a position.
  for (const char* doc : {"", "{", "[1,]", "{\"a\" 1}", "1 2", "[1]x", "\"\xff\"", "nul"}) {
    SCOPED_TRACE(doc);
    auto j = ReadJson(doc);
    ASSERT_FALSE(j.has_value());
    EXPECT_TRUE(j.error().Is(kJsonSyntax));
    EXPECT_EQ(j.error().Text(), "invalid JSON");
  }
}

TEST(JsonReaderTest, NestingUpToTheLimitIsRead) {
  for (std::string_view inner : {"", "1", "{\"k\":[]}"}) {
    // The inner object and its array add two levels.
    const size_t outer = inner.starts_with("{") ? kMaxJsonDepth - 2 : kMaxJsonDepth;
    const std::string doc = Nested(outer, inner);
    SCOPED_TRACE(doc);
    auto j = ReadJson(doc);
    ASSERT_TRUE(j.has_value()) << j.error().Text();
    EXPECT_EQ(*j, nlohmann::ordered_json::parse(doc));
  }
}

TEST(JsonReaderTest, OneLevelBeyondTheLimitIsRefused) {
  struct Case {
    const char* name;
    std::string doc;
  } cases[] = {
      {"arrays", Nested(kMaxJsonDepth + 1)},
      {"objects",
       [] {
         std::string s;
         // The <= makes one object more than the limit allows; the second loop closes as many.
         for (size_t i = 0; i <= kMaxJsonDepth; ++i) s += "{\"k\":";
         s += "1";
         for (size_t i = 0; i <= kMaxJsonDepth; ++i) s += "}";
         return s;
       }()},
      {"inside a wide document", "[1,2,{\"a\":" + Nested(kMaxJsonDepth) + "}]"},
      // Refused before the end of the text is read: the document is not even closed.
      {"unterminated", std::string(kMaxJsonDepth + 1, '[')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto j = ReadJson(c.doc);
    ASSERT_FALSE(j.has_value());
    EXPECT_TRUE(j.error().Is(kJsonTooDeep));
    EXPECT_EQ(j.error().Text(), "JSON nested deeper than 64 levels");
  }
}

TEST(JsonReaderTest, HundredThousandLevelsFailWithoutCrashing) {
  // Without a limit, recursion over this many levels could use up the stack. The reader has to
  // give up at the limit, not after the whole text is built.
  auto j = ReadJson(Nested(100000));
  ASSERT_FALSE(j.has_value());
  EXPECT_TRUE(j.error().Is(kJsonTooDeep));
}

// Writes what the reader reports as one line: "{" "[" "}" and each key.
class EventLog : public JsonEvents {
 public:
  void OpenObject() override { log += "{"; }
  void OpenArray() override { log += "["; }
  // One call ends objects and arrays alike, so the log shows "}" for both.
  void Close() override { log += "}"; }
  void Key(std::string_view key) override { log += "<" + std::string(key) + ">"; }
  std::string log;
};

TEST(JsonReaderTest, ReportsStructureAndEveryKeyInOrder) {
  EventLog events;
  // A key named twice is reported twice, while the value keeps the last one.
  auto j = ReadJson(R"({"a":[1,{"b":2}],"a":{"c":[]}})", kDefaultMaxJsonBytes, &events);
  ASSERT_TRUE(j.has_value()) << j.error().Text();
  // Scalars are not reported, so [1,{"b":2}] leaves "[{<b>}}": the inner "}" closes the object,
  // the next one the array.
  EXPECT_EQ(events.log, "{<a>[{<b>}}<a>{<c>[}}}");
  EXPECT_EQ(j->dump(), R"({"a":{"c":[]}})");
  // Past the depth limit nothing deeper is reported.
  EventLog deep;
  EXPECT_FALSE(ReadJson(Nested(kMaxJsonDepth + 1), kDefaultMaxJsonBytes, &deep).has_value());
  // The array that passes the limit is refused before it is reported, and nothing is closed after
  // it. The log therefore holds exactly kMaxJsonDepth brackets, and a listener must not count on a
  // Close for each open.
  EXPECT_EQ(deep.log, std::string(kMaxJsonDepth, '['));
}

TEST(JsonReaderTest, TheSortedFormReadsAndRefusesAlike) {
  auto j = ReadSortedJson(R"({"z":1,"a":[2,{"m":3}]})");
  ASSERT_TRUE(j.has_value()) << j.error().Text();
  // Only object keys are sorted, at each level; the items of an array keep their order.
  EXPECT_EQ(j->dump(), R"({"a":[2,{"m":3}],"z":1})");
  EXPECT_TRUE(ReadSortedJson("[1,]").error().Is(kJsonSyntax));
  EXPECT_TRUE(ReadSortedJson(Nested(kMaxJsonDepth + 1)).error().Is(kJsonTooDeep));
  // The second argument is the size limit in bytes: "[1]" has 3 and only 2 are allowed.
  EXPECT_TRUE(ReadSortedJson("[1]", 2).error().Is(kJsonTooLarge));
}

TEST(JsonReaderTest, SizeLimit) {
  const std::string doc = R"({"a":"0123456789"})";
  // The limit is inclusive. The document has 18 bytes, so 18 passes and 17 is refused.
  ASSERT_TRUE(ReadJson(doc, doc.size()).has_value());
  auto over = ReadJson(doc, doc.size() - 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().Is(kJsonTooLarge));
  EXPECT_EQ(over.error().Text(), "JSON text of " + std::to_string(doc.size()) +
                                     " bytes is over the limit of " +
                                     std::to_string(doc.size() - 1) + " bytes");
  // The default limit: a document of exactly that size is read, one byte more is refused.
  const std::string big = "\"" + std::string(kDefaultMaxJsonBytes - 2, 'a') + "\"";
  // The two quotes take up the 2 bytes left out of the run of letters, which makes the text
  // exactly as long as the limit.
  EXPECT_TRUE(ReadJson(big).has_value());
  // A trailing space is valid JSON, so only the size can be the reason for the refusal.
  auto too_big = ReadJson(big + " ");
  ASSERT_FALSE(too_big.has_value());
  EXPECT_TRUE(too_big.error().Is(kJsonTooLarge));
}

}  // namespace
}  // namespace zelk::core
