// What the chain keeps of past challenges: a closed challenge for its retention after it closed,
// then removed with its proof and index rows, a block's share bounded; the assignment markers
// of every generation but the stored one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x/storage/keeper/assurance/challenges/challenge_gen.h"
#include "x/storage/keeper/assurance/challenges/challenge_retention.h"
#include "x/storage/keeper/assurance/challenges/challenge_state.h"
#include "x/storage/keeper/assurance/challenges/proof_state.h"
#include "x/storage/keeper/assurance/challenges/tests/challenge_fixture.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"

namespace zelk::storage::keeper::testing {
namespace {

constexpr int64_t kRetention = 100;

class ChallengeRetention : public ::testing::Test, public ChallengeFixture {
 public:
  void SetUp() override {
    chain::Context ctx = Ctx();
    Params p = DefaultParams();
    p.RewardCapacityBytesPerOst = 0;
    p.EpochChallenges = 4;
    p.ChallengeRotationSlots = 1;
    p.TerminalTaskRetentionSeconds = kRetention;
    ASSERT_TRUE(SetParams(k, ctx, p));
  }

  static Challenge Made(uint8_t id, uint32_t miner) {
    Challenge c;
    c.SchemaVersion = 2;
    c.ChallengeID.fill(id);
    c.IntentID.fill(0x70);
    c.MinerID = miner;
    c.DeadlineUnix = kNow + 1000;
    c.ProofType = "merkle-por";
    return c;
  }

  // Stores `c` open at kNow and, with `closed_at`, closes it then (with a proof when asked).
  void Put(Challenge c, int64_t closed_at = 0, bool proved = false) {
    chain::Context open = Ctx();
    ASSERT_TRUE(SetChallenge(k, open, c));
    if (closed_at == 0) return;
    chain::Context at = Ctx(closed_at);
    if (proved) {
      Proof p;
      p.SchemaVersion = 2;
      p.ChallengeID = c.ChallengeID;
      p.MinerID = c.MinerID;
      p.IntentID = c.IntentID;
      p.ProofType = c.ProofType;
      p.Success = true;
      p.SubmittedAtUnix = closed_at;
      ASSERT_TRUE(SetProof(k, at, p));
    }
    c.Expired = true;
    ASSERT_TRUE(SetChallenge(k, at, c));
  }

  bool Stored(const core::Bytes& key) { return *Store().Has(key); }

  // A generation of epoch 7 stored over one storing miner, with its markers; its seed.
  uint64_t StoreGeneration() {
    AddStoringMiner(1, 10'000);
    EpochState e;
    e.SchemaVersion = 2;
    e.EpochID = "epoch_7";
    e.Index = 7;
    e.StartedAtUnix = kNow - 100;
    chain::Context ctx = Ctx();
    EXPECT_TRUE(AdvanceChallengeGen(k, ctx, e, 500));
    return storageEpochSeed(e);
  }

  // The sweep of the block at `now` and `height` (the markers are looked at every eighth).
  RetainedChallengesPruned Sweep(int64_t now, uint32_t limit = 0, int64_t height = 16) {
    chain::Context ctx = Ctx(now, height);
    auto r = SweepRetainedChallenges(k, ctx, now, limit);
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    return r.value_or(RetainedChallengesPruned{});
  }

  // The rows of one challenge, closed at `closed_at`, that the sweep removes, and whether each
  // is there.
  std::vector<bool> RowsOf(const Challenge& c, int64_t closed_at) {
    return {Stored(ChallengeKey(c.ChallengeID)),
            Stored(ChallengeByMinerKey(c.MinerID, false, c.ChallengeID)),
            Stored(ProofKey(c.ChallengeID, c.MinerID)),
            Stored(ClosedChallengeKey(closed_at, c.ChallengeID))};
  }
};

TEST_F(ChallengeRetention, AClosedChallengeStaysForItsRetentionThenGoesWithItsProof) {
  const Challenge open = Made(0x01, 3), proved = Made(0x02, 3), expired = Made(0x03, 4);
  Put(open);
  Put(proved, kNow + 5, true);
  Put(expired, kNow + 20);
  // Saving a closed challenge again keeps the closing time it had.
  {
    chain::Context later = Ctx(kNow + 50);
    Challenge again = proved;
    again.Expired = true;
    ASSERT_TRUE(SetChallenge(k, later, again));
    EXPECT_FALSE(Stored(ClosedChallengeKey(kNow + 50, proved.ChallengeID)));
  }
  EXPECT_FALSE(Stored(ClosedChallengeKey(kNow, open.ChallengeID)));
  EXPECT_EQ(RowsOf(proved, kNow + 5), (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(RowsOf(expired, kNow + 20), (std::vector<bool>{true, true, false, true}));

  struct Step {
    int64_t at;
    RetainedChallengesPruned want;
    std::vector<bool> proved_rows, expired_rows;
  };
  const std::vector<Step> steps = {
      {kNow + 5 + kRetention - 1, {0, 0, 0}, {true, true, true, true}, {true, true, false, true}},
      {kNow + 5 + kRetention, {1, 1, 0}, {false, false, false, false}, {true, true, false, true}},
      {kNow + 20 + kRetention, {1, 0, 0}, {false, false, false, false},
       {false, false, false, false}},
      {kNow + 10'000, {0, 0, 0}, {false, false, false, false}, {false, false, false, false}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at);
    const size_t from = events.Events().size();
    const RetainedChallengesPruned got = Sweep(s.at);
    EXPECT_EQ(got.challenges, s.want.challenges);
    EXPECT_EQ(got.proofs, s.want.proofs);
    EXPECT_EQ(got.markers, s.want.markers);
    EXPECT_EQ(RowsOf(proved, kNow + 5), s.proved_rows);
    EXPECT_EQ(RowsOf(expired, kNow + 20), s.expired_rows);
    const bool named = s.want.challenges > 0;
    ASSERT_EQ(events.Events().size(), from + (named ? 1 : 0));
    if (named) {
      const chain::Event want = chain::Event{"ostrel.storage_challenge_retention_pruned", {}}
                                    .Add("challenges", std::to_string(s.want.challenges))
                                    .Add("proofs", std::to_string(s.want.proofs))
                                    .Add("markers", "0");
      EXPECT_EQ(events.Events().back(), want);
    }
  }
  // The open challenge keeps every row, its open indexes too.
  EXPECT_TRUE(Stored(ChallengeKey(open.ChallengeID)));
  EXPECT_TRUE(Stored(OpenChallengeKey(open.ChallengeID)));
  EXPECT_TRUE(Stored(ChallengeDeadlineKey(open.DeadlineUnix, open.ChallengeID)));
  chain::Context ctx = Ctx(kNow + 10'000);
  EXPECT_TRUE(GetChallenge(k, ctx, open.ChallengeID)->found);
  EXPECT_FALSE(GetChallenge(k, ctx, proved.ChallengeID)->found);
}

TEST_F(ChallengeRetention, ABlockRemovesAtMostItsLimitOldestFirst) {
  std::vector<Challenge> closed;
  for (uint8_t i = 1; i <= 5; ++i) {
    closed.push_back(Made(i, 3));
    Put(closed.back(), kNow + 10 - i);  // the last made closed first
  }
  const int64_t due = kNow + 10 + kRetention;
  EXPECT_EQ(Sweep(due, 3).challenges, 3u);
  // The three that closed first are gone: ids 5, 4 and 3.
  for (uint8_t i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Stored(ChallengeKey(closed[i - 1].ChallengeID)), i <= 2);
  }
  EXPECT_EQ(Sweep(due, 3).challenges, 2u);
  EXPECT_EQ(Sweep(due, 3).challenges, 0u);
}

TEST_F(ChallengeRetention, MarkersOfOtherGenerationsThanTheStoredOneGo) {
  const uint64_t current = StoreGeneration();
  std::vector<core::Bytes> current_markers, old_markers;
  {
    auto it = Store().PrefixAscending(core::Bytes{prefix::kChallengeAssignment});
    for (; (*it)->Valid(); (*it)->Next()) {
      current_markers.emplace_back((*it)->Key().begin(), (*it)->Key().end());
    }
    ASSERT_TRUE((*it)->Close());
  }
  ASSERT_FALSE(current_markers.empty());
  for (uint64_t seed : {current - 1, current + 1, uint64_t{0}, ~uint64_t{0}}) {
    for (uint64_t slot = 0; slot < 3; ++slot) {
      old_markers.push_back(ChallengeAssignmentKey(seed, 1, slot));
      ASSERT_TRUE(Store().Set(old_markers.back(), core::Bytes{0, 2, 1}));
    }
  }
  // A row under the markers' prefix of another width is no marker and stays.
  const core::Bytes odd{prefix::kChallengeAssignment, 1, 2};
  ASSERT_TRUE(Store().Set(odd, core::Bytes{1}));
  for (int64_t height = 17; height < 24; ++height) EXPECT_EQ(Sweep(kNow, 0, height).markers, 0u);
  EXPECT_EQ(Sweep(kNow, 5).markers, 5u);
  EXPECT_EQ(Sweep(kNow).markers, old_markers.size() - 5);
  for (const core::Bytes& key : old_markers) EXPECT_FALSE(Stored(key));
  for (const core::Bytes& key : current_markers) EXPECT_TRUE(Stored(key));
  EXPECT_TRUE(Stored(odd));
  EXPECT_EQ(Sweep(kNow).markers, 0u);
  // With the generation state gone (the epoch clock opened the next epoch), its markers go too.
  ASSERT_TRUE(Store().Delete(ChallengeGenStateKey()));
  EXPECT_EQ(Sweep(kNow).markers, current_markers.size());
  for (const core::Bytes& key : current_markers) EXPECT_FALSE(Stored(key));
}

// A block's sweep reads what it removes and the first row it keeps: its gas is the same however
// many closed challenges are still kept and however many markers the stored generation holds.
TEST_F(ChallengeRetention, ABlocksGasDoesNotGrowWithTheChallengesAndMarkersItKeeps) {
  const uint64_t current = StoreGeneration();
  const auto made = [](uint8_t round, uint32_t n) {
    Challenge c = Made(0, 3);
    c.ChallengeID[0] = round;
    c.ChallengeID[1] = static_cast<uint8_t>(n >> 8);
    c.ChallengeID[2] = static_cast<uint8_t>(n);
    return c;
  };
  const int64_t due = kNow + 1 + kRetention;
  std::vector<uint64_t> gas;
  uint32_t kept = 0;
  for (const uint32_t others : {1u, 300u}) {
    SCOPED_TRACE(others);
    for (; kept < others; ++kept) {
      Put(made(0xEE, kept), kNow + 500, kept % 2 == 0);
      ASSERT_TRUE(Store().Set(ChallengeAssignmentKey(current, 2, kept), core::Bytes{0, 2, 1}));
    }
    const uint8_t round = static_cast<uint8_t>(0xA0 + gas.size());
    for (uint32_t n = 0; n < 3; ++n) Put(made(round, n), kNow + 1, n != 1);
    chain::GasMeter meter(100'000'000);
    chain::Context ctx = Ctx(meter, due, 16);
    auto pruned = SweepRetainedChallenges(k, ctx, due, 0);
    ASSERT_TRUE(pruned.has_value()) << pruned.error().Text();
    EXPECT_EQ(pruned->challenges, 3u);
    EXPECT_EQ(pruned->proofs, 2u);
    EXPECT_EQ(pruned->markers, 0u);
    gas.push_back(meter.Consumed());
  }
  EXPECT_GT(gas[0], 1'000u);
  EXPECT_EQ(gas[1], gas[0]);
}

TEST(ChallengeRetentionTimes, KeptSinceFollowsTheRetention) {
  struct Case {
    int64_t now, retention, kept_since;
  };
  for (const Case& c : {Case{1000, 100, 901}, Case{1000, 0, 1001}, Case{1000, 1000, 0},
                        Case{1000, 5000, 0}, Case{0, 100, 0}, Case{1000, -5, 1001}}) {
    SCOPED_TRACE(std::to_string(c.now) + "/" + std::to_string(c.retention));
    EXPECT_EQ(ChallengesKeptSince(c.now, c.retention), c.kept_since);
  }
}

// The retention is applied as the rows are swept: a longer one keeps the challenges closed
// before it was set, a shorter one lets them go sooner.
TEST_F(ChallengeRetention, AChangedRetentionHoldsForWhatClosedBefore) {
  const Challenge c = Made(0x09, 3);
  Put(c, kNow + 5);
  auto retain = [&](int64_t seconds) {
    chain::Context ctx = Ctx();
    Params p = DefaultParams();
    p.TerminalTaskRetentionSeconds = seconds;
    ASSERT_TRUE(SetParams(k, ctx, p));
  };
  retain(1000);
  EXPECT_EQ(Sweep(kNow + 5 + kRetention).challenges, 0u);
  retain(50);
  EXPECT_EQ(Sweep(kNow + 5 + 49).challenges, 0u);
  EXPECT_EQ(Sweep(kNow + 5 + 50).challenges, 1u);
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
