// Retrieval probe generation: the miner rotation from a seeded start, the seeded scan of each
// miner's ordinals, the per-miner cap and the step budget.
#include <gtest/gtest.h>

#include <vector>

#include "x/storage/keeper/assurance/challenges/challenge_state.h"
#include "x/storage/keeper/assurance/challenges/tests/challenge_fixture.h"
#include "x/storage/keeper/assurance/probes/probe_gen.h"
#include "x/storage/keeper/assurance/retrieval/retrieval_state.h"

namespace zelk::storage::keeper::testing {
namespace {

// Runs the generator with chosen limits. StoreProbeParams has to come before an epoch's first
// Advance, because the cursor copies target, cap and deadline when it starts.
class ProbeFixture : public ChallengeFixture {
 public:
  void StoreProbeParams(uint32_t target, uint32_t per_miner) {
    chain::Context ctx = Ctx();
    Params p = DefaultParams();
    p.RewardCapacityBytesPerOst = 0;
    p.RetrievalProbesPerEpoch = target;
    p.RetrievalProbesPerMinerEpoch = per_miner;
    p.RetrievalProbeDeadlineSeconds = 30;
    ASSERT_TRUE(SetParams(k, ctx, p));
  }
  // Calls continue from the cursor that earlier calls stored, so two calls for one epoch act like
  // two blocks. An error fails the test and yields a zero result.
  RetrievalProbeGenResult Advance(uint64_t epoch, uint64_t seed, uint32_t budget) {
    chain::Context ctx = Ctx();
    auto r = AdvanceRetrievalProbeGen(k, ctx, epoch, seed, budget);
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : RetrievalProbeGenResult{};
  }
};

// SHA-256(seed u64 | miner u32) mod limit, computed here from its definition.
uint64_t SeedOrdinal(uint64_t seed, uint32_t miner, uint64_t limit) {
  core::Bytes in;
  for (int s = 56; s >= 0; s -= 8) in.push_back(static_cast<uint8_t>(seed >> s));
  for (int s = 24; s >= 0; s -= 8) in.push_back(static_cast<uint8_t>(miner >> s));
  const core::Sha256Digest d = core::Sha256(in);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | d[i];
  return v % limit;
}

TEST(ProbeGen, MinersAreVisitedFromTheSeededStartAndWrap) {
  ProbeFixture f;
  f.StoreProbeParams(100, 1);
  for (uint32_t id = 1; id <= 10; ++id) f.AddStoringMiner(id, 10'000, 1);
  // The start is 23 % 10 + 1 = 4. With a cap of 1 each miner gives one probe, so the order of the
  // challenges is the order of the visits.
  RetrievalProbeGenResult r = f.Advance(1, 23, 300);
  std::vector<uint32_t> order;
  for (const Challenge& c : r.Challenges) order.push_back(c.MinerID);
  EXPECT_EQ(order, (std::vector<uint32_t>{4, 5, 6, 7, 8, 9, 10, 1, 2, 3}));
  EXPECT_TRUE(r.Done);  // the wrap pass found nobody below the start
  for (const Challenge& c : r.Challenges) {
    EXPECT_EQ(c.ProofType, "retrieval-probe");
    EXPECT_EQ(c.DeadlineUnix, kNow + 30);
  }
  chain::Context ctx = f.Ctx();
  auto state = GetRetrievalState(f.k, ctx, 4);
  ASSERT_TRUE(state && state->found);
  EXPECT_EQ(state->value.RetrievalWindowAssigned, 1u);
  EXPECT_EQ(state->value.RetrievalEpochProbes, 1u);
  EXPECT_EQ(state->value.RetrievalJudgeEpoch, 1u);
  auto stored = GetChallenge(f.k, ctx, r.Challenges[0].ChallengeID);
  ASSERT_TRUE(stored && stored->found);
  // The epoch is finished: later blocks write nothing.
  RetrievalProbeGenResult again = f.Advance(1, 23, 300);
  EXPECT_TRUE(again.Done);
  // Zero steps show that the call returned at the stored Done flag without walking the roster
  // again.
  EXPECT_EQ(again.Examined, 0u);
}

TEST(ProbeGen, AScanWalksTheOrdinalsFromItsSeededStartAndTheCapHolds) {
  ProbeFixture f;
  f.StoreProbeParams(100, 2);
  f.AddStoringMiner(1, 10'000, 4);  // ordinals 0 (a hole) to 4
  RetrievalProbeGenResult r = f.Advance(1, 99, 300);
  const uint64_t start = SeedOrdinal(99, 1, 5);
  std::vector<Hash> want;
  for (uint64_t i = 0; i < 5 && want.size() < 2; ++i) {
    // Mirrors the scan up to the cap of 2: a start of 3 would expect ordinals 3 and 4, a start of
    // 4 would expect 4, pass the hole at 0, then expect 1.
    const uint64_t o = (start + i) % 5;
    if (o != 0) want.push_back(RosterIntent(1, static_cast<uint32_t>(o)));
  }
  std::vector<Hash> got;
  for (const Challenge& c : r.Challenges) got.push_back(c.IntentID);
  EXPECT_EQ(got, want);
  // One miner step, the five ordinals, then the miner step that ends the rotation: the scan
  // does not stop at the cap.
  EXPECT_EQ(r.Examined, 7u);
  EXPECT_TRUE(r.Done);
}

TEST(ProbeGen, TheStepBudgetBoundsABlock) {
  ProbeFixture f;
  f.StoreProbeParams(1000, 1);
  for (uint32_t id = 1; id <= 400; ++id) f.AddStoringMiner(id, 10'000, 1);
  // The requested 1000 steps are cut to 300. Loading 400 miners takes more steps than that, so the
  // walk cannot finish here.
  RetrievalProbeGenResult capped = f.Advance(1, 7, 1000);
  EXPECT_EQ(capped.Examined, 300u);
  EXPECT_FALSE(capped.Done);
  // Resumes the same cursor: the stored Examined adds up to 300 + 150 = 450, while each result
  // counts only its own steps.
  RetrievalProbeGenResult fallback = f.Advance(1, 7, 0);
  EXPECT_EQ(fallback.Examined, 150u);
  chain::Context ctx = f.Ctx();
  auto state = GetProbeGenState(f.k, ctx);
  ASSERT_TRUE(state && state->found);
  EXPECT_EQ(state->value.Examined, 450u);
  EXPECT_EQ(state->value.Created, capped.Created + fallback.Created);
  // Epoch 0 is refused before the cursor is read, so the error is this one and not that the stored
  // cursor is ahead.
  auto behind = AdvanceRetrievalProbeGen(f.k, ctx, 0, 7, 10);
  ASSERT_FALSE(behind);
  EXPECT_EQ(behind.error().Text(),
            "invalid retrieval probe generation state: epoch index must be positive");
}

// Each miner is held back by a different rule: miner 1 by a suspension, miner 2 by owning the only
// intent it stores.
TEST(ProbeGen, SuspendedMinersAndTheirOwnFilesGetNoProbe) {
  ProbeFixture f;
  f.StoreProbeParams(100, 5);
  f.AddStoringMiner(1, 10'000, 1);
  f.AddStoringMiner(2, 10'000, 1);
  {
    chain::Context ctx = f.Ctx();
    RetrievalState r;
    r.SchemaVersion = 2;
    r.MinerID = 1;
    // One second past the block time is the smallest value that still suspends, since the check is
    // strictly greater than `now`.
    r.RetrievalSuspendUntilUnix = kNow + 1;
    ASSERT_TRUE(SetRetrievalState(f.k, ctx, r));
    auto in = GetIntent(f.k, ctx, RosterIntent(2, 1));
    in->value.Owner = RosterAddress(2);
    ASSERT_TRUE(SetIntent(f.k, ctx, RosterIntent(2, 1), in->value));
  }
  RetrievalProbeGenResult r = f.Advance(1, 5, 300);
  EXPECT_TRUE(r.Challenges.empty());
  // With nothing created, the walk ended by running out of miners, not by reaching the target of
  // 100.
  EXPECT_TRUE(r.Done);
}

// Covers both ways a cursor can be terminal from the start: no miners leaves the start miner at 0,
// no target keeps it at 4. Both must pass EncodeProbeGenState, or the epoch's first call would
// fail on saving.
TEST(ProbeGen, AFreshCursorWithoutATargetCanBeSavedWhateverTheRoster) {
  struct Case {
    const char* name;
    uint32_t high_water;
    uint32_t target;
    uint32_t want_start;
    bool want_done;
  };
  const Case cases[] = {
      {"no miners", 0, 100, 0, true},
      {"no target, ten miners", 10, 0, 23 % 10 + 1, true},
      {"target and miners", 10, 100, 23 % 10 + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Params p = DefaultParams();
    p.RetrievalProbesPerEpoch = c.target;
    ProbeGenState s = FreshProbeGenState(1, 23, c.high_water, p);
    EXPECT_EQ(s.Done, c.want_done);
    EXPECT_EQ(s.StartMinerID, c.want_start);
    if (!c.want_done) continue;  // a walking cursor needs its first miner step first
    auto saved = EncodeProbeGenState(s);
    EXPECT_TRUE(saved.has_value()) << saved.error().Text();
  }
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
