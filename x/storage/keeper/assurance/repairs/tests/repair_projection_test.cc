// The refusals that keep a repair from moving a slot the stored state does not back: the
// claim's own rules, every consistency check and diversity rule of the move's projection, the
// new holder's room, and the counters the commit checks on its own. Each case edits the
// stored intent of the fixture on a branch that is dropped afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "x/storage/keeper/assurance/repairs/repair_messages.h"
#include "x/storage/keeper/assurance/repairs/repair_projection.h"
#include "x/storage/keeper/assurance/repairs/tests/repair_fixture.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/upload/receipts/active_row.h"

namespace zelk::storage::keeper::testing {
namespace {

// The tests compare the whole error text, so these prefixes must match the wrapped errors exactly,
// including the colon and the space. The last one is a complete message.
const std::string kInvalid = "repair task is invalid: ";
const std::string kState = "repair task state does not allow this operation: ";
const std::string kBroken = "active index invariant is broken: ";
const std::string kNoRoom = "miner capacity is insufficient: new holder capacity is insufficient";

// Adds one open repair task for slot 0 to the stored intent and gives the tests helpers to damage
// single records. The helpers take a context, so a case can edit its own branch while `task` keeps
// the values read at set-up.
class RepairProjections : public RepairMessages {
 protected:
  void SetUp() override {
    // The base set-up must run first: the request names the intent and miner 1, both stored there.
    RepairMessages::SetUp();
    chain::Context ctx = Ctx();
    ASSERT_TRUE(RequestRepair(k, ctx, Request(1)));
    task = GetRepairTask(k, ctx, RepairTaskID(intent, 0, 0))->value;
  }

  // Read-modify-write helpers over the stored intent's records.
  void EditSegment(chain::Context& ctx, const std::function<void(SegmentState&)>& edit) {
    SegmentState s = GetSegmentState(k, ctx, intent, 0, false)->value;
    edit(s);
    ASSERT_TRUE(SetSegmentState(k, ctx, intent, 0, false, s));
  }
  // The summary and the segment state hold related facts, so a case that changes a segment's
  // diversity flag usually edits the ready count here as well.
  void EditSummary(chain::Context& ctx, const std::function<void(CommitSummary&)>& edit) {
    CommitSummary s = GetCommitSummary(k, ctx, intent, 1)->value;
    edit(s);
    ASSERT_TRUE(SetCommitSummary(k, ctx, intent, s));
  }
  void EditIntent(chain::Context& ctx, const std::function<void(Intent&)>& edit) {
    Intent in = GetIntent(k, ctx, intent)->value;
    edit(in);
    ASSERT_TRUE(SetIntent(k, ctx, intent, in));
  }
  void EditMiner(chain::Context& ctx, uint32_t id, const std::function<void(Miner&)>& edit) {
    Miner m = keeper::GetMiner(k, ctx, id)->value;
    edit(m);
    ASSERT_TRUE(SetMiner(k, ctx, m));
  }
  // Writes the encoded reference straight to its key, which lets a case store counts or sizes that
  // contradict the other records. The fields are total, active and shard size.
  void PutRef(chain::Context& ctx, uint32_t miner, ShardRef ref) {
    ASSERT_TRUE(k.store(ctx).Set(ShardRefKey(miner, intent, task.ShardHash), EncodeShardRef(ref)));
  }
  // Removes one row and leaves its counterparts in place, which is how the cases produce
  // half-present state.
  void Drop(chain::Context& ctx, const core::Bytes& key) { ASSERT_TRUE(k.store(ctx).Delete(key)); }

  RepairTask task;
};

// The claim's refusals, each on the open task of slot 0 (held by miner 1) unless the case
// changes it; miner 7 claims unless the case names another claimant.
TEST_F(RepairProjections, ClaimsAreRefusedByTheirRules) {
  struct Case {
    std::string name;
    uint32_t claimant;
    std::function<void(chain::Context&, MsgClaimRepair&)> edit;
    std::string want;  // empty: the claim is taken
  };
  // Builds an edit that changes the stored task and not the message. `change` is captured by value
  // because the returned function outlives this call's parameter. SetRepairTask does the write, so
  // the index rows follow the new status.
  const auto task_with = [&](std::function<void(RepairTask&)> change) {
    return [&, change](chain::Context& c, MsgClaimRepair&) {
      RepairTask t = task;
      change(t);
      ASSERT_TRUE(SetRepairTask(k, c, t));
    };
  };
  // Miner 99 is unregistered, since the fixture stores only 1 to 7. The unknown task id has one
  // bit flipped but keeps its 32 bytes, so it passes the length check and fails the lookup. Miner
  // 1 is refused only for a proof timeout; for a missing shard it may claim the repair of its own
  // slot.
  const std::vector<Case> cases = {
      {"unregistered claimant", 99, nullptr, kState + "claimant is not an active registered miner"},
      {"draining claimant", 7,
       [&](chain::Context& c, MsgClaimRepair&) {
         // A draining miner still has a record, yet gets the same answer as an unregistered one.
         EditMiner(c, 7, [](Miner& m) { m.Status = kMinerStatusDraining; });
       },
       kState + "claimant is not an active registered miner"},
      {"short task id", 7, [](chain::Context&, MsgClaimRepair& m) { m.TaskId.pop_back(); },
       "repair task is invalid: task id must be 32 bytes"},
      {"unknown task", 7, [](chain::Context&, MsgClaimRepair& m) { m.TaskId[5] ^= 1; },
       kState + "repair task not found"},
      {"completed task", 7,
       task_with([](RepairTask& t) { t.Status = kRepairStatusCompleted; }),
       kState + "task is terminal"},
      {"expired task", 7,
       task_with([](RepairTask& t) { t.Status = kRepairStatusExpired; }),
       kState + "task is terminal"},
      {"intent under moderation", 7,
       [&](chain::Context& c, MsgClaimRepair&) {
         EditIntent(c, [](Intent& in) { in.AccessReason = 1; });
       },
       kState + "intent is not live"},
      {"receipt of another shard", 7,
       [&](chain::Context& c, MsgClaimRepair&) {
         Receipt r = GetReceipt(k, c, intent, 0)->value;
         // One flipped bit makes the receipt name another shard than the task. The row is written
         // directly, leaving the rest of the stored state as it was.
         r.ShardHash[3] ^= 1;
         ASSERT_TRUE(k.store(c).Set(SlotReceiptKey(intent, 0), EncodeReceipt(r)));
       },
       kState + "committed receipt no longer matches"},
      {"failed miner claims its own proof-timeout repair", 1,
       task_with([](RepairTask& t) { t.Reason = kRepairReasonProofTimeout; }),
       kState + "failed miner cannot claim its own proof-timeout repair"},
      {"another miner claims a proof-timeout repair", 7,
       task_with([](RepairTask& t) { t.Reason = kRepairReasonProofTimeout; }),
       ""},
      {"holder re-stores a missing shard", 1, nullptr, ""},
      {"claimant without room", 7,
       [&](chain::Context& c, MsgClaimRepair&) {
         // One byte less than the shard needs, so the claim is already refused for lack of room,
         // before any move is planned.
         EditMiner(c, 7, [](Miner& m) { m.CapacityBytes = kShardBytes - 1; });
       },
       kNoRoom},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chain::Context ctx = Ctx();
    auto branch = ctx.Branch();
    MsgClaimRepair claim;
    claim.Signer = Bech32(RosterAddress(c.claimant));
    // The valid id is set before the edit runs, so a case can shorten or alter it.
    claim.TaskId = core::Bytes(task.TaskID.begin(), task.TaskID.end());
    // Cases without an edit hold an empty std::function, and calling that would throw.
    if (c.edit) c.edit(branch->Ctx(), claim);
    auto r = ClaimRepair(k, branch->Ctx(), claim);
    if (c.want.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      // An accepted claim must name the claimant, including when miner 1 claims the slot it
      // already holds.
      EXPECT_EQ(r->AssigneeId, c.claimant);
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.want);
    // A refused claim must leave the task unassigned. The lookup uses the fixture's id, so it also
    // works for the cases that spoil the id in the message.
    EXPECT_EQ(GetRepairTask(k, branch->Ctx(), task.TaskID)->value.AssigneeID, 0u);
  }
}

// Every check of the move's plan, in the order the plan makes them; the move goes from miner 1
// to miner 7 unless the case names another new holder.
TEST_F(RepairProjections, TheProjectionChecksEveryRecordItMoves) {
  struct Case {
    std::string name;
    std::function<void(chain::Context&, RepairTask&)> edit;
    std::string want;  // empty: the plan is made
    // Last and defaulted, so only the cases that need another new holder have to name one.
    uint32_t new_holder = 7;
  };
  const Hash shard = task.ShardHash;
  // Each edit aims at one check and leaves the earlier ones satisfied, so the expected text shows
  // which check answered. If the plan's checks are reordered, a case can start to fail on a
  // different message.
  const std::vector<Case> cases = {
      {"segment 150",
       [](chain::Context&, RepairTask& t) {
         t.SegmentIndex = 150;
         // The id is recomputed for segment 150, so the refusal comes from the geometry and not
         // from an id that disagrees with its task.
         t.TaskID = RepairTaskID(t.IntentID, 150, 0);
       },
       kInvalid + "slot outside geometry"},
      {"intent under moderation",
       [&](chain::Context& c, RepairTask&) {
         EditIntent(c, [](Intent& in) { in.AccessReason = 2; });
       },
       kState + "intent is not live"},
      {"no commit summary", [&](chain::Context& c, RepairTask&) { Drop(c, CommitSummaryKey(intent)); },
       kInvalid + "summary missing"},
      {"slot bit clear",
       [&](chain::Context& c, RepairTask&) {
         // Clears the whole first byte of the bitmap, and with it the bit of slot 0.
         EditSummary(c, [](CommitSummary& s) { s.ReceiptBitmap[0] = 0; });
       },
       kInvalid + "slot is not committed"},
      {"no segment state", [&](chain::Context& c, RepairTask&) { Drop(c, SegmentStateKey(intent, 0)); },
       kInvalid + "segment missing"},
      {"assignment names another miner",
       [&](chain::Context& c, RepairTask&) {
         // The receipt of slot 0 still names miner 1, so the two records disagree about the
         // holder.
         EditSegment(c, [](SegmentState& s) { s.MinerIDs[0] = 3; });
       },
       kBroken + "receipt/assignment mismatch"},
      {"no all-receipts marker",
       [&](chain::Context& c, RepairTask&) { Drop(c, MinerSlotKey(1, intent, 0)); },
       kBroken + "all-receipts marker missing"},
      {"old reference of another size",
       [&](chain::Context& c, RepairTask&) { PutRef(c, 1, ShardRef{1, 1, kShardBytes + 1}); },
       kBroken + "old shard ref mismatch"},
      {"old reference with more active than total",
       [&](chain::Context& c, RepairTask&) { PutRef(c, 1, ShardRef{1, 2, kShardBytes}); },
       kBroken + "old shard ref mismatch"},
      {"old holder gone", [&](chain::Context& c, RepairTask&) { Drop(c, MinerKey(1)); },
       kBroken + "old holder missing"},
      {"unregistered new holder", nullptr, "miner record is invalid: new holder missing", 99},
      {"old aggregate without receipts",
       [&](chain::Context& c, RepairTask&) {
         MinerIntentAggregate a = GetMinerIntentAggregate(k, c, intent, 1)->value;
         // The move has to take one receipt from the old holder's aggregate, and from 0 that would
         // go below zero.
         a.CommittedReceipts = 0;
         ASSERT_TRUE(SetMinerIntentAggregate(k, c, intent, 1, a));
       },
       kBroken + "old aggregate underflow"},
      {"new holder one byte short",
       [&](chain::Context& c, RepairTask&) {
         // One side of the capacity limit; the case that gives exactly kShardBytes is the other
         // and must pass.
         EditMiner(c, 7, [](Miner& m) { m.CapacityBytes = kShardBytes - 1; });
       },
       kNoRoom},
      {"new holder's room reserved",
       [&](chain::Context& c, RepairTask&) {
         // Leaves one byte less than the shard free: capacity 1000 and shard 100 would give 901
         // reserved and 99 free. Reserved bytes therefore count against the room just as used ones
         // do.
         EditMiner(c, 7, [](Miner& m) { m.ReservedBytes = m.CapacityBytes - kShardBytes + 1; });
       },
       kNoRoom},
      {"new holder's counters at the top",
       [&](chain::Context& c, RepairTask&) {
         // Only 5 bytes are free. A check that added the shard size to UsedBytes could wrap past
         // 64 bits to a small number and accept the move.
         EditMiner(c, 7, [](Miner& m) {
           m.CapacityBytes = UINT64_MAX;
           m.UsedBytes = UINT64_MAX - 5;
         });
       },
       kNoRoom},
      {"new holder exactly full after the move",
       [&](chain::Context& c, RepairTask&) {
         // An empty miner whose capacity equals the shard size ends with no free byte, which is
         // allowed.
         EditMiner(c, 7, [](Miner& m) { m.CapacityBytes = kShardBytes; });
       },
       ""},
      {"old holder's used bytes below the shard",
       [&](chain::Context& c, RepairTask&) { EditMiner(c, 1, [](Miner& m) { m.UsedBytes = 0; }); },
       kBroken + "old holder used-byte underflow"},
      {"new holder's reference of another size",
       [&](chain::Context& c, RepairTask&) { PutRef(c, 7, ShardRef{1, 0, kShardBytes + 1}); },
       "shard ref size mismatch"},
      {"reverse row names another miner",
       [&](chain::Context& c, RepairTask&) {
         // The reverse row now names miner 2 while the receipt names miner 1.
         ASSERT_TRUE(k.store(c).Set(ReverseActiveKey(intent, 0), ReverseActiveValue(2, 1)));
       },
       kBroken + "reverse active row holder mismatch"},
      {"forward row gone", [&](chain::Context& c, RepairTask&) { Drop(c, ForwardActiveKey(1, 1)); },
       kBroken + "forward/reverse active mismatch"},
      {"old holder without active receipts",
       [&](chain::Context& c, RepairTask&) {
         // The active rows still exist, so the miner's counter contradicts them and cannot be
         // lowered.
         EditMiner(c, 1, [](Miner& m) { m.ActiveReceipts = 0; });
       },
       kBroken + "old active counters underflow"},
      {"forward row without reverse row",
       [&](chain::Context& c, RepairTask&) { Drop(c, ReverseActiveKey(intent, 0)); },
       kBroken + "forward-only orphan for slot 0"},
      {"inactive slot with an active reference",
       [&](chain::Context& c, RepairTask&) {
         // With both rows gone the slot counts as inactive, but the old holder's shard reference
         // still counts it as active.
         Drop(c, ReverseActiveKey(intent, 0));
         Drop(c, ForwardActiveKey(1, 1));
       },
       kBroken + "inactive receipt has active refs"},
      {"inactive slot whose forward row is malformed",
       [&](chain::Context& c, RepairTask&) {
         Drop(c, ReverseActiveKey(intent, 0));
         // Without the reverse row the plan looks for a leftover forward row of this slot, and a
         // one-byte value cannot be read as one.
         ASSERT_TRUE(k.store(c).Set(ForwardActiveKey(1, 1), core::Bytes{0x01}));
       },
       kBroken + "malformed forward active index"},
      // The orphan check reads the old holder's rows of this intent only: a malformed row of
      // another intent is not met, and the next check answers.
      {"inactive slot beside a malformed row of another intent",
       [&](chain::Context& c, RepairTask&) {
         Drop(c, ReverseActiveKey(intent, 0));
         Drop(c, ForwardActiveKey(1, 1));
         // Sequence 2 gets a bad value both in the forward row and in its by-intent companion, the
         // latter filed under another intent.
         ASSERT_TRUE(k.store(c).Set(ForwardActiveKey(1, 2), core::Bytes{0x01}));
         ASSERT_TRUE(k.store(c).Set(ForwardByIntentKey(1, Hash{}, 2), core::Bytes{0x01}));
       },
       kBroken + "inactive receipt has active refs"},
      {"new holder's reference all active",
       [&](chain::Context& c, RepairTask&) { PutRef(c, 7, ShardRef{1, 1, kShardBytes}); },
       kBroken + "new shard ref invalid"},
      {"new holder's next sequence taken",
       [&](chain::Context& c, RepairTask&) {
         // Miner 7's first free sequence is 1; a row already stored there would be overwritten by
         // the move.
         ASSERT_TRUE(k.store(c).Set(ForwardActiveKey(7, 1), ForwardActiveValue(Hash{}, 0)));
       },
       kBroken + "new active sequence occupied"},
      {"unfinalised intent without pending fact",
       [&](chain::Context& c, RepairTask&) {
         // Moving the status back from finalised makes the plan look for a pending activation
         // fact, and none is stored.
         EditIntent(c, [](Intent& in) { in.Status = kIntentStatusUploaded; });
       },
       kBroken + "pending activation fact missing"},
      {"pending fact of another size",
       [&](chain::Context& c, RepairTask&) {
         EditIntent(c, [](Intent& in) { in.Status = kIntentStatusUploaded; });
         // The fact names the right shard and differs in size by one byte, so finding the row is
         // not enough to pass.
         const PendingActivation fact{1, shard, 5, Hash{}, kShardBytes + 1};
         ASSERT_TRUE(
             k.store(c).Set(PendingActivationKey(intent, 1, 0), EncodePendingActivation(fact)));
       },
       kBroken + "pending activation fact mismatch"},
      // The three diversity rules.
      {"a satisfied segment would lose its diversity",
       [&](chain::Context& c, RepairTask&) {
         // Miner 2 already holds a slot of this segment, so taking slot 0 as well gives it two
         // where one is allowed.
         EditSegment(c, [](SegmentState& s) { s.MaxShardsPerMiner = 1; });
       },
       kInvalid + "repair breaks actual-receipt diversity", 2},
      {"ready coverage would shrink",
       [&](chain::Context& c, RepairTask&) {
         // Replacing miner 1 by miner 7 leaves six distinct holders, short of the 7 now required.
         // The flag is cleared first, because a satisfied segment would be refused by the previous
         // rule.
         EditSegment(c, [](SegmentState& s) {
           s.DiversitySatisfied = false;
           s.RequiredDistinct = 7;
         });
         // Kept in step with the cleared flag: no segment counts as ready. CoverageReady stays
         // set, which is what brings the ready-coverage rule into play.
         EditSummary(c, [](CommitSummary& s) { s.DiversityReadySegments = 0; });
       },
       kInvalid + "repair loses ready coverage"},
      {"the full assignment would hold two of one miner",
       [&](chain::Context& c, RepairTask&) {
         // The same doubling of miner 2 as above, but in a segment not marked as satisfied.
         EditSegment(c, [](SegmentState& s) {
           s.DiversitySatisfied = false;
           s.MaxShardsPerMiner = 1;
         });
         // With CoverageReady off the ready-coverage rule does not answer, and the full-assignment
         // rule is reached.
         EditSummary(c, [](CommitSummary& s) { s.CoverageReady = false; });
       },
       kInvalid + "repair breaks full-assignment diversity", 2},
      {"the full assignment names miner 0",
       [&](chain::Context& c, RepairTask&) {
         EditSegment(c, [](SegmentState& s) {
           s.DiversitySatisfied = false;
           // Slot 1 is left without a miner, so the assignment cannot count as complete even
           // though the new holder, miner 7, is distinct.
           s.MinerIDs[1] = 0;
         });
         EditSummary(c, [](CommitSummary& s) { s.CoverageReady = false; });
       },
       kInvalid + "repair breaks full-assignment diversity"},
      {"an unsatisfied segment becomes satisfied",
       [&](chain::Context& c, RepairTask&) {
         // Nothing blocks this move: the segment goes from unsatisfied to satisfied, which the
         // check on diversityAfter below confirms.
         EditSegment(c, [](SegmentState& s) { s.DiversitySatisfied = false; });
         EditSummary(c, [](CommitSummary& s) { s.DiversityReadySegments = 0; });
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chain::Context ctx = Ctx();
    auto branch = ctx.Branch();
    // A copy, since an edit may change the task itself, as the segment 150 case does.
    RepairTask t = task;
    if (c.edit) c.edit(branch->Ctx(), t);
    auto p = buildRepairProjection(k, branch->Ctx(), c.new_holder, kNow, t, Hash{});
    if (c.want.empty()) {
      ASSERT_TRUE(p.has_value()) << p.error().Text();
      // Holds for both accepted cases, the exactly full miner and the newly satisfied segment.
      EXPECT_TRUE(p->diversityAfter);
      EXPECT_EQ(p->newReceipt.MinerID, c.new_holder);
      continue;
    }
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().Text(), c.want);
  }
}

// The three counters the commit checks itself, on plans that contradict the stored state.
TEST_F(RepairProjections, TheCommitRefusesCountersThePlanDoesNotCover) {
  // Here the edit changes a finished plan and not the store, to reach checks that a consistent
  // plan would not trigger.
  struct Case {
    std::string name;
    std::function<void(repairProjection&)> edit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"old reward bytes below the shard",
       [](repairProjection& p) { p.oldAggregate.RewardBytes = kShardBytes - 1; },
       kBroken + "old reward bytes underflow"},
      {"old holder's stored bytes below the shard",
       [](repairProjection& p) { p.oldMiner.StoredBytes = 0; }, kBroken + "old reward bytes underflow"},
      {"new holder's reference of another size",
       [](repairProjection& p) {
         // The flag is set together with the reference so that the commit takes it as existing and
         // compares its size.
         p.hasNewRef = true;
         p.newRef = ShardRef{1, 0, kShardBytes * 2};
       },
       kInvalid + "new holder shard size mismatch"},
      {"a segment stops being satisfied with none counted",
       [](repairProjection& p) {
         // The plan says the segment was satisfied before and is not after, so the commit must
         // lower a count that is already 0.
         p.diversityAfter = false;
         p.summary.DiversityReadySegments = 0;
       },
       kBroken + "diversity counter underflow"},
      {"a segment becomes satisfied with the count at the top",
       [](repairProjection& p) {
         // The opposite change: the count would go from 0xFFFF to 0x10000, which does not fit 16
         // bits.
         p.diversityBefore = false;
         p.summary.DiversityReadySegments = 0xFFFF;
       },
       "capacity counter overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chain::Context ctx = Ctx();
    auto branch = ctx.Branch();
    // A valid plan is built first, so the single edit is the only thing wrong when the commit sees
    // it.
    auto p = buildRepairProjection(k, branch->Ctx(), 7, kNow, task, Hash{});
    ASSERT_TRUE(p.has_value()) << p.error().Text();
    c.edit(*p);
    // The plan is moved into the commit and must not be read afterwards.
    auto r = commitRepairProjection(k, branch->Ctx(), task, std::move(*p));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.want);
  }
  // The plan as built commits: the slot moves to miner 7, its forward row and the row's
  // by-intent companion with it.
  chain::Context ctx = Ctx();
  // Uses the context itself and not a branch, so the checks below read what the commit wrote. The
  // damaged plans above went to branches that were never written back.
  auto p = buildRepairProjection(k, ctx, 7, kNow, task, Hash{});
  ASSERT_TRUE(p.has_value()) << p.error().Text();
  // Both sides must be active, or there would be no forward rows to move and the checks below
  // would prove nothing.
  ASSERT_TRUE(p->oldActive && p->newActive);
  // Saved now because the plan is given away by the commit.
  const uint64_t old_seq = p->oldSequence, new_seq = p->newSequence;
  // Shows that the companion row exists beforehand, so its absence later is the work of the
  // commit.
  ASSERT_TRUE(*k.store(ctx).Has(ForwardByIntentKey(1, intent, old_seq)));
  ASSERT_TRUE(commitRepairProjection(k, ctx, task, std::move(*p)));
  EXPECT_EQ(GetReceipt(k, ctx, intent, 0)->value.MinerID, 7u);
  auto st = k.store(ctx);
  EXPECT_FALSE(*st.Has(ForwardActiveKey(1, old_seq)));
  EXPECT_FALSE(*st.Has(ForwardByIntentKey(1, intent, old_seq)));
  // Compares the value too: the new row must point to slot 0 of this intent, not merely exist.
  EXPECT_EQ(*st.Get(ForwardActiveKey(7, new_seq)), ForwardActiveValue(intent, 0));
  EXPECT_TRUE(*st.Has(ForwardByIntentKey(7, intent, new_seq)));
  // The old holder's orphan check now finds nothing of the slot; the new holder's finds it.
  EXPECT_FALSE(*noForwardRepairRow(k, ctx, 1, intent, 0));
  // Despite its name, the call gives true when it finds a forward row for the slot, hence false
  // for miner 1 and true for miner 7.
  EXPECT_TRUE(*noForwardRepairRow(k, ctx, 7, intent, 0));
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
