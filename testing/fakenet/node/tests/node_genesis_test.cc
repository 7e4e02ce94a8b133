// The node's genesis file: accounts, time, chain id and module states over the defaults.
#include "testing/fakenet/node/node_genesis.h"

#include <gtest/gtest.h>

#include "testing/fakenet/node/chain_node.h"
#include "testing/fakenet/node/testing/node_test_chain.h"

namespace zelk::fakenet {
namespace {

// Turns genesis JSON into a NodeGenesis with ParseNodeGenesis and hands it to ChainNode::Start,
// checking that the values survive both steps. The first test follows one text to a running node's
// chain id, block time, account and bank balance. The second covers refusals: the parser rejects
// values of the wrong shape and names their path, while an unknown module name passes the parser
// and is refused by the start.
TEST(NodeGenesisTest, ReadsAccountsTimeChainIdAndModuleStates) {
  const auto alice = nodetest::Alice();
  const std::string text = R"({"chain_id": "zelk-local-1", "genesis_time": 1700000000,
    "accounts": [{"address": ")" + alice.bech32 + R"(", "coins": [{"denom": "wei", "amount": "500"}]},
                 {"address": "0x00000000000000000000000000000000000000aa"}],
    "app_state": {"agentkey": {}}})";
  auto g = ParseNodeGenesis(text);
  ASSERT_TRUE(g.has_value()) << g.error().Text();
  EXPECT_EQ(g->chain_id, "zelk-local-1");
  EXPECT_EQ(g->genesis_time_unix, 1700000000);
  ASSERT_EQ(g->accounts.size(), 2u);
  EXPECT_EQ(g->accounts[0].address, alice.address);
  EXPECT_EQ(g->accounts[0].coins.AmountOf("wei"), chain::Int(500));
  // The hex form of an address is taken as well as the bech32 one above; index 19 is the last of
  // its 20 bytes.
  EXPECT_EQ(g->accounts[1].address[19], 0xaa);
  EXPECT_TRUE(g->accounts[1].coins.Empty());

  auto node = ChainNode::Start(*g);
  ASSERT_TRUE(node.has_value()) << node.error().Text();
  EXPECT_EQ((*node)->ChainId(), "zelk-local-1");
  EXPECT_EQ((*node)->BlockTime(), 1700000000);
  auto account = (*node)->Account(alice.address);
  ASSERT_TRUE(account.has_value());
  EXPECT_EQ(account->sequence, 0u);
  // Read from the bank's state, so this fails if the start takes the genesis coins without
  // crediting them.
  EXPECT_EQ((*node)->WithState([&](app::ZelkApp& app, chain::Context& ctx) {
    return app.Bank().GetBalance(ctx, alice.address, "wei")->amount;
  }), chain::Int(500));
}

TEST(NodeGenesisTest, RefusalsNameThePlace) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"not an object", "[]", "node genesis: not a JSON object"},
      {"unknown key", R"({"validators": []})", "node genesis: unknown key \"validators\""},
      {"time of text", R"({"genesis_time": "today"})",
       "node genesis: genesis_time: not a positive number of Unix seconds"},
      {"account without address", R"({"accounts": [{}]})",
       "node genesis: accounts[0]: want an object with an address"},
      {"amount that is no integer",
       R"({"accounts": [{"address": "0x00000000000000000000000000000000000000aa",
           "coins": [{"denom": "wei", "amount": "1.5"}]}]})",
       ""},
      {"app state not an object", R"({"app_state": []})", "node genesis: app_state: not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = ParseNodeGenesis(c.text);
    ASSERT_FALSE(g.has_value());
    // An empty error marks the case whose message ends in wording the table does not fix, so just
    // the path in front of it is compared.
    if (!c.error.empty()) {
      EXPECT_EQ(g.error().Text(), c.error);
    } else {
      EXPECT_TRUE(g.error().Text().starts_with("node genesis: accounts[0].coins[0].amount: "))
          << g.error().Text();
    }
  }
  // A module state the application refuses stops the start.
  auto g = ParseNodeGenesis(R"({"app_state": {"nosuchmodule": {}}})");
  // Parsing has to succeed here, or the test would not show that the refusal comes from the start.
  ASSERT_TRUE(g.has_value());
  auto node = ChainNode::Start(*g);
  ASSERT_FALSE(node.has_value());
  EXPECT_NE(node.error().Text().find("nosuchmodule"), std::string::npos) << node.error().Text();
}

}  // namespace
}  // namespace zelk::fakenet
