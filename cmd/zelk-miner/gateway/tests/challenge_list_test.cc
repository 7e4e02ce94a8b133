// The gateway's challenge list in the protobuf JSON form and its ids.
#include "cmd/zelk-miner/gateway/challenge_list.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/core/json_reader.h"

namespace zelk::storage {
namespace {

// Collects log messages for comparison. The function from Fn() holds a pointer to this object, so
// the Capture must outlive it, and each message is copied because the view may not last beyond the
// call.
struct Capture {
  std::vector<std::string> lines;
  core::LogFn Fn() {
    return [this](std::string_view m) { lines.emplace_back(m); };
  }
};

// Mixes lowerCamel and schema names within one challenge, and gives the nonce once as the text
// "42" and once as a number; both must read as 42. The empty log at the end shows that the key
// filter recognised both spellings.
TEST(ChallengeListTest, ReadsBothKeyForms) {
  Capture log;
  auto list = ReadChallengeList(
      R"({"challenges":[{"challengeId":"aa","nonce":"42","leaf_indices":[3,4],"reward":"5",
          "expired":true,"deadline_unix":7},{"nonce":42,"proofType":"x"}]})",
      log.Fn());
  ASSERT_TRUE(list.has_value()) << list.error().Text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ChallengeId, "aa");
  EXPECT_EQ((*list)[0].Nonce, 42u);
  EXPECT_EQ((*list)[0].LeafIndices, (std::vector<int32_t>{3, 4}));
  EXPECT_EQ((*list)[0].Reward, core::BigInt(5));
  EXPECT_TRUE((*list)[0].Expired);
  EXPECT_EQ((*list)[0].DeadlineUnix, 7);
  EXPECT_EQ((*list)[1].Nonce, 42u);
  EXPECT_EQ((*list)[1].ProofType, "x");
  EXPECT_TRUE(log.lines.empty());
}

// A missing key, an empty array and a null all mean no challenges, which is a success and not an
// error.
TEST(ChallengeListTest, NoChallenges) {
  for (const char* body : {"{}", R"({"challenges":[]})", R"({"challenges":null})"}) {
    SCOPED_TRACE(body);
    auto list = ReadChallengeList(body, [](std::string_view) {});
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(list->empty());
  }
}

// The two bodies differ only in key order, so a reader that simply let the last or the first key
// win would fail one of them.
TEST(ChallengeListTest, CamelCaseWinsOverSchemaName) {
  for (const char* body : {R"({"challenges":[{"challenge_id":"a","challengeId":"b"}]})",
                           R"({"challenges":[{"challengeId":"b","challenge_id":"a"}]})"}) {
    SCOPED_TRACE(body);
    auto list = ReadChallengeList(body, [](std::string_view) {});
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].ChallengeId, "b");
  }
}

// Covers a stray key at both levels. The challenge with the extra key is kept, and so is the one
// after it.
TEST(ChallengeListTest, UnknownKeyIsLoggedNotFatal) {
  Capture log;
  auto list = ReadChallengeList(
      R"({"challenges":[{"challengeId":"a","surprise":1},{"challengeId":"b"}],"next":"x"})",
      log.Fn());
  ASSERT_TRUE(list.has_value()) << list.error().Text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].ChallengeId, "a");
  EXPECT_EQ((*list)[1].ChallengeId, "b");
  // The order is fixed by the walk: the challenges are read, and "surprise" logged, before the
  // top-level "next" is reached.
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"challenge list: ignoring unknown key \"surprise\"",
                                      "challenge list: ignoring unknown key \"next\""}));
}

// Takes one failure from each stage in turn: parsing, the top-level type, the list type, the
// element type, and the codec's reading of a field.
TEST(ChallengeListTest, Failures) {
  struct Case {
    const char* name;
    const char* body;
  } cases[] = {
      {"not JSON", "{"},
      {"not an object", "[]"},
      {"challenges not an array", R"({"challenges":3})"},
      {"element not an object", R"({"challenges":[3]})"},
      {"nonce not a number", R"({"challenges":[{"nonce":"x"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ReadChallengeList(c.body, [](std::string_view) {}).has_value());
  }
}

// A list whose first challenge's leafIndices nests `levels` arrays.
std::string DeepLeafIndices(size_t levels) {
  return R"({"challenges":[{"leafIndices":)" + std::string(levels, '[') + std::string(levels, ']') +
         "}]}";
}

// The document, the list and the challenge are three containers around the nested arrays. With the
// limit of 64, 62 levels make a depth of 65 and are refused, while 61 make exactly 64 and pass the
// parser.
TEST(ChallengeListTest, DeepNestingIsAnErrorNotACrash) {
  // One level beyond the limit, and about 200 KB of text: refused before any nested value is
  // built.
  for (size_t levels : {core::kMaxJsonDepth - 2, size_t{100000}}) {
    SCOPED_TRACE(levels);
    auto list = ReadChallengeList(DeepLeafIndices(levels), [](std::string_view) {});
    ASSERT_FALSE(list.has_value());
    // Matches through the "challenge list" wrapping, so callers can test for the cause without
    // comparing texts.
    EXPECT_TRUE(list.error().Is(core::kJsonTooDeep));
    EXPECT_EQ(list.error().Text(), "challenge list: JSON nested deeper than 64 levels");
  }
  // At the limit the text is read and the codec refuses the nested array as an index.
  auto at_limit =
      ReadChallengeList(DeepLeafIndices(core::kMaxJsonDepth - 3), [](std::string_view) {});
  ASSERT_FALSE(at_limit.has_value());
  EXPECT_FALSE(at_limit.error().Is(core::kJsonTooDeep));
}

TEST(ChallengeListTest, MalformedAndOversizedTextKeepTheReadersIdentity) {
  auto bad = ReadChallengeList("{", [](std::string_view) {});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "challenge list: invalid JSON");
  EXPECT_TRUE(bad.error().Is(core::kJsonSyntax));
  // The id alone is as long as the size limit, so the JSON around it is what takes the body over.
  const std::string big = R"({"challenges":[{"challengeId":")" +
                          std::string(core::kDefaultMaxJsonBytes, 'a') + R"("}]})";
  auto over = ReadChallengeList(big, [](std::string_view) {});
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(over.error().Is(core::kJsonTooLarge));
}

// Pins the codec behaviour that both list readers rest on: the lenient one filters keys because of
// it, and the strict one relies on it to refuse them.
TEST(ChallengeListTest, GeneratedReaderStillRefusesUnknownKeys) {
  ChallengeView view;
  auto st = view.FromJson(proto::Json::parse(R"({"surprise":1})"));
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Text().find("surprise"), std::string::npos);
}

// Runs the same bodies through both readers and compares the whole lists, so the two cannot drift
// apart on input without unknown keys.
TEST(ChallengeListStrictTest, ReadsWhatTheLenientReaderReads) {
  const char* bodies[] = {
      R"({"challenges":[{"challengeId":"aa","nonce":"42","leaf_indices":[3,4],"reward":"5",
          "expired":true,"deadline_unix":7},{"nonce":42,"proofType":"x"}]})",
      R"({"challenges":[{"challenge_id":"a","challengeId":"b"}]})",
      "{}",
      R"({"challenges":[]})",
      R"({"challenges":null})",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    auto strict = ReadChallengeListStrict(body);
    // Must come before the comparison, which dereferences the result.
    ASSERT_TRUE(strict.has_value()) << strict.error().Text();
    auto lenient = ReadChallengeList(body, [](std::string_view) {});
    ASSERT_TRUE(lenient.has_value());
    EXPECT_EQ(*strict, *lenient);
  }
}

// The first case puts a good challenge ahead of the bad one to show that it is not returned on its
// own. The expected texts have no "challenge list:" prefix because the strict reader passes the
// codec's errors on unwrapped.
TEST(ChallengeListStrictTest, AnUnknownKeyRefusesTheWholeAnswer) {
  struct Case {
    const char* name;
    const char* body;
    const char* error;
  } cases[] = {
      {"inside a challenge", R"({"challenges":[{"challengeId":"a"},{"surprise":1}]})",
       "proto: unknown field \"surprise\" in zelk.storage.ChallengeView"},
      {"at the top level", R"({"challenges":[{"challengeId":"a"}],"next":"x"})",
       "proto: unknown field \"next\" in zelk.storage.QueryChallengesResponse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = ReadChallengeListStrict(c.body);
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error().Text(), c.error);
  }
}

// All four bodies are valid JSON, so the parser accepts them and the refusal comes from the object
// check. "null" matters most, since the codec by itself would take it for an empty message.
TEST(ChallengeListStrictTest, AnAnswerThatIsNoObjectIsRefusedByBothReaders) {
  for (const char* body : {"null", "[]", "42", "\"challenges\""}) {
    SCOPED_TRACE(body);
    auto strict = ReadChallengeListStrict(body);
    auto lenient = ReadChallengeList(body, [](std::string_view) {});
    ASSERT_FALSE(strict.has_value());
    ASSERT_FALSE(lenient.has_value());
    // Equal texts keep the message the same whichever reader a caller uses.
    EXPECT_EQ(strict.error().Text(), lenient.error().Text());
  }
}

TEST(ChallengeListStrictTest, TextErrorsKeepTheReadersIdentity) {
  auto bad = ReadChallengeListStrict("{");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "challenge list: invalid JSON");
  EXPECT_TRUE(bad.error().Is(core::kJsonSyntax));
  // The depth error must come from the parser here as well, before the codec sees the document.
  auto deep = ReadChallengeListStrict(DeepLeafIndices(100000));
  ASSERT_FALSE(deep.has_value());
  EXPECT_TRUE(deep.error().Is(core::kJsonTooDeep));
  // A body cut short (as at the gateway client's size limit) does not read.
  auto cut = ReadChallengeListStrict(R"({"challenges":[{"challengeId":"a"},{"chall)");
  ASSERT_FALSE(cut.has_value());
  // The first challenge is complete in the cut text, yet it is not returned: a truncated body
  // fails as a syntax error.
  EXPECT_TRUE(cut.error().Is(core::kJsonSyntax));
}

// Combines blanks, prefix, "0x" and letter case. The last case allows a prefix that the text does
// not have, which shows that it is optional.
TEST(ChallengeIdTest, BareAndPrefixedForms) {
  const std::string hex(64, 'A');
  const std::string lower(64, 'a');
  struct Case {
    std::string text;
    std::string prefix;
  } cases[] = {
      {hex, ""},
      {"0x" + lower, ""},
      {"  " + lower + "\t", ""},
      {"intent_" + lower, "intent_"},
      {"intent_0x" + hex, "intent_"},
      {lower, "intent_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto id = ReadChallengeId(c.text, c.prefix);
    ASSERT_TRUE(id.has_value()) << id.error().Text();
    // HexEncode writes lower case, so ids given in upper case are compared with `lower` too.
    EXPECT_EQ(core::HexEncode(*id), lower);
  }
}

TEST(ChallengeIdTest, Errors) {
  auto short_id = ReadChallengeId("abc");
  ASSERT_FALSE(short_id.has_value());
  EXPECT_EQ(short_id.error().Text(), "id must be 64 hex characters, got \"abc\"");
  // Without the prefix being allowed, "intent_" is not hex.
  auto prefixed = ReadChallengeId("intent_" + std::string(64, 'a'));
  // The text is 7 + 64 = 71 characters long, so the length check refuses it before any hex
  // decoding.
  ASSERT_FALSE(prefixed.has_value());
  EXPECT_EQ(prefixed.error().Text().rfind("id must be 64 hex characters, got ", 0), 0u);
  auto not_hex = ReadChallengeId(std::string(64, 'g'));
  ASSERT_FALSE(not_hex.has_value());
  // 64 characters pass the length check, so this error comes from the hex decoder. rfind with
  // position 0 tests for a prefix.
  EXPECT_EQ(not_hex.error().Text().rfind("id is not hex: ", 0), 0u);
  // The hex reader's error stays the cause behind the context.
  ASSERT_NE(not_hex.error().Cause(), nullptr);
  EXPECT_EQ(not_hex.error().Text(), "id is not hex: " + not_hex.error().Cause()->Text());
}

}  // namespace
}  // namespace zelk::storage
