// The retrieval window judgement and the suspension and slash that follow it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "x/storage/keeper/assurance/retrieval/retrieval_penalty.h"
#include "x/storage/keeper/assurance/retrieval/retrieval_state.h"
#include "x/storage/keeper/core/testing/keeper_fixture.h"
#include "x/storage/keeper/registry/miners/miner_registry.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/types/params/params_defaults.h"

namespace zelk::storage::keeper::testing {
namespace {

// One token is 10^18 base units. The product is taken in BigInt because 1000 tokens, 10^21 units,
// do not fit in a uint64_t.
core::BigInt WholeTokens(uint64_t n) {
  return core::BigInt(n) * core::BigInt(1'000'000'000'000'000'000ull);
}

// Each window opens at epoch 7 and is judged at 41, exactly the interval of 34 later, so the table
// also covers the lowest age that closes a window.
TEST(RetrievalWindow, JudgementTable) {
  // carried is the value expected in both window counters afterwards, since a surplus miss enters
  // the next window as assigned and missed at once.
  struct Case {
    uint64_t assigned, missed, bad_before;
    bool judged;
    uint32_t quality;
    uint64_t bad_after, carried;
  };
  // Most rows start with 2 bad windows, so that a step to 3, a reset to 0 and an unchanged count
  // can be told apart. In the row 7/3 the miss ratio is 30000 / 7 = 4285, which leaves a quality
  // of 5715. In the last row all 8 probes are missed and the quality is 0, yet 8 samples are below
  // the 12 needed for penalties, so the bad count stays 0.
  const std::vector<Case> cases = {
      {10, 6, 2, true, 4000, 2, 0},   // 10 samples: judged, too few for penalties
      {20, 11, 2, true, 4500, 3, 0},  // 5500 bps missed: a bad window
      {20, 9, 2, true, 5500, 0, 0},   // 4500 bps missed: the count resets
      {7, 3, 2, true, 5715, 2, 0},    // 4285 bps, the integer part
      {5, 7, 2, false, 0, 2, 2},      // 5 < 6 samples: dropped, 2 misses carried
      {8, 8, 0, true, 0, 0, 0},
  };
  const Params p = DefaultParams();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.assigned) + "/" + std::to_string(c.missed));
    RetrievalState r;
    r.MinerID = 1;
    r.RetrievalJudgeEpoch = 7;
    r.RetrievalWindowAssigned = c.assigned;
    r.RetrievalWindowMissed = c.missed;
    r.RetrievalBadWindows = c.bad_before;
    EXPECT_EQ(judgeRetrievalWindow(&r, 41, 34, p), c.judged);
    EXPECT_EQ(r.RetrievalQualityBps, c.quality);
    EXPECT_EQ(r.RetrievalBadWindows, c.bad_after);
    EXPECT_EQ(r.RetrievalJudgedWindows, c.judged ? 1u : 0u);
    EXPECT_EQ(r.RetrievalWindowAssigned, c.carried);
    EXPECT_EQ(r.RetrievalWindowMissed, c.carried);
    // The start moves to the judging epoch even for the window dropped for too few samples, so
    // that one does not stay open to gather more.
    EXPECT_EQ(r.RetrievalJudgeEpoch, 41u);
  }
  RetrievalState early;
  early.RetrievalJudgeEpoch = 7;
  early.RetrievalWindowAssigned = 10;
  EXPECT_FALSE(judgeRetrievalWindow(&early, 40, 34, p));  // 33 < 34 epochs
  EXPECT_EQ(early.RetrievalWindowAssigned, 10u);
  // A record with start 0 has no open window: the call opens one at epoch 12 and judges nothing.
  // The null record after it must be refused without being read.
  RetrievalState fresh;
  EXPECT_FALSE(judgeRetrievalWindow(&fresh, 12, 34, p));
  EXPECT_EQ(fresh.RetrievalJudgeEpoch, 12u);
  EXPECT_FALSE(judgeRetrievalWindow(nullptr, 12, 34, p));
}

// Each case changes one thing in a baseline that counts as a real miss, so the reason that comes
// back belongs to that change.
TEST(RetrievalProbeVoid, ReasonsInTheirOrder) {
  Challenge probe;
  probe.MinerID = 3;
  probe.ShardHash.fill(0x11);
  Miner live;
  live.MinerID = 3;
  live.Status = kMinerStatusActive;
  // The retrieval state below has no answered probe, so without this one proof the baseline itself
  // would be void as never proven.
  live.ProofSuccess = 1;
  RetrievalState state;
  Intent intent;
  // This has to equal kIntentStatusFinalized, or the cases that expect a real miss would give
  // intent_not_active.
  intent.Status = 5;
  intent.StorageStatus = 3;
  Receipt receipt;
  receipt.MinerID = 3;
  receipt.ShardHash = probe.ShardHash;
  struct Case {
    const char* name;
    // The two flags are intent_found and then receipt_found, in the order of the call in the loop
    // below.
    std::function<void(Miner&, Intent&, Receipt&, bool&, bool&)> change;
    std::string want;
  };
  // The expired intent ends at 100, the very time the function is called with, which pins the
  // boundary as expired. The last case shows that an access restriction does not excuse a miss,
  // although it does bar an intent from being picked as a new target.
  const std::vector<Case> cases = {
      {"a real miss", [](Miner&, Intent&, Receipt&, bool&, bool&) {}, ""},
      {"draining", [](Miner& m, Intent&, Receipt&, bool&, bool&) { m.Status = 2; },
       "miner_not_active"},
      {"failing storage", [](Miner& m, Intent&, Receipt&, bool&, bool&) { m.ConsecutiveFailures = 1; },
       "storage_outage"},
      {"never proven", [](Miner& m, Intent&, Receipt&, bool&, bool&) { m.ProofSuccess = 0; },
       "never_proven"},
      {"expired intent", [](Miner&, Intent& in, Receipt&, bool&, bool&) { in.ExpiresAtUnix = 100; },
       "intent_not_active"},
      {"missing intent", [](Miner&, Intent&, Receipt&, bool& found, bool&) { found = false; },
       "intent_not_active"},
      {"missing receipt", [](Miner&, Intent&, Receipt&, bool&, bool& found) { found = false; },
       "receipt_missing"},
      {"repaired away", [](Miner&, Intent&, Receipt& r, bool&, bool&) { r.MinerID = 9; },
       "receipt_reassigned"},
      {"replaced shard", [](Miner&, Intent&, Receipt& r, bool&, bool&) { r.ShardHash[0] = 0; },
       "receipt_replaced"},
      {"frozen but active", [](Miner&, Intent& in, Receipt&, bool&, bool&) { in.AccessReason = 1; },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh copies for every case, so one change does not leak into the next.
    Miner m = live;
    Intent in = intent;
    Receipt r = receipt;
    bool intent_found = true;
    bool receipt_found = true;
    c.change(m, in, r, intent_found, receipt_found);
    EXPECT_EQ(retrievalProbeVoidReason(intent_found, receipt_found, 100, probe, m, state, in, r),
              c.want);
  }
}

// Stores one active miner, id 4, with a stake of 1000 tokens, and wraps the steps of a penalty
// test: BadWindows sets the count, Apply runs the penalty, and State and StoredMiner read back
// what was written. Tests may change params between construction and Apply.
class PenaltyFixture : public KeeperFixture {
 public:
  PenaltyFixture() : real(keeper), k(real.keeper()) {
    params = DefaultParams();
    // A day per epoch and 30 epochs make a suspension of 30 × 86400 = 2592000 seconds.
    params.EpochIntervalSeconds = 86400;
    params.RetrievalSuspendEpochs = 30;
    params.RetrievalSlashBps = 500;
    params.MinMinerStake = WholeTokens(1000);  // a serving floor of 900 tokens
    chain::Context ctx = Ctx();
    Miner m;
    m.SchemaVersion = 2;
    m.MinerID = 4;
    m.Address = Addr(0x44);
    m.Status = kMinerStatusActive;
    m.ActiveNextSeq = 1;
    m.Stake = WholeTokens(1000);
    EXPECT_TRUE(SetMiner(k, ctx, m));
  }
  // Replaces the whole record, so a suspension or slashing total from an earlier step goes back to
  // zero.
  void BadWindows(uint64_t n) {
    chain::Context ctx = Ctx();
    RetrievalState r;
    r.SchemaVersion = 2;
    r.MinerID = 4;
    r.RetrievalBadWindows = n;
    ASSERT_TRUE(SetRetrievalState(k, ctx, r));
  }
  RetrievalState State() {
    chain::Context ctx = Ctx();
    auto r = GetRetrievalState(k, ctx, 4);
    // A failed read also comes back as a default record, so a zero field alone does not show that
    // the record exists.
    return r && r->found ? r->value : RetrievalState{};
  }
  Miner StoredMiner() {
    chain::Context ctx = Ctx();
    auto m = keeper::GetMiner(k, ctx, 4);
    return m && m->found ? m->value : Miner{};
  }
  // Hands the same now to the context and to the penalty, so the two times cannot differ in a
  // test.
  core::Status Apply(int64_t now) {
    chain::Context ctx = Ctx(now);
    return applyRetrievalPenalty(k, ctx, 4, now, params);
  }

  // k is bound to what real.keeper() gives, and members are initialized in the order of
  // declaration, so real must stay above k.
  MinerRegistry real;
  const Keeper& k;
  Params params;
};

TEST(RetrievalPenalty, ThreeBadWindowsSuspendForThirtyEpochs) {
  PenaltyFixture f;
  f.BadWindows(3);
  ASSERT_TRUE(f.Apply(1'000'000));
  // 1000000 + 2592000 = 3592000. The bad count stays at 3 after a suspension, so further bad
  // windows can still bring it to the slashing limit.
  EXPECT_EQ(f.State().RetrievalSuspendUntilUnix, 3'592'000);
  EXPECT_EQ(f.State().RetrievalBadWindows, 3u);
  EXPECT_EQ(f.StoredMiner().Stake, WholeTokens(1000));
  EXPECT_EQ(f.events.Events().back(), (chain::Event{"ostrel.storage_retrieval_suspended", {}}
                                           .Add("miner_id", "4")
                                           .Add("until_unix", "3592000")));
  // Still suspended: the end does not move.
  ASSERT_TRUE(f.Apply(2'000'000));
  // A suspension counted anew from 2000000 would end at 4592000.
  EXPECT_EQ(f.State().RetrievalSuspendUntilUnix, 3'592'000);
}

// 500 bps of 1000 tokens is 50, which is taken in full. 2000 bps would be 200, but only the 100
// tokens above the serving floor of 900 can go.
TEST(RetrievalPenalty, SixBadWindowsSlashIntoTheSlashedCompensation) {
  struct Case {
    uint32_t bps;
    uint64_t slashed_tokens;
  };
  for (const Case& c : std::vector<Case>{{500, 50}, {2000, 100}}) {
    SCOPED_TRACE(c.bps);
    PenaltyFixture f;
    f.params.RetrievalSlashBps = c.bps;
    // A nonzero start shows that the slash is added to the pool and does not overwrite it.
    f.economics.reward_pools.SlashedCompensation = core::BigInt(7);
    f.BadWindows(6);
    ASSERT_TRUE(f.Apply(1'000'000));
    EXPECT_EQ(f.StoredMiner().Stake, WholeTokens(1000 - c.slashed_tokens));
    RetrievalState r = f.State();
    EXPECT_EQ(r.TotalRetrievalSlashed, WholeTokens(c.slashed_tokens));
    EXPECT_EQ(r.LastRetrievalSlashAtUnix, 1'000'000);
    // The slash uses up the bad windows, so the same six do not lead to a second slash.
    EXPECT_EQ(r.RetrievalBadWindows, 0u);
    EXPECT_EQ(f.economics.reward_pools.SlashedCompensation,
              WholeTokens(c.slashed_tokens) + core::BigInt(7));
    EXPECT_EQ(f.events.Events().back(),
              (chain::Event{"ostrel.storage_retrieval_slashed", {}}
                   .Add("miner_id", "4")
                   .Add("amount_wei", WholeTokens(c.slashed_tokens).str())
                   .Add("stake_after_wei", WholeTokens(1000 - c.slashed_tokens).str())));
  }
}

// Three ways to keep the stake at six bad windows, told apart by what else changes: the count, the
// suspension or neither.
TEST(RetrievalPenalty, NoHeadroomNoRateAndInactiveMiners) {
  {
    PenaltyFixture f;
    f.params.MinMinerStake = WholeTokens(2000);  // floor 1800 tokens, above the stake
    f.BadWindows(6);
    ASSERT_TRUE(f.Apply(1'000'000));
    EXPECT_EQ(f.StoredMiner().Stake, WholeTokens(1000));
    // With nothing above the floor to take, the count is still cleared, and the event says that
    // the slash was skipped.
    EXPECT_EQ(f.State().RetrievalBadWindows, 0u);
    EXPECT_EQ(f.events.Events().back().type, "ostrel.storage_retrieval_slash_skipped");
  }
  {
    PenaltyFixture f;
    f.params.RetrievalSlashBps = 0;
    f.BadWindows(6);
    ASSERT_TRUE(f.Apply(1'000'000));
    // A rate of 0 turns slashing off altogether: the count is kept, unlike in the case above,
    // while the suspension still applies.
    EXPECT_EQ(f.State().RetrievalBadWindows, 6u);
    EXPECT_EQ(f.State().RetrievalSuspendUntilUnix, 3'592'000);
  }
  {
    PenaltyFixture f;
    chain::Context ctx = f.Ctx();
    Miner m = f.StoredMiner();
    // A miner that is not active gets neither penalty, and its count is left as it was.
    m.Status = kMinerStatusDraining;
    ASSERT_TRUE(SetMiner(f.k, ctx, m));
    f.BadWindows(6);
    ASSERT_TRUE(f.Apply(1'000'000));
    EXPECT_EQ(f.State().RetrievalBadWindows, 6u);
    EXPECT_EQ(f.State().RetrievalSuspendUntilUnix, 0);
  }
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
