// The state file fills all three services' records, and a bad member is named in the error.
#include "testing/fakenet/state_file.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace zelk::fakenet {
namespace {

// Loads one document that sets members of all three services, then reads the result back through
// Edit. The lists of the chain section become maps keyed by an id taken from each record, so the
// lookups below also check that the right member was used as the key.
TEST(StateFileTest, FillsEveryService) {
  FakeNet net;
  auto st = LoadState(net, R"({
    "chain_id": "zelk-local-1",
    "gateway": {"params": {"min_miner_stake": "1"}, "relay_addrs": ["/ip4/1.1.1.1/tcp/1"],
                "miners": {"0xAB": {"status": "active"}}, "intents": {"intent_1": {"user": "u"}},
                "challenges": {"cosmos1m": [{"challenge_id": "c"}]}},
    "chain": {"height": 42, "intents": [{"intent_id": "intent_1", "user": "cosmos1u"}],
              "miners": [{"miner_address": "cosmos1m", "status": "active", "miner_id": 3}],
              "balances": [{"address": "cosmos1m", "denom": "aost", "amount": "77"}],
              "accounts": [{"address": "cosmos1m", "account_number": "5", "sequence": "9"}],
              "fee_market": {"min_gas_price": "1000000000000000000"},
              "receipts": {"intent_1": [{}]}},
    "evm": {"chain_id": 620, "gas_price": "5", "nonces": {"0xCD": 2}}
  })");
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  net.Edit([](FakeState& s) {
    // The single top-level chain_id lands in two places, the gateway's chain_id and the node's
    // network. The EVM chain id is a separate number with its own member, 620 here.
    EXPECT_EQ(s.gateway.chain_id, "zelk-local-1");
    EXPECT_EQ(s.chain.network, "zelk-local-1");
    EXPECT_EQ(s.gateway.params["min_miner_stake"], "1");
    EXPECT_EQ(s.gateway.relay_addrs.size(), 1u);
    // Hex address keys are stored in lower case: the document says "0xAB" and the record is found
    // under "0xab". The nonces below follow the same rule with "0xCD".
    EXPECT_EQ(s.gateway.miners.at("0xab")["status"], "active");
    EXPECT_EQ(s.gateway.intents.at("intent_1")["user"], "u");
    EXPECT_EQ(s.gateway.challenges.at("cosmos1m").size(), 1u);
    EXPECT_EQ(s.chain.height, 42);
    EXPECT_EQ(s.chain.intents.at("intent_1").User, "cosmos1u");
    EXPECT_EQ(s.chain.miners.at("cosmos1m").MinerId, 3u);
    // Balances are keyed by the pair of address and denom. The extra parentheses keep the macro
    // from splitting its argument at the comma inside the braces.
    EXPECT_EQ((s.chain.balances.at({"cosmos1m", "aost"})), 77);
    EXPECT_EQ(s.chain.accounts.at("cosmos1m").Sequence, 9u);
    // ASSERT_TRUE returns from the lambda only, which works because the lambda returns void.
    ASSERT_TRUE(s.chain.fee_market.MinGasPrice.has_value());
    EXPECT_EQ(s.chain.receipts.at("intent_1").size(), 1u);
    EXPECT_EQ(s.evm.chain_id, 620u);
    EXPECT_EQ(s.evm.gas_price, 5);
    EXPECT_EQ(s.evm.nonces.at("0xcd"), 2u);
  });
}

// Each document breaks one thing, and the error must give the path to it, down to the list index
// or map key, as in chain.miners[0] or evm.nonces.0x1.
TEST(StateFileTest, BadMembersAreNamed) {
  struct Case {
    const char* doc;
    // Only the start of the message is compared, so a case can stop at the path, as "state file:
    // chain.miners[0]: " does, and leave the wording of the detail open.
    const char* want_prefix;
  } cases[] = {
      {"[]", "state file: not a JSON object"},
      {"{", "state file: invalid JSON"},
      {R"({"chain_id": 5})", "state file: chain_id: not a text"},
      {R"({"chain": {"miners": [{"miner_id": "x"}]}})", "state file: chain.miners[0]: "},
      {R"({"chain": {"balances": [{"address": "a"}]}})",
       "state file: chain.balances[0]: needs texts address, denom and amount"},
      {R"({"evm": {"nonces": {"0x1": -1}}})", "state file: evm.nonces.0x1: not an unsigned integer"},
      {R"({"gateway": {"miners": []}})", "state file: gateway.miners: not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    // A new net for each case keeps anything a failed load may have filled in from reaching the
    // next one.
    FakeNet net;
    auto st = LoadState(net, c.doc);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Text().starts_with(c.want_prefix)) << st.error().Text();
  }
}

}  // namespace
}  // namespace zelk::fakenet
