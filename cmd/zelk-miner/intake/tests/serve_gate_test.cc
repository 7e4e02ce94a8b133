/*
 * Tests how gateway replies about an intent become serve or refuse decisions, and how long those
 * decisions stand. The fixture scripts replies by URL and drives the gate from a clock that moves
 * only when a test advances it. Counting the requested URLs tells a cached decision from a fresh
 * one.
 */
#include "cmd/zelk-miner/intake/serve_gate.h"

#include <gtest/gtest.h>

#include "cmd/zelk-miner/core/tests/miner_fixture.h"

namespace zelk::miner {
namespace {

using std::chrono::seconds;

struct GateFixture : testing::MinerFixture {
  // The gate's clock reads `now` through `this`, so moving `now` moves the gate's time. `now` is
  // declared before `gate` and so is set before the gate is built.
  GateFixture()
      : MinerFixture("serve-gate"),
        now(std::chrono::system_clock::from_time_t(1700000000)),
        gate(*miner, [this] { return now; }) {}
  bool Ask(const std::string& intent) { return gate.ServableIntent(http::CancelToken(), intent); }
  size_t GatewayCalls() const { return http.Urls().size(); }

  std::chrono::system_clock::time_point now;
  ServeGate gate;
};

TEST(ServeGateTest, ReadableAnswers) {
  GateFixture f;
  struct Case {
    std::string name, body;
    bool servable;
  };
  // Only the exact lower-case end states or a non-empty access_reason refuse; missing fields, an
  // unknown status and a JSON null all count as servable.
  const Case cases[] = {
      {"active", R"({"storage_status":"active","access_reason":""})", true},
      {"reason", R"({"storage_status":"active","access_reason":"frozen"})", false},
      {"terminating", R"({"storage_status":"terminating"})", false},
      {"expired", R"({"storage_status":"expired"})", false},
      {"deleted", R"({"storage_status":"deleted"})", false},
      {"other case", R"({"storage_status":"Expired"})", true},
      {"no fields", R"({"other":1})", true},
      {"null", "null", true},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses a new intent, since a repeated one could be answered from the cache.
    const std::string intent = "intent_" + std::to_string(i++);
    f.http.Answer("http://gw/intents/" + intent, 200, c.body);
    EXPECT_EQ(f.Ask(intent), c.servable);
  }
  // An empty intent is servable without asking the gateway, so the call count still equals the
  // number of cases.
  EXPECT_TRUE(f.Ask(""));
  EXPECT_EQ(f.GatewayCalls(), std::size(cases));
}

TEST(ServeGateTest, DecisionsAreReusedForFiveSeconds) {
  GateFixture f;
  f.http.Answer("http://gw/intents/a", 200, R"({"storage_status":"active"})");
  EXPECT_TRUE(f.Ask("a"));
  f.now += seconds(4);
  EXPECT_TRUE(f.Ask("a"));
  EXPECT_EQ(f.GatewayCalls(), 1u);
  // At exactly 5 s the decision is no longer reused: 4 s gave no new call, 4 + 1 s gives the
  // second.
  f.now += seconds(1);
  EXPECT_TRUE(f.Ask("a"));
  EXPECT_EQ(f.GatewayCalls(), 2u);
}

// A gateway outage keeps a servable intent served for 30 s after its last readable answer.
TEST(ServeGateTest, OutageStandInLastsThirtySeconds) {
  GateFixture f;
  f.http.Answer("http://gw/intents/a", 200, R"({"storage_status":"active"})");
  ASSERT_TRUE(f.Ask("a"));
  f.http.FailWith("http://gw/intents/a", core::Error::New("connection refused"));
  f.now += seconds(20);
  EXPECT_TRUE(f.Ask("a"));
  EXPECT_EQ(f.lines.back(), "serve gate: intent a unreadable (0, connection refused); using the "
                            "last verified decision");
  f.now += seconds(11);  // 31 s after the last readable answer
  EXPECT_FALSE(f.Ask("a"));
  EXPECT_EQ(f.lines.back(), "serve gate: intent a unreadable (0, connection refused); refusing");
  // An intent never seen is refused; a 500 reply shows its status and no error.
  f.http.Answer("http://gw/intents/b", 500, "oops");
  EXPECT_FALSE(f.Ask("b"));
  EXPECT_EQ(f.lines.back(), "serve gate: intent b unreadable (500, <nil>); refusing");
}

TEST(ServeGateTest, FullCacheEvictsTheOldest) {
  GateFixture f;
  for (size_t i = 0; i < kServeCacheEntries; ++i) {
    // A separate time for each entry leaves no tie over which is oldest.
    f.now += std::chrono::milliseconds(1);
    ASSERT_FALSE(f.Ask("i" + std::to_string(i)));  // 404: refused and cached
  }
  EXPECT_EQ(f.gate.CacheSize(), kServeCacheEntries);
  f.now += std::chrono::milliseconds(1);
  f.http.Answer("http://gw/intents/new", 200, "{}");
  EXPECT_TRUE(f.Ask("new"));
  EXPECT_EQ(f.gate.CacheSize(), kServeCacheEntries);
  // "i0" was evicted, so it is asked again; "i1" is still cached.
  const size_t calls = f.GatewayCalls();
  // "i1" has to be asked first: asking "i0" adds it to a full cache, which would push out "i1", by
  // then the oldest.
  f.Ask("i1");
  EXPECT_EQ(f.GatewayCalls(), calls);
  f.Ask("i0");
  EXPECT_EQ(f.GatewayCalls(), calls + 1);
}

}  // namespace
}  // namespace zelk::miner
