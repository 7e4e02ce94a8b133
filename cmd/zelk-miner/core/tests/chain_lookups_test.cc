#include "cmd/zelk-miner/core/chain_lookups.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "cmd/zelk-miner/chain/errors.h"
#include "cmd/zelk-miner/intake/tests/fake_chain_lookups.h"
#include "platform/http/errors.h"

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

// A lookup the node failed is given again to the intent's lookups for a short while, without
// asking; the chain's word that it holds no such intent, and the end of the asker's own token,
// are not kept.
TEST_F(IntentReuseTest, ALookupTheNodeFailedIsGivenAgainForAWhile) {
  struct Case {
    const char* name;
    core::Error failure;
    bool cancelled;  // the asker's token ended
    int calls_within;  // the node's lookups after a second one within the window
  };
  const core::Error timed_out = core::Error::Wrap(
      "3 attempts", core::Error::Wrap("Post \"http://node\"",
                                      core::Error::OfKind(http::kClientTimeout,
                                                          "context deadline exceeded")));
  const Case cases[] = {
      {"node time-out", timed_out, false, 1},
      {"node overloaded", core::Error::Wrap("3 attempts", ChainQueryError(
                                                ChainQueryReason::kRpcHttpStatus, {"503"})),
       false, 1},
      {"chain refused the query",
       ChainQueryError(ChainQueryReason::kAbciQueryFailed, {"18", "intent not found"}), false,
       2},
      {"asker's token ended", timed_out, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_unique<testing::FakeChainLookups>();
    inner = fake.get();
    lookups = NewIntentReuseLookups(std::move(fake), [this] { return now; });
    inner->intents["intent_a"] = View("intent_a");
    inner->intent_failure = c.failure;
    http::CancelToken asker;
    if (c.cancelled) asker.Cancel();
    auto first = lookups->IntentForAuth(asker, "intent_a");
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().Text(), c.failure.Text());

    now += kIntentFailureReuse - milliseconds(1);
    auto again = lookups->IntentForAuth(cancel, "intent_a");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().Text(), c.failure.Text());
    EXPECT_EQ(inner->IntentCalls(), c.calls_within);

    // Past the window of the last failure kept the node is asked again, and its view is read.
    inner->intent_failure.reset();
    now += kIntentFailureReuse;
    EXPECT_EQ(Read("intent_a"), "intent_a");
    EXPECT_EQ(inner->IntentCalls(), c.calls_within + 1);
    // Another intent was never kept from the failure.
    inner->intents["intent_b"] = View("intent_b");
    EXPECT_EQ(Read("intent_b"), "intent_b");
  }
}

// While the node works on one lookup of an intent, the others of the same intent wait for its
// answer instead of asking too: a view, or the node's failure.
TEST_F(IntentReuseTest, LookupsOfAnIntentWithTheNodeWaitForItsAnswer) {
  struct Case {
    const char* name;
    bool fails;
  };
  for (const Case& c : {Case{"view", false}, Case{"node failure", true}}) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_unique<testing::FakeChainLookups>();
    inner = fake.get();
    lookups = NewIntentReuseLookups(std::move(fake), [this] { return now; });
    inner->intents["intent_a"] = View("intent_a");
    if (c.fails) inner->intent_failure = core::Error::New("rpc HTTP 503");
    inner->Hold(true);
    constexpr int kLookups = 4;
    std::vector<std::string> got(kLookups);
    std::vector<std::thread> threads;
    for (int i = 0; i < kLookups; ++i) {
      threads.emplace_back([&, i] { got[i] = Read("intent_a"); });
    }
    // The first lookup is with the node; the others have a second to ask it too.
    const auto until = steady_clock::now() + std::chrono::seconds(1);
    while (inner->IntentCalls() < kLookups && steady_clock::now() < until) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    inner->Hold(false);
    for (auto& t : threads) t.join();
    EXPECT_EQ(inner->IntentCalls(), 1);
    for (const std::string& g : got) {
      EXPECT_EQ(g, c.fails ? "error: rpc HTTP 503" : "intent_a");
    }
  }
}

// A lookup waiting for another's answer gives up when its own token ends.
TEST_F(IntentReuseTest, ALookupWaitingForAnotherEndsWithItsOwnToken) {
  inner->intents["intent_a"] = View("intent_a");
  inner->Hold(true);
  std::thread first([&] { EXPECT_EQ(Read("intent_a"), "intent_a"); });
  while (inner->IntentCalls() < 1) std::this_thread::sleep_for(milliseconds(2));
  http::CancelToken own;
  own.Cancel();
  auto second = std::async(std::launch::async,
                           [&] { return lookups->IntentForAuth(own, "intent_a"); });
  const bool ended = second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  inner->Hold(false);
  first.join();
  ASSERT_TRUE(ended);
  auto got = second.get();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(http::kCanceled)) << got.error().Text();
  EXPECT_EQ(inner->IntentCalls(), 1);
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
