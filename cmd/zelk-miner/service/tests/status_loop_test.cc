/*
 * Runs single reports and then the loop against a fake HTTP client, and checks the errors returned
 * and the lines logged. The tests rely on the fixture answering 404 for a URL they did not
 * prepare.
 */
#include "cmd/zelk-miner/service/status_loop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/zelk-miner/core/tests/miner_fixture.h"

namespace zelk::miner {
namespace {

// Must equal the URL a run builds from the gateway, "/miners/" and the miner's address, or the
// prepared answers are never met.
constexpr const char* kMinerURL = "http://gw/miners/0x7e5f4552091a69125d5dfcb7b8c2659029395bdf";

struct StatusFixture : testing::MinerFixture {
  StatusFixture() : MinerFixture("status-loop") {}
};

TEST(StatusLoopTest, UnreadableRewardsAndStatusAreDataGaps) {
  StatusFixture f;
  f.http.Answer(kMinerURL, 200, R"({"status":"active","stake_wei":"600000000000000000000"})");
  // Rewards are left unprepared and /status fails in transport, so one run shows both forms of
  // gap.
  f.http.FailWith("http://gw/status", core::Error::New("Get \"http://gw/status\": EOF"));
  Context ctx;
  ASSERT_TRUE(MiningStatusOnce(ctx, *f.miner).has_value());
  ASSERT_EQ(f.lines.size(), 4u);
  EXPECT_EQ(f.lines[1],
            "mining status: pending_release=0 OST unclaimed_vesting=0 OST claimable=0 OST "
            "slashed=0 OST last_slash_at_unix=0");
  EXPECT_EQ(f.lines[2],
            "mining status: data gap: rewards read failed (status=404 err=<nil>) (summary is "
            "partial; warnings that depend on it are suppressed)");
  EXPECT_EQ(f.lines[3],
            "mining status: data gap: params read failed (status=0 err=Get \"http://gw/status\": "
            "EOF) (summary is partial; warnings that depend on it are suppressed)");
}

TEST(StatusLoopTest, MinerRecordErrors) {
  StatusFixture f;
  Context ctx;
  auto st = MiningStatusOnce(ctx, *f.miner);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "read miner status: HTTP 404");
  // Replaces the 404 by a failure without any reply, which takes the other error path.
  f.http.FailWith(kMinerURL, core::Error::New("Get \"x\": connection refused"));
  st = MiningStatusOnce(ctx, *f.miner);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "read miner status: Get \"x\": connection refused");
}

TEST(StatusLoopTest, LoopReportsEachIntervalUntilTheContextEnds) {
  StatusFixture f;
  Context ctx;
  std::thread loop([&] { MiningStatusLoop(ctx, *f.miner, std::chrono::milliseconds(20)); });
  // A failed run stops after its first request, so two URLs mean two runs. The wait is bounded at
  // 500 times 5 ms, 2.5 seconds.
  for (int i = 0; i < 500 && f.http.Urls().size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ctx.Cancel();
  // The lines are read after the join, when the loop's thread can no longer add to them.
  loop.join();
  EXPECT_GE(f.http.Urls().size(), 2u);
  ASSERT_FALSE(f.lines.empty());
  EXPECT_EQ(f.lines[0], "mining status: read miner status: HTTP 404");
}

}  // namespace
}  // namespace zelk::miner
