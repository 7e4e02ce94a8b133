#include "cmd/zelk-miner/core/chain_lookups.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cmd/zelk-miner/intake/tests/fake_chain_lookups.h"

namespace zelk::miner {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

storage::IntentView View(const std::string& id) {
  storage::IntentView v;
  v.IntentId = id;
  return v;
}

class IntentReuseTest : public ::testing::Test {
 protected:
  IntentReuseTest() {
    auto fake = std::make_unique<testing::FakeChainLookups>();
    inner = fake.get();
    lookups = NewIntentReuseLookups(std::move(fake), [this] { return now; });
  }
  std::string Read(const std::string& id) {
    auto got = lookups->IntentForAuth(cancel, id);
    return got ? got->IntentId : "error: " + got.error().Text();
  }

  http::CancelToken cancel;
  steady_clock::time_point now{};
  testing::FakeChainLookups* inner = nullptr;
  std::unique_ptr<ChainLookups> lookups;
};

TEST_F(IntentReuseTest, AViewReadIsReusedForItsWindowThenReadAgain) {
  inner->intents["intent_a"] = View("intent_a");
  EXPECT_EQ(Read("intent_a"), "intent_a");
  now += kIntentViewReuse - milliseconds(1);
  EXPECT_EQ(Read("intent_a"), "intent_a");
  EXPECT_EQ(inner->IntentCalls(), 1);
  // A changed view shows once the window has passed.
  inner->intents["intent_a"].Status = "finalized";
  now += milliseconds(1);
  auto fresh = lookups->IntentForAuth(cancel, "intent_a");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->Status, "finalized");
  EXPECT_EQ(inner->IntentCalls(), 2);
}

TEST_F(IntentReuseTest, AnIntentNotFoundIsAskedAgainAtOnce) {
  EXPECT_EQ(Read("intent_new"), "error: intent intent_new not found");
  inner->intents["intent_new"] = View("intent_new");
  EXPECT_EQ(Read("intent_new"), "intent_new");
  EXPECT_EQ(inner->IntentCalls(), 2);
}

TEST_F(IntentReuseTest, KeepsABoundedNumberOfViewsDroppingTheOldest) {
  for (size_t i = 0; i <= kIntentViewsKept; ++i) {
    const std::string id = "intent_" + std::to_string(i);
    inner->intents[id] = View(id);
    EXPECT_EQ(Read(id), id);
    now += milliseconds(1);
  }
  const int reads = inner->IntentCalls();
  EXPECT_EQ(Read("intent_1"), "intent_1");
  EXPECT_EQ(inner->IntentCalls(), reads);
  EXPECT_EQ(Read("intent_0"), "intent_0");
  EXPECT_EQ(inner->IntentCalls(), reads + 1);
}

TEST_F(IntentReuseTest, AgentKeysAndMinersAreAskedEveryTime) {
  agentkey::v1::AgentKey key;
  key.Master = "cosmos1owner";
  inner->agent_keys["cosmos1agent"] = key;
  ASSERT_TRUE(lookups->QueryAgentKey(cancel, "cosmos1agent"));
  inner->agent_keys.clear();
  EXPECT_FALSE(lookups->QueryAgentKey(cancel, "cosmos1agent"));
  inner->miner_error = "miner lookup down";
  EXPECT_FALSE(lookups->QueryMiner(cancel, "cosmos1miner"));
}

}  // namespace
}  // namespace zelk::miner
