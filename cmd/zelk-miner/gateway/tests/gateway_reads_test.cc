/*
 * Tests the gateway reads against a fake client that answers from a table of exact URLs, with no
 * network involved. A test stores an answer or a failure for a URL, calls a fetcher and checks the
 * value or the full error text. Because a URL without an entry gets a 404, a wrongly joined path
 * shows up as a failed read. ChainIDFromStatus is also tested directly on body texts.
 */
#include "cmd/zelk-miner/gateway/gateway_reads.h"

#include <gtest/gtest.h>

#include <string>

#include "cmd/zelk-miner/gateway/tests/fake_http_client.h"
#include "platform/core/testing/hostile_texts.h"

namespace zelk::miner {
namespace {

TEST(GatewayReadsTest, ChainIDFromStatus) {
  struct Case {
    std::string name, body, want;  // want "" = the error text in want_error
    std::string want_error;
  } cases[] = {
      {"plain", R"({"chain_id":"zelk-testnet-v2"})", "zelk-testnet-v2", ""},
      {"camel case fallback", R"({"chain_id":"","chainId":"zelk-mainnet"})", "zelk-mainnet", ""},
      {"camel case only", R"({"chainId":"c2"})", "c2", ""},
      // A text scan for the first "chain_id" would take the text inside another value, or
      // the key of a nested record, instead of the top-level key.
      {"key text inside another value",
       R"({"note":"set \"chain_id\": \"evil-net\" to switch","chain_id":"zelk-testnet-v2"})",
       "zelk-testnet-v2", ""},
      {"nested record before the top-level key",
       R"({"upstream":{"chain_id":"other-net"},"chain_id":"zelk-mainnet"})", "zelk-mainnet", ""},
      {"only nested", R"({"node":{"chain_id":"x"}})", "", "chain id not found in /status"},
      {"number value", R"({"chain_id":7})", "", "chain id not found in /status"},
      {"neither key", R"({"status":"ok"})", "", "chain id not found in /status"},
      {"not json", "chain_id: x", "", "decode /status: invalid JSON"},
  };
  // An empty `want_error` marks a case that must succeed, so a row sets either `want` or
  // `want_error`.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ChainIDFromStatus(c.body);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want_error);
    }
  }
}

// Follows both fetchers through success, a bad status, a bad body and a transport failure, and
// checks which errors gain context on the way.
TEST(GatewayReadsTest, HttpGetJudgesTheStatus) {
  testing::FakeHttpClient client;
  http::CancelToken cancel;
  client.Answer("http://gw/status", 200, R"({"chain_id":"c1"})");
  client.Answer("http://gw/params", 503, "  upstream down \n");
  auto id = FetchChainID(client, cancel, "http://gw//");
  ASSERT_TRUE(id.has_value()) << id.error().Text();
  EXPECT_EQ(*id, "c1");
  auto params = FetchMiningParams(client, cancel, "http://gw/");
  ASSERT_FALSE(params.has_value());
  EXPECT_EQ(params.error().Text(), "GET http://gw/params: HTTP 503: upstream down");
  client.Answer("http://gw/params", 200, R"({"min_miner_capacity_bytes":"9"})");
  params = FetchMiningParams(client, cancel, "http://gw");
  ASSERT_FALSE(params.has_value());
  // Only the start is compared, which leaves the rest of the decoder's wording free to change.
  EXPECT_EQ(params.error().Text().rfind("decode params: json: cannot unmarshal string", 0), 0u);
  // The fake looks at failures before answers, so this overrides the 200 stored for the same URL
  // above.
  client.FailWith("http://gw/status", core::Error::New("Get \"http://gw/status\": EOF"));
  id = FetchChainID(client, cancel, "http://gw");
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().Text(), "Get \"http://gw/status\": EOF");
}

// Each sample text pairs a raw body with the form expected in the error, and storing a new answer
// replaces the previous one for that URL.
TEST(GatewayReadsTest, HttpGetShowsARefusalsBodyOnOneLineAndBounded) {
  testing::FakeHttpClient client;
  http::CancelToken cancel;
  for (const auto& c : core::testing::HostileTexts()) {
    SCOPED_TRACE(c.name);
    client.Answer("http://gw/params", 502, c.text);
    auto got = HttpGet(client, cancel, "http://gw/params");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "GET http://gw/params: HTTP 502: " + c.shown);
  }
}

TEST(GatewayReadsTest, RelayAddrs) {
  testing::FakeHttpClient client;
  http::CancelToken cancel;
  // Nothing is stored yet, so the fake replies 404 and the list comes back empty.
  EXPECT_TRUE(FetchRelayAddrs(client, cancel, "http://gw").empty());
  client.Answer("http://gw/p2p/relay", 200, R"({"relay_addrs":["/ip4/1.2.3.4/tcp/1","/dns4/r/tcp/2"]})");
  EXPECT_EQ(FetchRelayAddrs(client, cancel, "http://gw"),
            (std::vector<std::string>{"/ip4/1.2.3.4/tcp/1", "/dns4/r/tcp/2"}));
  client.Answer("http://gw/p2p/relay", 200, R"({"relay_addrs":"x"})");
  EXPECT_TRUE(FetchRelayAddrs(client, cancel, "http://gw").empty());
  // The valid "a" ahead of the number must not survive: a partly readable list counts as none.
  client.Answer("http://gw/p2p/relay", 200, R"({"relay_addrs":["a",1]})");
  EXPECT_TRUE(FetchRelayAddrs(client, cancel, "http://gw").empty());
}

}  // namespace
}  // namespace zelk::miner
