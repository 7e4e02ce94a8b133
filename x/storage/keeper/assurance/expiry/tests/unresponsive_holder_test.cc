// The repairs of an unresponsive holder: a proof deadline after the second failure in a row, a
// task opens for every slot the miner holds, walked a bounded number of slots a block; the walk
// waits for an epoch budget, funds the holder's unpaid automatic tasks, takes the place of a
// request nobody claimed, and stops when the miner proves again. The failure of a shard not yet
// known lost sweeps the holder: each of its other receipts without a live task is challenged,
// whatever the miner proves meanwhile; so is a holder that misses a retrieval probe counted
// against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "x/storage/keeper/assurance/challenges/challenge_state.h"
#include "x/storage/keeper/assurance/expiry/challenge_expiry.h"
#include "x/storage/keeper/assurance/expiry/holder_sweep.h"
#include "x/storage/keeper/assurance/repairs/holder_repairs.h"
#include "x/storage/keeper/assurance/repairs/repair_task_store.h"
#include "x/storage/keeper/assurance/repairs/tests/stored_intent.h"
#include "x/storage/keeper/assurance/retrieval/retrieval_state.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"

namespace zelk::storage::keeper::testing {
namespace {

constexpr uint16_t kSegments = 3;
// Miner 1 holds slot s when s % 6 == 0: shard 0 of each of the three segments.
const std::vector<uint16_t> kHeldSlots = {0, 6, 12};

class UnresponsiveHolder : public ::testing::Test, public ChallengeFixture {
 public:
  UnresponsiveHolder() {
    chain::Context ctx = Ctx();
    EXPECT_TRUE(SetParams(k, ctx, DefaultParams()));
    for (uint32_t id = 1; id <= 7; ++id) EXPECT_TRUE(PutEmptyMiner(k, ctx, id));
    intent.fill(0x61);
    EXPECT_TRUE(PutStoredIntent(k, ctx, intent, {.segments = kSegments}));
    Fund(10'000'000);
  }

  void Fund(int64_t wei) {
    economics.mining_budget = EpochMiningBudget{"epoch_2", core::BigInt(wei), core::BigInt(0)};
  }

  // Miner 1's challenge for slot 0, the `n`th of its kind.
  Challenge Owed(uint8_t n) {
    Challenge c = StoredChallenge(intent, kNow);
    c.ChallengeID[0] = n;
    c.ShardHash = StoredShardHash(0, kSegments);
    return c;
  }

  void FailOnce(uint8_t n) {
    chain::Context ctx = Ctx();
    ASSERT_TRUE(SetChallenge(k, ctx, Owed(n)));
    auto expired = ExpireOverdueChallenges(k, ctx, kNow);
    ASSERT_TRUE(expired) << expired.error().Text();
  }

  // The first block in which a walk marked at kNow runs.
  chain::Context Due() { return Ctx(kNow + DefaultParams().ProofDeadlineSeconds); }

  // Miner 1 as the failures of a streak leave it, its walk marked at kNow.
  void MarkFailing() {
    chain::Context ctx = Ctx();
    Miner m = StoredMiner(1);
    m.ConsecutiveFailures = 2;
    ASSERT_TRUE(SetMiner(k, ctx, m));
    ASSERT_TRUE(markUnresponsiveHolder(k, ctx, 1));
  }

  Found<RepairTask> Task(uint16_t slot) {
    chain::Context ctx = Ctx();
    return *GetRepairTask(k, ctx, RepairTaskID(intent, slot / 6, static_cast<uint8_t>(slot % 6)));
  }

  bool Walking() {
    chain::Context ctx = Ctx();
    return *k.store(ctx).Has(HolderRepairsKey(1));
  }

  std::vector<std::string> RequestedReasons() {
    std::vector<std::string> out;
    for (const chain::Event& e : events.Take()) {
      if (e.type == "ostrel.storage_repair_task_requested") out.push_back(e.attributes[2].value);
    }
    return out;
  }

  bool Sweeping() {
    chain::Context ctx = Ctx();
    return *k.store(ctx).Has(HolderSweepKey(1));
  }

  // The challenges assigned since the events were last taken, by slot.
  std::map<uint16_t, Challenge> Assigned(chain::Context& ctx) {
    std::map<uint16_t, Challenge> out;
    for (const chain::Event& e : events.Take()) {
      if (e.type != "ostrel.storage_challenge_assigned") continue;
      auto id = core::HexDecode(e.attributes[0].value);
      Hash h{};
      if (!id || id->size() != h.size()) continue;
      std::copy(id->begin(), id->end(), h.begin());
      const Found<Challenge> c = *GetChallenge(k, ctx, h);
      if (c.found) out[static_cast<uint16_t>(c.value.SegmentIndex * 6 + c.value.ShardIndex)] = c.value;
    }
    return out;
  }

  Hash intent{};
};

TEST_F(UnresponsiveHolder, TheSecondFailureInARowOpensEveryHeldSlot) {
  FailOnce(1);
  EXPECT_EQ(RequestedReasons(), std::vector<std::string>{"proof_timeout"});
  // The first failure starts the wait; one failure alone never opens the walk.
  EXPECT_TRUE(Walking());
  chain::Context due = Due();
  EXPECT_EQ(*AdvanceHolderRepairs(k, due, 64), 0u);
  EXPECT_FALSE(Task(6).found);
  EXPECT_TRUE(Walking());

  chain::Context early = Ctx(kNow + DefaultParams().ProofDeadlineSeconds - 1);
  ASSERT_TRUE(SetChallenge(k, early, Owed(2)));
  ASSERT_TRUE(ExpireOverdueChallenges(k, early, kNow + DefaultParams().ProofDeadlineSeconds - 1));
  // The miner has until a proof deadline after its first failure to answer anything.
  EXPECT_TRUE(Walking());
  EXPECT_EQ(RequestedReasons(), std::vector<std::string>{});
  EXPECT_FALSE(Task(6).found);
  // Then slot 0, which has its live task, is left, and the others open in one block, with
  // rewards.
  EXPECT_EQ(*AdvanceHolderRepairs(k, due, 64), 3u);
  EXPECT_EQ(RequestedReasons(), (std::vector<std::string>{"unavailable_miner", "unavailable_miner"}));
  EXPECT_FALSE(Walking());
  for (uint16_t slot : kHeldSlots) {
    SCOPED_TRACE(slot);
    const Found<RepairTask> t = Task(slot);
    ASSERT_TRUE(t.found);
    EXPECT_EQ(t.value.Status, kRepairStatusPending);
    EXPECT_EQ(t.value.Reason, slot == 0 ? kRepairReasonProofTimeout : kRepairReasonUnavailableMiner);
    EXPECT_GT(AmountOrZero(t.value.Reward), 0);
    EXPECT_EQ(t.value.EpochID, "epoch_2");
    EXPECT_EQ(t.value.ShardHash, StoredShardHash(slot, kSegments));
    EXPECT_EQ(t.value.ShardSize, kShardBytes);
    EXPECT_EQ(t.value.AssigneeID, 0u);
  }
  // Slots of other miners are not touched.
  EXPECT_FALSE(Task(1).found);
  EXPECT_FALSE(Task(7).found);
}

TEST_F(UnresponsiveHolder, TheWalkResumesFromItsCursorAcrossBlocks) {
  MarkFailing();
  chain::Context ctx = Due();
  for (size_t block = 0; block < kHeldSlots.size(); ++block) {
    SCOPED_TRACE(block);
    auto walked = AdvanceHolderRepairs(k, ctx, 1);
    ASSERT_TRUE(walked) << walked.error().Text();
    EXPECT_EQ(*walked, 1u);
    for (size_t i = 0; i < kHeldSlots.size(); ++i) EXPECT_EQ(Task(kHeldSlots[i]).found, i <= block);
    // The row goes with the walk past the last slot.
    EXPECT_EQ(Walking(), block + 1 < kHeldSlots.size());
  }
  // A new walk; a mark while it is under way keeps its cursor.
  ASSERT_TRUE(markUnresponsiveHolder(k, ctx, 1));
  chain::Context next = Ctx(kNow + 2 * DefaultParams().ProofDeadlineSeconds);
  ASSERT_EQ(*AdvanceHolderRepairs(k, next, 1), 1u);
  const core::Bytes walking = k.store(next).Get(HolderRepairsKey(1))->value_or(core::Bytes{});
  EXPECT_EQ(walking.size(), 43u);
  ASSERT_TRUE(markUnresponsiveHolder(k, next, 1));
  EXPECT_EQ(k.store(next).Get(HolderRepairsKey(1))->value_or(core::Bytes{}), walking);
}

TEST_F(UnresponsiveHolder, AnEmptyBudgetHoldsTheWalkUntilTheEpochHasOne) {
  Fund(0);
  MarkFailing();
  chain::Context ctx = Due();
  EXPECT_EQ(*AdvanceHolderRepairs(k, ctx, 64), 0u);
  EXPECT_TRUE(Walking());
  for (uint16_t slot : kHeldSlots) EXPECT_FALSE(Task(slot).found);
  EXPECT_EQ(economics.reward_pools.PendingRepairRewards, core::BigInt(0));

  Fund(10'000'000);
  EXPECT_EQ(*AdvanceHolderRepairs(k, ctx, 64), 3u);
  EXPECT_FALSE(Walking());
  for (uint16_t slot : kHeldSlots) EXPECT_TRUE(Task(slot).found);
}

TEST_F(UnresponsiveHolder, AnUnpaidAutomaticTaskIsFundedAndOthersAreLeft) {
  // The first failure came in a block without budget: its task opened without reward.
  Fund(0);
  FailOnce(1);
  ASSERT_EQ(AmountOrZero(Task(0).value.Reward), 0);
  chain::Context ctx = Ctx();
  // Slot 6 has a request nobody claimed (open, unpaid), slot 12 a claimed one: the walk's task
  // takes the request's place, the claimed one is left to its miner.
  for (uint16_t slot : {uint16_t{6}, uint16_t{12}}) {
    RepairTask t;
    t.SchemaVersion = 2;
    t.IntentID = intent;
    t.SegmentIndex = slot / 6;
    t.ShardIndex = 0;
    t.TaskID = RepairTaskID(intent, t.SegmentIndex, 0);
    t.ShardHash = StoredShardHash(slot, kSegments);
    t.ShardSize = kShardBytes;
    t.Reason = kRepairReasonMissingShard;
    t.Status = slot == 6 ? kRepairStatusOpen : kRepairStatusClaimed;
    t.AssigneeID = slot == 6 ? 0 : 3;
    t.ClaimDeadlineUnix = slot == 6 ? 0 : kNow + 100;
    t.CreatedAtUnix = kNow;
    t.DeadlineUnix = kNow + 1000;
    t.Reward = core::BigInt(0);
    ASSERT_TRUE(SetRepairTask(k, ctx, t));
  }
  Fund(10'000'000);
  FailOnce(2);
  chain::Context due = Due();
  ASSERT_TRUE(AdvanceHolderRepairs(k, due, 64));
  const RepairTask paid = Task(0).value;
  EXPECT_EQ(paid.Status, kRepairStatusPending);
  EXPECT_EQ(paid.Reason, kRepairReasonProofTimeout);
  EXPECT_EQ(paid.Reward, core::BigInt(7'000));  // 7 bps of the budget
  EXPECT_EQ(paid.EpochID, "epoch_2");
  EXPECT_EQ(economics.reward_pools.PendingRepairRewards, core::BigInt(7'000 + 6'995));
  EXPECT_EQ(Task(6).value.Status, kRepairStatusPending);
  EXPECT_EQ(Task(6).value.Reason, kRepairReasonUnavailableMiner);
  EXPECT_EQ(Task(6).value.Reward, core::BigInt(6'995));
  EXPECT_EQ(Task(6).value.DeadlineUnix, kNow + DefaultParams().ProofDeadlineSeconds + 259'200);
  EXPECT_EQ(Task(12).value.Status, kRepairStatusClaimed);
  EXPECT_EQ(AmountOrZero(Task(12).value.Reward), 0);
}

TEST_F(UnresponsiveHolder, AMinerThatProvesAgainOrIsGoneEndsItsWalk) {
  chain::Context ctx = Ctx();
  ASSERT_TRUE(markUnresponsiveHolder(k, ctx, 1));  // ConsecutiveFailures is 0: it proved
  ASSERT_TRUE(markUnresponsiveHolder(k, ctx, 99));  // no such miner
  // Both go at once, before their walks were due.
  EXPECT_EQ(*AdvanceHolderRepairs(k, ctx, 64), 2u);
  EXPECT_FALSE(Walking());
  EXPECT_FALSE(*k.store(ctx).Has(HolderRepairsKey(99)));
  for (uint16_t slot : kHeldSlots) EXPECT_FALSE(Task(slot).found);
}

// A wiped miner that has since rebuilt other shards: it proves those, its streak goes back to
// 0, yet each shard it lost is challenged within the block of the first failure and fails two
// proof deadlines later, each opening its own task.
TEST_F(UnresponsiveHolder, AFailureChallengesEveryOtherHeldShardWhateverTheMinerProvesMeanwhile) {
  FailOnce(1);
  chain::Context ctx = Ctx();
  std::map<uint16_t, Challenge> swept = Assigned(ctx);
  ASSERT_EQ(swept.size(), 2u);  // slot 0 has its task already
  const int64_t due = kNow + kHolderSweepDeadlines * DefaultParams().ProofDeadlineSeconds;
  for (uint16_t slot : {uint16_t{6}, uint16_t{12}}) {
    SCOPED_TRACE(slot);
    ASSERT_TRUE(swept.contains(slot));
    const Challenge& c = swept[slot];
    EXPECT_EQ(c.MinerID, 1u);
    EXPECT_EQ(c.IntentID, intent);
    EXPECT_EQ(c.ShardHash, StoredShardHash(slot, kSegments));
    EXPECT_EQ(c.ShardSize, kShardBytes);
    EXPECT_EQ(c.ProofType, "merkle-por");
    EXPECT_EQ(c.DeadlineUnix, due);
    EXPECT_FALSE(c.Expired);
    EXPECT_FALSE(Task(slot).found);
  }
  // Three receipts: the walk ended in its first block; the row stays until the challenges are
  // due.
  EXPECT_TRUE(Sweeping());
  EXPECT_EQ(StoredMiner(1).ChallengesAssigned, 2u);
  // The next failures of the miner, down a moment, say, start no other sweep.
  chain::Context soon = Ctx(kNow + 1);
  Challenge another = Owed(7);
  another.SegmentIndex = 1;
  another.ShardHash = StoredShardHash(6, kSegments);
  another.DeadlineUnix = kNow + 1;
  ASSERT_TRUE(SetChallenge(k, soon, another));
  ASSERT_TRUE(ExpireOverdueChallenges(k, soon, kNow + 1));
  EXPECT_TRUE(Assigned(soon).empty());
  EXPECT_TRUE(Task(6).found);
  EXPECT_EQ(Task(6).value.Reason, kRepairReasonProofTimeout);

  // The miner proved a shard it rebuilt: its streak is back at 0.
  Miner m = StoredMiner(1);
  m.ConsecutiveFailures = 0;
  ASSERT_TRUE(SetMiner(k, ctx, m));
  chain::Context later = Ctx(due);
  ASSERT_TRUE(ExpireOverdueChallenges(k, later, due));
  for (uint16_t slot : kHeldSlots) {
    SCOPED_TRACE(slot);
    const Found<RepairTask> t = Task(slot);
    ASSERT_TRUE(t.found);
    EXPECT_EQ(t.value.Reason, kRepairReasonProofTimeout);
    EXPECT_GT(AmountOrZero(t.value.Reward), 0);
  }
  // Their failures, in the block the row goes, start no sweep.
  EXPECT_TRUE(Assigned(later).empty());
  EXPECT_FALSE(Sweeping());
  // Slots of other miners are not touched.
  EXPECT_FALSE(Task(1).found);
}

TEST_F(UnresponsiveHolder, AMissedRetrievalProbeSweepsItsHolder) {
  // The probe of a miner's first held shard goes unanswered. A miss counted against a miner
  // that has proven before challenges every shard it holds without a live task, the probed
  // one too; a miss that is not the miner's (it never proved anything) or that of a shard
  // already known lost does not. Each row is another miner: miner m holds the slots m - 1,
  // m + 5 and m + 11.
  struct Case {
    const char* name;
    uint32_t miner;
    uint64_t proven;
    bool probed_task;                // the probed slot has a live task (a request)
    uint64_t missed;                 // the miner's retrieval misses after the expiry
    std::vector<uint16_t> swept;     // the slots challenged, after the probed one
  };
  const std::vector<Case> cases = {
      {"a real miss", 1, 5, false, 1, {0, 6, 12}},
      {"never proven", 2, 0, false, 0, {}},
      {"known lost", 3, 5, true, 1, {}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    chain::Context ctx = Ctx();
    const uint16_t probed = static_cast<uint16_t>(tc.miner - 1);
    Miner m = StoredMiner(tc.miner);
    m.ProofSuccess = tc.proven;
    ASSERT_TRUE(SetMiner(k, ctx, m));
    if (tc.probed_task) {
      RepairTask t;
      t.SchemaVersion = 2;
      t.IntentID = intent;
      t.ShardIndex = static_cast<uint8_t>(probed);
      t.TaskID = RepairTaskID(intent, 0, t.ShardIndex);
      t.ShardHash = StoredShardHash(probed, kSegments);
      t.ShardSize = kShardBytes;
      t.Reason = kRepairReasonMissingShard;
      t.Status = kRepairStatusOpen;
      t.CreatedAtUnix = kNow;
      t.DeadlineUnix = kNow + 1000;
      t.Reward = core::BigInt(0);
      ASSERT_TRUE(SetRepairTask(k, ctx, t));
    }
    events.Take();
    Challenge probe = StoredChallenge(intent, kNow);
    probe.ChallengeID[0] = static_cast<uint8_t>(0x40 + tc.miner);
    probe.MinerID = tc.miner;
    probe.ShardIndex = static_cast<uint8_t>(probed);
    probe.ShardHash = StoredShardHash(probed, kSegments);
    probe.ProofType = "retrieval-probe";
    ASSERT_TRUE(SetChallenge(k, ctx, probe));
    auto expired = ExpireOverdueChallenges(k, ctx, kNow);
    ASSERT_TRUE(expired) << expired.error().Text();

    const int64_t due = kNow + kHolderSweepDeadlines * DefaultParams().ProofDeadlineSeconds;
    std::vector<uint16_t> slots;
    for (const auto& [slot, c] : Assigned(ctx)) {
      slots.push_back(slot);
      EXPECT_EQ(c.MinerID, tc.miner);
      EXPECT_EQ(c.ProofType, "merkle-por");
      EXPECT_EQ(c.ShardHash, StoredShardHash(slot, kSegments));
      EXPECT_EQ(c.DeadlineUnix, due);
    }
    const std::vector<uint16_t> want = [&] {
      std::vector<uint16_t> out;
      for (uint16_t after : tc.swept) out.push_back(static_cast<uint16_t>(probed + after));
      return out;
    }();
    EXPECT_EQ(slots, want);
    EXPECT_EQ(*k.store(ctx).Has(HolderSweepKey(tc.miner)), !want.empty());
    EXPECT_EQ(GetRetrievalState(k, ctx, tc.miner)->value.RetrievalWindowMissed, tc.missed);
    // A probe blames no storage counter and opens no task by itself.
    const Miner after = StoredMiner(tc.miner);
    EXPECT_EQ(after.ConsecutiveFailures, 0u);
    EXPECT_EQ(after.ProofFailure, 0u);
    EXPECT_FALSE(*k.store(ctx).Has(HolderRepairsKey(tc.miner)));
    for (uint16_t slot : {probed, uint16_t(probed + 6), uint16_t(probed + 12)}) {
      EXPECT_EQ(Task(slot).found, tc.probed_task && slot == probed);
    }
  }
}

TEST_F(UnresponsiveHolder, AKnownLostShardsFailureStartsNoSweep) {
  FailOnce(1);
  chain::Context ctx = Ctx();
  ASSERT_EQ(Assigned(ctx).size(), 2u);
  // With the first sweep's row gone, slot 0 fails again while its task is live: the miner is
  // not swept again.
  ASSERT_TRUE(k.store(ctx).Delete(HolderSweepKey(1)));
  ASSERT_TRUE(expireChallenge(k, ctx, Owed(2)));
  EXPECT_FALSE(Sweeping());
  EXPECT_EQ(StoredMiner(1).ConsecutiveFailures, 2u);
}

TEST_F(UnresponsiveHolder, TheSweepResumesFromItsCursorAcrossBlocks) {
  chain::Context ctx = Ctx();
  Hash failed{};
  failed.fill(0x5A);
  ASSERT_TRUE(markHolderSweep(k, ctx, 1, failed));
  const core::Bytes fresh = k.store(ctx).Get(HolderSweepKey(1))->value_or(core::Bytes{});
  EXPECT_EQ(fresh.size(), 17u);
  for (size_t block = 0; block < kHeldSlots.size(); ++block) {
    SCOPED_TRACE(block);
    auto made = AdvanceHolderSweeps(k, ctx, 1);
    ASSERT_TRUE(made) << made.error().Text();
    EXPECT_EQ(*made, 1u);
    const std::map<uint16_t, Challenge> now = Assigned(ctx);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now.begin()->first, kHeldSlots[block]);
    EXPECT_TRUE(Sweeping());  // held until its challenges are due
    // A mark while the sweep is under way keeps its seed and cursor.
    if (block == 0) {
      const core::Bytes walking = k.store(ctx).Get(HolderSweepKey(1))->value_or(core::Bytes{});
      EXPECT_EQ(walking.size(), 25u);
      Hash other{};
      other.fill(0x11);
      ASSERT_TRUE(markHolderSweep(k, ctx, 1, other));
      EXPECT_EQ(k.store(ctx).Get(HolderSweepKey(1))->value_or(core::Bytes{}), walking);
    }
  }
  // Walked, the row waits for the challenges' deadline, then goes.
  const int64_t due = kNow + kHolderSweepDeadlines * DefaultParams().ProofDeadlineSeconds;
  chain::Context before = Ctx(due - 1);
  EXPECT_EQ(*AdvanceHolderSweeps(k, before, 64), 0u);
  EXPECT_TRUE(Sweeping());
  chain::Context at = Ctx(due);
  EXPECT_EQ(*AdvanceHolderSweeps(k, at, 64), 0u);
  EXPECT_FALSE(Sweeping());
  // The same seed again makes the same challenges, which exist: none is made twice.
  ASSERT_TRUE(markHolderSweep(k, at, 1, failed));
  EXPECT_EQ(*AdvanceHolderSweeps(k, at, 64), 0u);
  EXPECT_TRUE(Assigned(at).empty());
}

TEST_F(UnresponsiveHolder, ASweepOfAMissingMinerEndsAndAMalformedRowFailsIt) {
  chain::Context ctx = Ctx();
  Hash failed{};
  ASSERT_TRUE(markHolderSweep(k, ctx, 99, failed));
  EXPECT_EQ(*AdvanceHolderSweeps(k, ctx, 64), 0u);
  EXPECT_FALSE(*k.store(ctx).Has(HolderSweepKey(99)));
  for (const core::Bytes& value : {core::Bytes{0x02, 0, 0, 0, 0, 0, 0, 0, 0},
                                   core::Bytes{0x01, 0, 0, 0}, core::Bytes{}}) {
    SCOPED_TRACE(core::HexEncode(value));
    ASSERT_TRUE(k.store(ctx).Set(HolderSweepKey(1), value));
    auto made = AdvanceHolderSweeps(k, ctx, 64);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().Text(),
              "malformed holder sweep row " + core::HexEncode(HolderSweepKey(1)));
  }
}

TEST_F(UnresponsiveHolder, AMalformedRowFailsTheWalk) {
  chain::Context ctx = Ctx();
  for (const core::Bytes& value : {core::Bytes{0x02, 0, 0, 0, 0, 0, 0, 0, 0},
                                   core::Bytes{0x01, 0, 0, 0}, core::Bytes{}}) {
    SCOPED_TRACE(core::HexEncode(value));
    ASSERT_TRUE(k.store(ctx).Set(HolderRepairsKey(1), value));
    auto walked = AdvanceHolderRepairs(k, ctx, 64);
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().Text(),
              "malformed holder repair row " + core::HexEncode(HolderRepairsKey(1)));
  }
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
