// The miner's chain query client against the fake CometBFT RPC: every query answers its record
// from the state, absent records answer as the chain does, and injected faults reach the
// client as its error texts.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "cmd/zelk-miner/chain/chain_query_client.h"
#include "testing/fakenet/fake_net.h"
#include "testing/fakenet/in_process_client.h"

namespace zelk::fakenet {
namespace {

using miner::ChainQueryClient;

// The client talks straight to net_ in this process, so no port is opened. Each test gets its own
// state, request log and client, so counts start from zero.
class ChainRpcTest : public ::testing::Test {
 protected:
  // The base URL ends in a slash on purpose: the client has to join it with "/status" without
  // doubling the slash. The wait it is given returns success at once, so retries run back to back
  // instead of slowing the tests.
  ChainRpcTest()
      : client_(std::string(kInProcessChainRpcUrl) + "/", std::make_shared<InProcessClient>(net_),
                [](const http::CancelToken&, std::chrono::milliseconds) { return core::Status(); }) {}
  // Declared before client_, whose constructor takes it, because members are built in declaration
  // order and destroyed in reverse.
  FakeNet net_;
  ChainQueryClient client_;
  http::CancelToken cancel_;
};

TEST_F(ChainRpcTest, ChainIdFromNodeStatus) {
  net_.SetChainId("zelk-mainnet");
  auto id = client_.ChainId(cancel_);
  ASSERT_TRUE(id.has_value()) << id.error().Text();
  EXPECT_EQ(*id, "zelk-mainnet");
  auto seen = net_.Requests(Service::kChainRpc);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/status");
}

TEST_F(ChainRpcTest, StorageViewsAndAgentKeys) {
  net_.Edit([](FakeState& s) {
    storage::IntentView intent;
    intent.IntentId = "intent_01";
    intent.User = "cosmos1owner";
    // emplace_back returns the new element, so the assignment is filled in place before the intent
    // is copied into the state.
    intent.Assignments.emplace_back().MinerAddress = "cosmos1miner";
    s.chain.intents[intent.IntentId] = intent;
    storage::MinerView miner;
    miner.Status = "active";
    miner.MinerId = 7;
    s.chain.miners["cosmos1miner"] = miner;
    agentkey::v1::AgentKey key;
    key.Master = "cosmos1owner";
    key.Status = "active";
    s.chain.agent_keys["cosmos1agent"] = key;
    storage::MiningRewardsView rewards;
    // 10^21 is beyond an unsigned 64-bit integer (about 1.8 * 10^19), so the amount survives only
    // if it stays a big integer or decimal text all the way.
    rewards.Claimable = core::BigInt("1000000000000000000000");
    s.chain.rewards["cosmos1miner"] = rewards;
  });
  auto intent = client_.IntentForAuth(cancel_, "intent_01");
  ASSERT_TRUE(intent.has_value()) << intent.error().Text();
  EXPECT_EQ(intent->User, "cosmos1owner");
  ASSERT_EQ(intent->Assignments.size(), 1u);
  // A lookup of an absent intent fails with the client's own text, without an ABCI code.
  auto missing = client_.IntentForAuth(cancel_, "intent_02");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "intent intent_02 not found");

  auto miner = client_.QueryMiner(cancel_, "cosmos1miner");
  ASSERT_TRUE(miner.has_value());
  EXPECT_EQ(miner->Miner.MinerId, 7u);
  EXPECT_EQ(miner->Miner.Status, "active");

  auto key = client_.QueryAgentKey(cancel_, "cosmos1agent");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->Master, "cosmos1owner");
  // An absent agent key, in contrast, carries the chain's code 38 and message through to the
  // caller.
  auto unknown = client_.QueryAgentKey(cancel_, "cosmos1nobody");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Text(),
            "abci_query failed (code 38): agent key cosmos1nobody: not found");

  auto claimable = client_.MiningRewardsWei(cancel_, "cosmos1miner");
  ASSERT_TRUE(claimable.has_value());
  EXPECT_EQ(core::ToDecimal(*claimable), "1000000000000000000000");
  // A miner without a rewards record has a claimable amount of zero; it is not an error.
  auto none = client_.MiningRewardsWei(cancel_, "cosmos1else");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, 0);
}

TEST_F(ChainRpcTest, FrameworkQueries) {
  net_.Edit([](FakeState& s) {
    // Balances are keyed by address and denomination together, so the same address can hold one
    // coin and read as zero for another.
    s.chain.balances[{"cosmos1a", "aost"}] = core::BigInt("250000000000000000000");
    cosmos::auth::v1beta1::BaseAccount account;
    account.Address = "cosmos1a";
    account.AccountNumber = 11;
    account.Sequence = 4;
    s.chain.accounts["cosmos1a"] = account;
    // The state holds the price with 18 decimal places: 47619047620 * 10^18 here must come back
    // from the client as 47619047620.
    s.chain.fee_market.MinGasPrice = core::BigInt("47619047620000000000000000000");
  });
  auto balance = client_.BankBalanceWei(cancel_, "cosmos1a", "aost");
  ASSERT_TRUE(balance.has_value());
  EXPECT_EQ(core::ToDecimal(*balance), "250000000000000000000");
  auto other = client_.BankBalanceWei(cancel_, "cosmos1a", "uatom");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(*other, 0);
  auto price = client_.MinGasPriceWei(cancel_);
  ASSERT_TRUE(price.has_value()) << price.error().Text();
  EXPECT_EQ(*price, 47619047620u);

  auto account = client_.QueryAccount(cancel_, "cosmos1a");
  ASSERT_TRUE(account.has_value()) << account.error().Text();
  ASSERT_TRUE(account->Account.has_value());
  EXPECT_EQ(account->Account->TypeUrl, "/cosmos.auth.v1beta1.BaseAccount");
  // The account arrives packed with its type URL and still encoded, so the test checks the type
  // first and then decodes the bytes itself. The number and the sequence differ (11 and 4) to
  // expose a swap.
  cosmos::auth::v1beta1::BaseAccount inner;
  ASSERT_TRUE(proto::UnmarshalFresh(inner, account->Account->Value).has_value());
  EXPECT_EQ(inner.AccountNumber, 11u);
  EXPECT_EQ(inner.Sequence, 4u);
  // An unknown account is an error, unlike an unknown balance, which reads as zero.
  EXPECT_FALSE(client_.QueryAccount(cancel_, "cosmos1b").has_value());
}

TEST_F(ChainRpcTest, RepairTasksFilterAndPage) {
  net_.Edit([](FakeState& s) {
    for (int i = 0; i < 5; ++i) {
      storage::RepairTaskView t;
      t.TaskId = "repair_" + std::to_string(i);
      // Even numbers are open and odd ones claimed, so the open tasks are repair_0, repair_2 and
      // repair_4.
      t.Status = i % 2 == 0 ? "open" : "claimed";
      s.chain.repair_tasks.push_back(t);
    }
  });
  // The filter has to run before paging: of the three open tasks one is skipped and one returned,
  // which gives repair_2. Paging first would land on the claimed repair_1. repair_4 is still to
  // come, hence Truncated.
  auto page = client_.QueryRepairTasks(cancel_, "open", 1, 1);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->Tasks.size(), 1u);
  EXPECT_EQ(page->Tasks[0].TaskId, "repair_2");
  EXPECT_EQ(page->Returned, 1u);
  EXPECT_TRUE(page->Truncated);
  // repair_3 is claimed, so the predicate refuses every answer and the attempts run out. The error
  // reports the last status seen.
  auto task = client_.QueryRepairTaskWithRetry(
      cancel_, "repair_3", [](const auto& r) { return r.Task.Status == "open"; });
  ASSERT_TRUE(task.error.has_value());
  EXPECT_EQ(task.error->Text(), "3 attempts: task still \"claimed\" (assignee \"\")");
}

TEST_F(ChainRpcTest, FaultsReachTheClientAsItsErrors) {
  // A key is either an HTTP route, as "POST /", or the path of one query inside the RPC call. The
  // wanted text tells which layer failed: HTTP, JSON decoding, JSON-RPC or the query itself.
  struct Case {
    const char* name;
    std::string key;
    Fault fault;
    std::string want;
  } cases[] = {
      {"http status", "POST /", {.http_status = 502}, "rpc HTTP 502"},
      {"malformed", "POST /", {.malformed = true}, "decode rpc response: invalid JSON"},
      {"rpc error", "/zelk.storage.Query/MinerView",
       {.rpc_error = RpcErrorFault{-32603, "Internal error"}}, "rpc error -32603: Internal error"},
      {"abci failure", "/zelk.storage.Query/MinerView",
       {.abci_failure = AbciFailureFault{5, "insufficient funds"}},
       "abci_query failed (code 5): insufficient funds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These faults have no limit on their uses, so one left from the case before could answer in
    // place of the new one.
    net_.ClearFaults();
    net_.Inject(Service::kChainRpc, c.key, c.fault);
    auto got = client_.QueryMiner(cancel_, "cosmos1miner");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST_F(ChainRpcTest, IntentLookupOutlastsTwoFailures) {
  net_.Edit([](FakeState& s) { s.chain.intents["intent_01"].IntentId = "intent_01"; });
  // Two failures are served and the third attempt reaches the state, so three requests make one
  // successful lookup.
  net_.Inject(Service::kChainRpc, "/zelk.storage.Query/IntentView", {.http_status = 500, .times = 2});
  auto intent = client_.IntentForAuth(cancel_, "intent_01");
  ASSERT_TRUE(intent.has_value()) << intent.error().Text();
  EXPECT_EQ(net_.Requests(Service::kChainRpc).size(), 3u);
  auto ids = net_.Requests(Service::kChainRpc);
  // A retry takes a fresh JSON-RPC id instead of repeating the old one: the first attempt has 1
  // and the third has 3.
  EXPECT_EQ(nlohmann::json::parse(ids[0].body)["id"], 1);
  EXPECT_EQ(nlohmann::json::parse(ids[2].body)["id"], 3);
}

}  // namespace
}  // namespace zelk::fakenet
