// The ABCI query exchange: the request document, and each failure of an answer in the order
// the client checks them.
#include "cmd/zelk-miner/chain/abci_query_wire.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cmd/zelk-miner/chain/errors.h"
#include "platform/core/base64.h"
#include "platform/core/testing/hostile_texts.h"

namespace zelk::miner {
namespace {

// The bytes include one below 0x10 and some above 0x7f, so a dropped leading zero or a
// sign-extended byte would show in the hex.
TEST(AbciQueryRequestTest, DocumentCarriesPathHexDataAndId) {
  const core::Bytes data = {0x0a, 0x02, 0xab, 0xff};
  auto doc = nlohmann::json::parse(AbciQueryRequestJson(7, "/zelk.storage.Query/Params", data));
  EXPECT_EQ(doc["jsonrpc"], "2.0");
  EXPECT_EQ(doc["id"], 7);
  EXPECT_EQ(doc["method"], "abci_query");
  EXPECT_EQ(doc["params"]["path"], "/zelk.storage.Query/Params");
  EXPECT_EQ(doc["params"]["data"], "0a02abff");
  EXPECT_EQ(doc["params"]["prove"], false);
  // The count catches an extra parameter, which the checks by name above would miss.
  EXPECT_EQ(doc["params"].size(), 3u);
}

TEST(AbciQueryRequestTest, EmptyRequestGivesEmptyData) {
  auto doc = nlohmann::json::parse(AbciQueryRequestJson(1, "/p", {}));
  // Indexing a key that is not there gives null, which is not equal to "", so this also shows that
  // the member is written.
  EXPECT_EQ(doc["params"]["data"], "");
}

// The byte 0xff can't occur in UTF-8, and a strict nlohmann dump throws on it. The request carries
// U+FFFD in its place, the bytes ef bf bd.
TEST(AbciQueryRequestTest, InvalidUtf8PathIsReplacedNotRefused) {
  auto doc = nlohmann::json::parse(AbciQueryRequestJson(1, "/a\xff", {}));
  EXPECT_EQ(doc["params"]["path"], "/a\xef\xbf\xbd");
}

// Puts the response text into the envelope as it stands, so a case controls the exact literal,
// such as 1.0 against 1.
std::string Answer(std::string_view response) {
  return R"({"jsonrpc":"2.0","id":1,"result":{"response":)" + std::string(response) + "}}";
}

// Several bodies would also fail, or even succeed, at a later check, which pins the order: a 502
// with a body that is not JSON reports the status, and an error beside a good result reports the
// error. A case carries a reason only when the failure is the client's own; decoder failures have
// none.
TEST(AbciQueryAnswerTest, Failures) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;  // empty: a base64 failure, checked by its prefix
    std::optional<ChainQueryReason> reason;
  } cases[] = {
      {"status before body", 502, "not json", "rpc HTTP 502", ChainQueryReason::kRpcHttpStatus},
      {"200 only", 201, Answer(R"({"code":0})"), "rpc HTTP 201", ChainQueryReason::kRpcHttpStatus},
      {"not json", 200, "<html>", "decode rpc response: invalid JSON", std::nullopt},
      {"not an object", 200, "[1]", "decode rpc response: json: answer is not an object",
       std::nullopt},
      {"id of wrong kind", 200, R"({"id":"1","result":{}})",
       "decode rpc response: json: field \"id\" is not a 64-bit integer", std::nullopt},
      {"float code", 200, Answer(R"({"code":1.0})"),
       "decode rpc response: json: field \"code\" is not a 32-bit unsigned integer", std::nullopt},
      {"negative code", 200, Answer(R"({"code":-1})"),
       "decode rpc response: json: field \"code\" is not a 32-bit unsigned integer", std::nullopt},
      {"error wins over result", 200,
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"internal"},"result":{"response":{"code":0}}})",
       "rpc error -32603: internal", ChainQueryReason::kRpcError},
      {"error keys in other case", 200, R"({"ERROR":{"Code":5,"MESSAGE":"m"}})", "rpc error 5: m",
       ChainQueryReason::kRpcError},
      {"null error is absent", 200, R"({"error":null})", "rpc response has no result",
       ChainQueryReason::kNoResult},
      {"no result", 200, R"({"jsonrpc":"2.0","id":1})", "rpc response has no result",
       ChainQueryReason::kNoResult},
      {"null document", 200, "null", "rpc response has no result", ChainQueryReason::kNoResult},
      {"abci code", 200, Answer(R"({"code":18,"log":"key not found"})"),
       "abci_query failed (code 18): key not found", ChainQueryReason::kAbciQueryFailed},
      {"bad base64", 200, Answer(R"({"code":0,"value":"!!!!"})"), "", std::nullopt},
      {"unpadded base64", 200, Answer(R"({"code":0,"value":"YQ"})"), "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadAbciQueryAnswer(c.status, c.body);
    ASSERT_FALSE(got.has_value());
    // The wording below the prefix belongs to the base64 decoder, so only the prefix and the
    // presence of a wrapped cause are checked.
    if (c.want.empty()) {
      EXPECT_TRUE(got.error().Text().starts_with("decode query value: ")) << got.error().Text();
      EXPECT_NE(got.error().Cause(), nullptr);
    } else {
      EXPECT_EQ(got.error().Text(), c.want);
    }
    // The text alone would not prove the identity; callers that branch on a failure use Is().
    if (c.reason) {
      EXPECT_TRUE(got.error().Is(KindOf(*c.reason)));
    }
  }
}

// The node's words (a JSON-RPC error's message, a refused query's log) reach the error on one
// line and bounded.
TEST(AbciQueryAnswerTest, TheNodesWordsAreShownOnOneLineAndBounded) {
  // Each text makes the trip twice, as the message of a JSON-RPC error and as the log of a refused
  // query, and both must come out in the same shown form.
  for (const auto& h : core::testing::HostileTexts()) {
    if (!h.in_json) continue;
    SCOPED_TRACE(h.name);
    const nlohmann::json error = {{"jsonrpc", "2.0"},
                                  {"id", 1},
                                  {"error", {{"code", -32603}, {"message", h.text}}}};
    auto got = ReadAbciQueryAnswer(200, error.dump());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "rpc error -32603: " + h.shown);
    const nlohmann::json refused = {{"code", 18}, {"log", h.text}};
    got = ReadAbciQueryAnswer(200, Answer(refused.dump()));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "abci_query failed (code 18): " + h.shown);
  }
}

// The sample holds a zero byte and 0xff, so a value treated as a C string or as UTF-8 text would
// come back changed.
TEST(AbciQueryAnswerTest, Values) {
  const core::Bytes bytes = {0x0a, 0x03, 'a', 'b', 'c', 0x00, 0xff};
  // Seven bytes encode to twelve characters, so the cut after four in the line-break case falls
  // between two whole base64 groups. The doubled backslashes there make JSON escapes, which the
  // JSON reader turns into a real CR and LF before base64 decoding.
  const std::string b64 = core::Base64Encode(bytes);
  struct Case {
    const char* name;
    std::string body;
    core::Bytes want;
  } cases[] = {
      {"value", Answer(R"({"code":0,"value":")" + b64 + R"("})"), bytes},
      {"empty value", Answer(R"({"code":0,"value":""})"), {}},
      {"no value", Answer(R"({"code":0})"), {}},
      {"no response", R"({"result":{}})", {}},
      {"line breaks inside base64",
       Answer(R"({"code":0,"value":")" + b64.substr(0, 4) + "\\r\\n" + b64.substr(4) + R"("})"),
       bytes},
      {"unknown keys and other case",
       R"({"jsonrpc":"2.0","id":9,"extra":[1,2],"Result":{"Response":{"Code":0,"Value":")" +
           b64 + R"(","height":"12"}}})",
       bytes},
  };
  // An empty value, a missing value and a missing response are all successes with no bytes. A
  // missing code therefore reads as 0, which means success.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadAbciQueryAnswer(200, c.body);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(AbciQueryAnswerTest, BodyCutAtTheCapFailsToDecode) {
  // The value alone is as long as the cap, so the cut lands inside it and takes the closing quote
  // and braces away. The answer must fail as broken JSON rather than yield a shortened value.
  std::string body = Answer(R"({"code":0,"value":")" + std::string(kMaxAbciAnswerBytes, 'A') +
                            R"("})");
  body.resize(kMaxAbciAnswerBytes);
  auto got = ReadAbciQueryAnswer(200, body);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Text().starts_with("decode rpc response: ")) << got.error().Text();
}

}  // namespace
}  // namespace zelk::miner
