// The chain id of a node's status answer.
#include "cmd/zelk-miner/chain/node_status.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk::miner {
namespace {

TEST(NodeStatusTest, Answers) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want_network;
    std::string want_error;
  } cases[] = {
      {"network", 200,
       R"({"jsonrpc":"2.0","id":-1,"result":{"node_info":{"network":"zelk-testnet-v2","version":"0.38"},"sync_info":{}}})",
       "zelk-testnet-v2", ""},
      {"keys in other case", 200, R"({"Result":{"Node_Info":{"NETWORK":"n"}}})", "n", ""},
      {"status first", 503, "{}", "", "node status: HTTP 503"},
      {"not json", 200, "nope", "", "decode node status: invalid JSON"},
      {"network of wrong kind", 200, R"({"result":{"node_info":{"network":5}}})", "",
       "decode node status: json: field \"network\" is not a text"},
      {"empty network", 200, R"({"result":{"node_info":{"network":""}}})", "",
       "node status carries no network id"},
      {"no node info", 200, R"({"result":{}})", "", "node status carries no network id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadNodeStatusNetwork(c.status, c.body);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.want_network);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want_error);
    }
  }
}

}  // namespace
}  // namespace zelk::miner
