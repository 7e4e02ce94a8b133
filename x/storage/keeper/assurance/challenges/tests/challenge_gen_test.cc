// The per-epoch challenge generation: resuming across blocks within 500 examined miners and 8
// builds a block, and its weighted, rotation and fill phases.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "x/storage/keeper/assurance/challenges/challenge_gen.h"
#include "x/storage/keeper/assurance/challenges/tests/challenge_fixture.h"
#include "x/storage/types/rules/challenge_seed.h"

namespace zelk::storage::keeper::testing {
namespace {

EpochState Epoch(uint64_t index) { return TestEpoch(index, kNow - 100); }

// The epoch seed computed here from its definition, apart from the keeper's code.
uint64_t SeedOf(const EpochState& e) {
  core::Bytes data;
  const std::string tag = "ostrel/storage/storage-epoch-seed";
  data.insert(data.end(), tag.begin(), tag.end());
  data.insert(data.end(), e.EpochID.begin(), e.EpochID.end());
  for (int s = 56; s >= 0; s -= 8) data.push_back(static_cast<uint8_t>(e.Index >> s));
  for (int s = 56; s >= 0; s -= 8) {
    data.push_back(static_cast<uint8_t>(static_cast<uint64_t>(e.StartedAtUnix) >> s));
  }
  const core::Sha256Digest d = core::Sha256(data);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | d[i];
  return v;
}

// The challenges assigned in the events so far: slot -> miner.
std::map<uint64_t, uint32_t> AssignedBySlot(ChallengeFixture& f) {
  std::map<uint64_t, uint32_t> out;
  for (const chain::Event& e : f.events.Events()) {
    if (e.type != "ostrel.storage_challenge_assigned") continue;
    out[std::stoull(e.attributes[2].value)] = static_cast<uint32_t>(std::stoul(e.attributes[1].value));
  }
  return out;
}

ChallengeGenState StoredState(ChallengeFixture& f) {
  chain::Context ctx = f.Ctx();
  auto s = getChallengeGenState(f.k, ctx);
  EXPECT_TRUE(s && s->found);
  return s && s->found ? s->value : ChallengeGenState{};
}

// Miners 1 and 2 store one receipt each; miner 1's belongs to its own file: it has weight but
// nothing to prove.
void GiveMinerNothingToProve(ChallengeFixture& f) {
  f.AddStoringMiner(1, 1000, 1);
  f.AddStoringMiner(2, 1000, 1);
  chain::Context ctx = f.Ctx();
  auto in = GetIntent(f.k, ctx, RosterIntent(1, 1));
  ASSERT_TRUE(in && in->found);
  in->value.Owner = RosterAddress(1);
  ASSERT_TRUE(SetIntent(f.k, ctx, RosterIntent(1, 1), in->value));
}

TEST(ChallengeGen, EpochSeedFollowsItsDefinition) {
  EXPECT_EQ(storageEpochSeed(Epoch(3)), SeedOf(Epoch(3)));
  EXPECT_NE(storageEpochSeed(Epoch(3)), storageEpochSeed(Epoch(4)));
  // Fixed values, computed apart from this code: the first 8 bytes of SHA-256 over the tag,
  // "epoch_3", index 3 and start 1699999900 (both 8 bytes big-endian).
  EXPECT_EQ(storageEpochSeed(Epoch(3)), 0xbfffc8c0b26cb9e1ull);
  EXPECT_EQ(storageEpochSeed(Epoch(4)), 0x23d561342e98a018ull);
}

TEST(ChallengeGen, ResumesAcrossBlocksAtEightBuildsABlock) {
  ChallengeFixture f;
  f.StoreParams(20, 2);
  for (uint32_t id = 1; id <= 30; ++id) f.AddStoringMiner(id, 10'000, 2);
  const std::vector<uint32_t> want_created = {8, 8, 4};
  uint32_t total = 0;
  for (size_t block = 0; block < want_created.size(); ++block) {
    SCOPED_TRACE(block);
    chain::Context ctx = f.Ctx(kNow + static_cast<int64_t>(block) * 6);
    auto r = AdvanceChallengeGen(f.k, ctx, Epoch(1), 500);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Created, want_created[block]);
    EXPECT_EQ(r->Done, block + 1 == want_created.size());
    total += r->Created;
  }
  EXPECT_EQ(total, 20u);
  EXPECT_EQ(AssignedBySlot(f).size(), 20u);
  ChallengeGenState s = StoredState(f);
  EXPECT_EQ(s.Phase, kGenPhaseTerminal);
  EXPECT_EQ(s.TerminalReason, kGenTerminalTargetReached);
  // Finished: later calls do nothing.
  chain::Context ctx = f.Ctx(kNow + 60);
  auto done = AdvanceChallengeGen(f.k, ctx, Epoch(1), 500);
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, (ChallengeGenResult{0, 0, 0, true}));
  auto ahead = AdvanceChallengeGen(f.k, ctx, Epoch(2), 500);
  ASSERT_FALSE(ahead);
  EXPECT_EQ(ahead.error().Text(),
            "invalid challenge generation state: cursor epoch 1 behind open epoch 2");
}

TEST(ChallengeGen, ExaminesAtMost500MinersABlock) {
  ChallengeFixture f;
  f.StoreParams(3, 1);  // two weighted draws
  for (uint32_t id = 1; id < 1200; ++id) f.AddStoringMiner(id, 0, 0);
  f.AddStoringMiner(1200, 10'000, 1);  // the only miner with a weight
  // The first draw walks 1,200 miners over three blocks; the second starts in the third
  // block with the 300 units left.
  const std::vector<uint64_t> want_examined = {500, 500, 500};
  for (size_t block = 0; block < want_examined.size(); ++block) {
    SCOPED_TRACE(block);
    chain::Context ctx = f.Ctx(kNow + static_cast<int64_t>(block) * 6);
    auto r = AdvanceChallengeGen(f.k, ctx, Epoch(1), 0);  // 0 means the full 500
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Examined, want_examined[block]);
    EXPECT_EQ(r->Created, block == 2 ? 1u : 0u);
    if (block < 2) {
      EXPECT_EQ(StoredState(f).DrawCursor, 500u * (block + 1));
    }
  }
  EXPECT_EQ(AssignedBySlot(f), (std::map<uint64_t, uint32_t>{{0, 1200}}));
  EXPECT_EQ(StoredState(f).DrawCursor, 300u);
}

TEST(ChallengeGen, DrawsReuseTheBlocksReadsAndLandWhereAReadEachTimeWould) {
  // 300 miners of one weight: each draw walks about half the roster from miner 1. Reading each
  // record once a block, a block builds its eight challenges; reading every record again for
  // every draw, 500 reads gave about three.
  auto run = [](int budget, size_t blocks) {
    ChallengeFixture f;
    f.StoreParams(64, 2);
    for (uint32_t id = 1; id <= 300; ++id) f.AddStoringMiner(id, 10'000, 2);
    std::vector<uint32_t> created;
    for (size_t block = 0; block < blocks; ++block) {
      chain::Context ctx = f.Ctx(kNow + static_cast<int64_t>(block));
      auto r = AdvanceChallengeGen(f.k, ctx, Epoch(1), budget);
      EXPECT_TRUE(r) << r.error().Text();
      if (!r) break;
      created.push_back(r->Created);
    }
    return std::pair{created, AssignedBySlot(f)};
  };
  auto [full, drawn] = run(500, 2);
  EXPECT_EQ(full, (std::vector<uint32_t>{8, 8}));
  ASSERT_EQ(drawn.size(), 16u);
  // One read a block: the same miners at the same slots.
  auto [slow, drawn_slowly] = run(1, 4000);
  std::map<uint64_t, uint32_t> first16;
  for (const auto& [slot, miner] : drawn_slowly) {
    if (slot < 16) first16[slot] = miner;
  }
  EXPECT_EQ(first16, drawn);
}

TEST(ChallengeGen, WeightedDrawLandsWhereTheRunningWeightPassesTheThreshold) {
  ChallengeFixture f;
  f.StoreParams(3, 1);
  const std::vector<uint64_t> weights = {100, 200, 300, 400};
  for (uint32_t id = 1; id <= 4; ++id) f.AddStoringMiner(id, weights[id - 1], 1);
  chain::Context ctx = f.Ctx();
  auto r = AdvanceChallengeGen(f.k, ctx, Epoch(5), 500);
  ASSERT_TRUE(r) << r.error().Text();
  const uint64_t threshold = mixChallengeSeed(SeedOf(Epoch(5)), 0, "miner") % 1000;
  uint64_t sum = 0;
  uint32_t want = 0;
  for (uint32_t id = 1; id <= 4 && want == 0; ++id) {
    sum += weights[id - 1];
    if (threshold < sum) want = id;
  }
  EXPECT_EQ(AssignedBySlot(f).at(0), want);
}

TEST(ChallengeGen, RotationTakesTheLeastRecentlyChallengedNotYetPicked) {
  ChallengeFixture f;
  f.StoreParams(4, 2);
  // Miner 6 was challenged longest ago, miner 5 never: 5 comes first, then 6, 4, ...
  const std::vector<int64_t> last = {600, 500, 400, 300, 0, 100};
  for (uint32_t id = 1; id <= 6; ++id) f.AddStoringMiner(id, 1000, 2, last[id - 1]);
  chain::Context ctx = f.Ctx();
  auto r = AdvanceChallengeGen(f.k, ctx, Epoch(1), 500);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Created, 4u);
  EXPECT_TRUE(r->Done);
  std::map<uint64_t, uint32_t> by_slot = AssignedBySlot(f);
  ASSERT_EQ(by_slot.size(), 4u);
  const std::set<uint32_t> weighted = {by_slot[0], by_slot[1]};
  std::vector<uint32_t> order = {5, 6, 4, 3, 2, 1};
  std::vector<uint32_t> want;
  for (uint32_t id : order) {
    if (!weighted.count(id) && want.size() < 2) want.push_back(id);
  }
  EXPECT_EQ((std::vector<uint32_t>{by_slot[2], by_slot[3]}), want);
}

TEST(ChallengeGen, FillDrawsCoverWhatRotationCannotAndReportTheShortfall) {
  ChallengeFixture f;
  f.StoreParams(3, 1);
  f.AddStoringMiner(1, 1000, 3);  // the only miner: rotation finds nobody left
  chain::Context ctx = f.Ctx();
  auto r = AdvanceChallengeGen(f.k, ctx, Epoch(1), 500);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Created, 3u);
  EXPECT_TRUE(r->Done);
  ChallengeGenState s = StoredState(f);
  EXPECT_EQ(s.WeightedCreated, 2u);
  EXPECT_EQ(s.Rotated, 0u);
  EXPECT_EQ(s.FillCreated, 1u);
  EXPECT_EQ(s.RotationShortfall, 1u);
  EXPECT_EQ(f.events.Events().back(),
            (chain::Event{"ostrel.storage_challenge_rotation_shortfall", {}}
                 .Add("epoch_index", "1")
                 .Add("rotation_slots", "1")
                 .Add("rotated", "0")
                 .Add("shortfall", "1")));
}

TEST(ChallengeGen, NoWeightFinishesAtOnce) {
  ChallengeFixture f;
  f.StoreParams(4, 2);
  f.AddStoringMiner(1, 0, 0);
  chain::Context ctx = f.Ctx();
  auto r = AdvanceChallengeGen(f.k, ctx, Epoch(1), 500);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, (ChallengeGenResult{0, 0, 0, true}));
  ChallengeGenState s = StoredState(f);
  EXPECT_EQ(s.TerminalReason, kGenTerminalNoCandidates);
  EXPECT_EQ(s.RotationShortfall, 2u);
}

TEST(ChallengeGen, ADrawPastAMinerWithNothingToProveTriesTheNext) {
  ChallengeFixture f;
  f.StoreParams(3, 1);
  GiveMinerNothingToProve(f);
  chain::Context ctx = f.Ctx();
  auto r = AdvanceChallengeGen(f.k, ctx, Epoch(1), 500);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(AssignedBySlot(f).at(0), 2u);
}

// A rotation candidate with weight but nothing to prove keeps its slot free and is reported
// skipped; the fill draws then cover the target.
TEST(ChallengeGen, ARotationCandidateWithNothingToProveIsSkippedWithAnEvent) {
  ChallengeFixture f;
  f.StoreParams(3, 1);
  GiveMinerNothingToProve(f);
  chain::Context ctx = f.Ctx();
  auto r = AdvanceChallengeGen(f.k, ctx, Epoch(7), 500);
  ASSERT_TRUE(r) << r.error().Text();
  std::vector<chain::Event> skipped;
  for (const chain::Event& e : f.events.Events()) {
    if (e.type == "ostrel.storage_challenge_rotation_skipped") skipped.push_back(e);
  }
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0], (chain::Event{"ostrel.storage_challenge_rotation_skipped", {}}
                             .Add("miner_id", "1")
                             .Add("reason", "no_challengeable_receipt")
                             .Add("epoch_index", "7")));
  ChallengeGenState s = StoredState(f);
  EXPECT_EQ(s.Rotated, 0u);
  EXPECT_EQ(s.RotationShortfall, 1u);
  for (const auto& [slot, miner] : AssignedBySlot(f)) EXPECT_EQ(miner, 2u) << "slot " << slot;
}


// A rotation candidate that loses its weight between the scan that offered it and its turn is
// skipped as not auditable: no challenge, its slot stays free, and the fill draws cover the
// target. The scan ends one block with the eight builds of the weighted draws spent, so the
// candidate's turn comes in the next.
TEST(ChallengeGen, ARotationCandidateThatLostItsWeightIsSkippedAsNotAuditable) {
  ChallengeFixture f;
  f.StoreParams(9, 1);
  f.AddStoringMiner(1, uint64_t{1} << 40, 2);
  f.AddStoringMiner(2, uint64_t{1} << 40, 2);
  f.AddStoringMiner(3, 1, 2);  // so light that no weighted draw lands on it
  chain::Context first = f.Ctx();
  auto r = AdvanceChallengeGen(f.k, first, Epoch(4), 500);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_FALSE(r->Done);
  ChallengeGenState s = StoredState(f);
  ASSERT_EQ(s.WeightedCreated, 8u);
  ASSERT_EQ(s.RotationHead.size(), 1u);
  ASSERT_EQ(s.RotationHead[0].MinerID, 3u);
  // Miner 3 stores nothing any more.
  Miner m = f.StoredMiner(3);
  m.StoredBytes = 0;
  ASSERT_TRUE(SetMiner(f.k, first, m));
  (void)f.events.Take();
  chain::Context next = f.Ctx();
  r = AdvanceChallengeGen(f.k, next, Epoch(4), 500);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->Done);
  std::vector<chain::Event> skipped;
  for (const chain::Event& e : f.events.Events()) {
    if (e.type == "ostrel.storage_challenge_rotation_skipped") skipped.push_back(e);
  }
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0], (chain::Event{"ostrel.storage_challenge_rotation_skipped", {}}
                             .Add("miner_id", "3")
                             .Add("reason", "not_auditable")
                             .Add("epoch_index", "4")));
  s = StoredState(f);
  EXPECT_EQ(s.Rotated, 0u);
  EXPECT_EQ(s.FillCreated, 1u);
  EXPECT_EQ(s.RotationShortfall, 1u);
  for (const auto& [slot, miner] : AssignedBySlot(f)) EXPECT_NE(miner, 3u) << "slot " << slot;
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
