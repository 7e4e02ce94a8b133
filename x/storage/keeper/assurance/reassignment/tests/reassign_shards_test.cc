// MsgReassignShards: the undelivered slots of a pending intent are placed deterministically
// (the rotation's picks worked out by hand from SHA-256 of the intent id and segment), within
// the segment's cap, with the reservations moved and coverage turning the intent uploaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x/storage/keeper/assurance/reassignment/reassign_shards.h"
#include "x/storage/keeper/assurance/repairs/tests/stored_intent.h"
#include "x/storage/keeper/core/keys/intent_keys.h"

namespace zelk::storage::keeper::testing {
namespace {

// A pending one-segment intent whose slots 3, 4 and 5 have no receipt; their assigned miners
// 4, 5 and 6 have exited.
class ReassignWorld : public ChallengeFixture {
 public:
  // Leaves miners 1, 2, 3 and 7 active. The segment has receipts from miners 1 to 3 and still
  // names the exited miners 4 to 6 for its open slots.
  ReassignWorld() {
    chain::Context ctx = Ctx();
    EXPECT_TRUE(SetParams(k, ctx, DefaultParams()));
    for (uint32_t id = 1; id <= 7; ++id) EXPECT_TRUE(PutEmptyMiner(k, ctx, id));
    // The intent id feeds the rotation, so another fill byte would change the picks expected
    // below.
    intent.fill(0x61);
    EXPECT_TRUE(PutStoredIntent(k, ctx, intent,
                                {1, kIntentStatusPending, kStorageStatusAwaitingUpload}));
    // Only the receipt rows go. The commit summary still counts the segment as covered, which is
    // what lets the intent turn uploaded once it is reassigned.
    for (uint16_t slot = 3; slot < 6; ++slot) {
      EXPECT_TRUE(k.store(ctx).Delete(SlotReceiptKey(intent, slot)));
    }
    for (uint32_t id = 4; id <= 6; ++id) Exit(id);
  }

  // Changes the status alone, so segments go on naming the miner although it is no longer a
  // candidate.
  void Exit(uint32_t id) {
    chain::Context ctx = Ctx();
    Miner m = GetMiner(id);
    m.Status = kMinerStatusExited;
    EXPECT_TRUE(SetMiner(k, ctx, m));
  }

  // The signer is the stored intent's owner; any other address is refused before the intent's
  // status is looked at.
  MsgReassignShards Msg() {
    MsgReassignShards m;
    m.Signer = Bech32(Addr(0x0C));
    m.IntentId = core::Bytes(intent.begin(), intent.end());
    return m;
  }

  Hash intent{};
};

class ReassignShardsTest : public ::testing::Test, public ReassignWorld {};

// Miners 1 to 3 each start with one receipt, so a single pick brings them to the cap of 2. That is
// why the set to choose from shrinks from four miners to three and then to two.
TEST_F(ReassignShardsTest, FourCandidatesShareTheSlotsWithinTheirCap) {
  chain::Context ctx = Ctx();
  auto r = ReassignShards(k, ctx, Msg());
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // Candidates 1, 2, 3, 7 (cap 2, three distinct wanted, already met by the receipts): slot 3
  // takes rotation 1 of 4 -> (1 + 3) mod 4 = miner 1; slot 4 rotation 2 of {2, 3, 7} ->
  // (2 + 4) mod 3 = miner 2; slot 5 rotation 1 of {3, 7} -> (1 + 5) mod 2 = miner 3.
  EXPECT_EQ(r->Reassigned, 3u);
  const SegmentState seg = GetSegmentState(k, ctx, intent, 0, false)->value;
  EXPECT_EQ(seg.MinerIDs, (std::array<uint32_t, 6>{1, 2, 3, 1, 2, 3}));
  // Four candidates give a base cap of 2, and no holder has more than one receipt to raise it.
  EXPECT_EQ(seg.MaxShardsPerMiner, 2);
  EXPECT_EQ(seg.RequiredDistinct, 3);
  EXPECT_TRUE(seg.DiversitySatisfied);
  for (uint32_t id : {1u, 2u, 3u}) {
    EXPECT_EQ(GetMiner(id).ReservedBytes, kShardBytes);
    EXPECT_EQ(GetMinerIntentAggregate(k, ctx, intent, id)->value.ReservedBytes, kShardBytes);
  }
  // Miner 7 was eligible for all three slots, but the rotation never landed on it.
  EXPECT_EQ(GetMiner(7).ReservedBytes, 0u);
  const Intent in = GetIntent(k, ctx, intent)->value;
  EXPECT_EQ(in.Status, kIntentStatusUploaded);
  EXPECT_EQ(in.ReadyAtUnix, kNow);
  EXPECT_EQ(GetCommitSummary(k, ctx, intent, 1)->value.UpdatedHeight, 10u);
}

// With miner 7 alone, the cap is (1 + 5) / 1 = 6 and one distinct miner is enough. The exited
// miners 1 to 3 still count as holders, so the segment stays diverse.
TEST_F(ReassignShardsTest, OneCandidateTakesEverySlot) {
  for (uint32_t id = 1; id <= 3; ++id) Exit(id);
  chain::Context ctx = Ctx();
  auto r = ReassignShards(k, ctx, Msg());
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->Reassigned, 3u);
  const SegmentState seg = GetSegmentState(k, ctx, intent, 0, false)->value;
  EXPECT_EQ(seg.MinerIDs, (std::array<uint32_t, 6>{1, 2, 3, 7, 7, 7}));
  EXPECT_EQ(seg.MaxShardsPerMiner, 6);
  EXPECT_EQ(seg.RequiredDistinct, 1);
  EXPECT_EQ(GetMiner(7).ReservedBytes, 3 * kShardBytes);
  // Run again: the assignment stands, nothing moves.
  auto again = ReassignShards(k, ctx, Msg());
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  // Miner 7 is now the assigned miner and passes every test for keeping its slots, so no field of
  // the segment changes and the call returns before Write.
  EXPECT_EQ(again->Reassigned, 0u);
  // Still three shards rather than six or none: the release and the new placements are both
  // dropped with the branch.
  EXPECT_EQ(GetMiner(7).ReservedBytes, 3 * kShardBytes);
}

// The cases build on one another, and each shows which check comes first when several would fail.
TEST_F(ReassignShardsTest, RefusalsAndTheDeadline) {
  chain::Context ctx = Ctx();
  Intent in = GetIntent(k, ctx, intent)->value;
  // Equal to the block time of ctx, so calls with ctx are still in time and reach the later
  // checks, while one second more is too late.
  in.DeadlineUnix = kNow;
  ASSERT_TRUE(SetIntent(k, ctx, intent, in));
  chain::Context late = Ctx(kNow + 1);
  auto passed = ReassignShards(k, late, Msg());
  ASSERT_FALSE(passed.has_value());
  EXPECT_EQ(passed.error().Text(), "intent lifecycle transition is invalid: upload deadline passed");
  MsgReassignShards stranger = Msg();
  stranger.Signer = Bech32(Addr(0x0D));
  auto other = ReassignShards(k, ctx, stranger);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().Text(), "intent owner mismatch");
  // Miners 4 to 6 have already exited, so this empties the candidate list.
  for (uint32_t id : {1u, 2u, 3u, 7u}) Exit(id);
  auto none = ReassignShards(k, ctx, Msg());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "storage assignment has no feasible miner set: no active miner "
                                 "with free capacity to reassign to");
  // There are still no candidates, but the status check comes earlier and decides the error.
  in.Status = kIntentStatusFinalized;
  ASSERT_TRUE(SetIntent(k, ctx, intent, in));
  auto finalized = ReassignShards(k, ctx, Msg());
  ASSERT_FALSE(finalized.has_value());
  EXPECT_EQ(finalized.error().Text(),
            "intent lifecycle transition is invalid: intent status 5 cannot be reassigned");
  // The intent is still finalized, so this error shows that the pause is checked before the
  // intent.
  pause.SetPaused(txblacklist::kSurfaceStorage);
  auto paused = ReassignShards(k, ctx, Msg());
  ASSERT_FALSE(paused.has_value());
  EXPECT_EQ(paused.error().Text(), "storage write surface is paused: write surface is paused");
}

TEST(PickReassignCandidate, FallsBackToUsedCandidatesAndRefusesWhenNoneFits) {
  std::vector<AssignmentCandidate> candidates = {{1, 100}, {2, 100}};
  Hash intent{};
  intent.fill(0x61);
  // Both used, distinct wanted: the second pass takes both; rotation 1 of 2, shard 0 -> miner 2.
  auto pick = pickReassignCandidate(candidates, {{0, 1}, {1, 1}}, {0, 1}, {100, 100}, 10, 3, true,
                                    intent, 0, 0);
  ASSERT_TRUE(pick.has_value());
  // The pick is a position: (1 + 0) mod 2 = 1, which is miner 2.
  EXPECT_EQ(*pick, 1u);
  // Both miners have room for 10 bytes but already hold 3 shards, so the cap alone rules them out.
  auto full = pickReassignCandidate(candidates, {{0, 3}, {1, 3}}, {0, 1}, {100, 100}, 10, 3, false,
                                    intent, 0, 2);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().Text(), "storage assignment has no feasible miner set: segment 0 cannot "
                                 "place shard 2 within cap 3 (candidates: 2)");
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
