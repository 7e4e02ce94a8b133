/*
 * Feeds literal JSON to the answer readers and compares the values and the exact error texts. The
 * cases run from the outer answer, through quantities, to transaction lookups and receipts, with
 * no HTTP client involved. Error texts are compared whole, so rewording a reader's message means
 * changing the tables here.
 */
#include "cmd/zelk-miner/evm/rpc_answers.h"

#include <gtest/gtest.h>

#include "platform/core/testing/hostile_texts.h"

namespace zelk::miner {
namespace {

using Json = nlohmann::ordered_json;

TEST(RpcAnswersTest, ResultAndError) {
  auto r = ReadRpcResult(R"({"jsonrpc":"2.0","id":1,"result":"0xf24a"})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, Json("0xf24a"));
  struct Case {
    const char* name;
    const char* body;
    const char* error;
  } cases[] = {
      {"error message", R"({"id":1,"error":{"code":-32000,"message":"nonce too low"}})",
       "nonce too low"},
      {"error without message", R"({"id":1,"error":{"code":-32601}})", "JSON-RPC error -32601"},
      {"neither", R"({"id":1})", "invalid JSON-RPC answer"},
      {"not an object", "[1]", "invalid JSON-RPC answer"},
      {"not JSON", "<html>", "invalid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadRpcResult(c.body);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.error);
  }
  // A null result is a successful read, unlike a missing one, because it is how a node says that a
  // hash is unknown.
  EXPECT_TRUE(ReadRpcResult(R"({"id":1,"result":null})")->is_null());
}

// The node's words reach the error on one line and bounded; words of which nothing is left
// give the code.
TEST(RpcAnswersTest, TheNodesMessageIsShownOnOneLineAndBounded) {
  for (const auto& h : core::testing::HostileTexts()) {
    if (!h.in_json) continue;
    SCOPED_TRACE(h.name);
    // Building the body with dump() escapes the text, so the reader gets back the same message
    // after parsing.
    const Json body = {{"id", 1}, {"error", {{"code", -32000}, {"message", h.text}}}};
    auto got = ReadRpcResult(body.dump());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), h.shown);
  }
  // The message holds only an escape character and a line break, so it is present as a string but
  // empty once cleaned.
  auto got = ReadRpcResult(R"({"id":1,"error":{"code":-32000,"message":"\u001b\r\n"}})");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Text(), "JSON-RPC error -32000");
}

TEST(RpcAnswersTest, Quantities) {
  EXPECT_EQ(ReadQuantity(Json("0x0")).value(), 0);
  EXPECT_EQ(ReadQuantity(Json("0x3b9aca07")).value(), 1000000007);
  // Sixteen digits are the longest input the 64-bit reader takes; the last case below has
  // seventeen and fails on length, with its own message.
  EXPECT_EQ(ReadQuantity64(Json("0xffffffffffffffff")).value(), UINT64_MAX);
  struct Case {
    const char* name;
    Json v;
    const char* error;
  } cases[] = {
      {"leading zero", "0x01", "invalid hex quantity \"0x01\""},
      {"no prefix", "10", "invalid hex quantity \"10\""},
      {"no digits", "0x", "invalid hex quantity \"0x\""},
      {"bad digit", "0xg", "invalid hex quantity \"0xg\""},
      {"number", 5, "invalid hex quantity \"5\""},
      {"beyond 64 bits", "0x10000000000000000", "hex quantity \"0x10000000000000000\" exceeds 64 bits"},
  };
  // All cases use the 64-bit reader; ReadQuantity shares the same parser and differs only in the
  // bit limit.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadQuantity64(c.v);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.error);
  }
}

TEST(RpcAnswersTest, LookupsAndReceipts) {
  EXPECT_TRUE(ReadTransactionLookup(Json(nullptr)).error().Is(kEvmNotFound));
  // A lookup is pending with a null block number and not pending once there is one; only a null
  // answer as a whole means not found.
  EXPECT_TRUE(ReadTransactionLookup(Json{{"blockNumber", nullptr}})->pending);
  EXPECT_FALSE(ReadTransactionLookup(Json{{"blockNumber", "0x5"}})->pending);
  EXPECT_TRUE(ReadReceipt(Json(nullptr)).error().Is(kEvmNotFound));
  EXPECT_EQ(ReadReceipt(Json{{"status", "0x1"}})->status, 1u);
  EXPECT_EQ(ReadReceipt(Json{{"status", "0x0"}})->status, 0u);
  // A status sent as a JSON number is refused even though its value would mean success, and the
  // quantity error is kept behind the receipt's prefix.
  EXPECT_EQ(ReadReceipt(Json{{"status", 1}}).error().Text(),
            "invalid receipt status: invalid hex quantity \"1\"");
}

}  // namespace
}  // namespace zelk::miner
