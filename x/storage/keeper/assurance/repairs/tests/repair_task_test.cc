// Repair task records with their indexes, the due and retention sweeps (64 a block, one
// limit shared with delete tasks), the reasons, and the refusals of requests and claims on a
// stored intent.
#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "platform/chain/context_branch.h"
#include "platform/core/hex.h"
#include "x/storage/keeper/assurance/deletes/delete_task_store.h"
#include "x/storage/keeper/assurance/deletes/delete_tasks.h"
#include "x/storage/keeper/assurance/repairs/repair_messages.h"
#include "x/storage/keeper/assurance/repairs/repair_projection.h"
#include "x/storage/keeper/assurance/repairs/repair_task_store.h"
#include "x/storage/keeper/assurance/repairs/tests/repair_fixture.h"
#include "x/storage/keeper/assurance/tasks/task_errors.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/txblacklist/types/surface.h"

namespace zelk::storage::keeper::testing {
namespace {

// SetRepairTask keeps at most one time index entry per task, so each write has to drop the entry
// that the previous state left. The test walks one id through open, claimed, completed and live
// again, and looks at the raw keys after each step.
TEST_F(RepairTasks, TheIndexesFollowTheRecord) {
  chain::Context ctx = Ctx();
  RepairTask t = Task(1, kRepairStatusOpen, kNow + 50);
  ASSERT_TRUE(SetRepairTask(k, ctx, t));
  EXPECT_TRUE(Has(RepairDueKey(kNow + 50, t.TaskID)));
  // Claimed: due at the claim deadline.
  t.Status = kRepairStatusClaimed;
  t.ClaimDeadlineUnix = kNow + 20;
  ASSERT_TRUE(SetRepairTask(k, ctx, t));
  // An entry left at the old time would make the sweep meet the same task twice.
  EXPECT_FALSE(Has(RepairDueKey(kNow + 50, t.TaskID)));
  EXPECT_TRUE(Has(RepairDueKey(kNow + 20, t.TaskID)));
  // Finished: no due entry, a retention entry 30 days on, kept on a second write.
  t.Status = kRepairStatusCompleted;
  // With the claim deadline cleared, the new record no longer tells where its due entry lies. The
  // old entry at kNow + 20 can be found only through the record already stored.
  t.ClaimDeadlineUnix = 0;
  ASSERT_TRUE(SetRepairTask(k, ctx, t));
  EXPECT_FALSE(Has(RepairDueKey(kNow + 20, t.TaskID)));
  EXPECT_FALSE(Has(RepairDueKey(kNow + 50, t.TaskID)));
  auto stored = GetRepairTask(k, ctx, t.TaskID);
  ASSERT_TRUE(stored && stored->found);
  EXPECT_EQ(stored->value.RetainUntilUnix, kNow + 2'592'000);
  // The second write comes 7 seconds later and carries the stored retention time. That time must
  // not start again from the later clock, or repeated writes would keep a finished task forever.
  chain::Context later = Ctx(kNow + 7);
  ASSERT_TRUE(SetRepairTask(k, later, stored->value));
  EXPECT_EQ(GetRepairTask(k, later, t.TaskID)->value.RetainUntilUnix, kNow + 2'592'000);
  // A new live task under the finished one's id drops the old retention entry.
  ASSERT_TRUE(SetRepairTask(k, later, Task(1, kRepairStatusPending, kNow + 90)));
  // Were this entry to stay, the retention sweep would later reach a task that is live again.
  EXPECT_FALSE(Has(RepairRetentionKey(kNow + 2'592'000, t.TaskID)));
  EXPECT_TRUE(Has(RepairDueKey(kNow + 90, t.TaskID)));
  // Zero ids write nothing.
  RepairTask zero;
  auto refused = SetRepairTask(k, ctx, zero);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "repair task is invalid: task and intent ids are required");
}

// The sweep walks the due index up to the limit and decides by the record: past its own deadline a
// task expires, while a claim that merely lapsed goes back to pending. Two calls of 64 stand for
// two blocks.
TEST_F(RepairTasks, TheDueSweepExpiresAndReopensSixtyFourABlock) {
  chain::Context ctx = Ctx();
  // 65 open tasks due in the past, one due exactly now, a claimed one whose claim lapsed and
  // one whose claim and deadline both passed.
  for (uint8_t n = 1; n <= 65; ++n) ASSERT_TRUE(SetRepairTask(k, ctx, Task(n, 1, kNow - 10)));
  // Due at kNow itself, this one marks the edge: the sweep takes only times strictly before now.
  ASSERT_TRUE(SetRepairTask(k, ctx, Task(70, kRepairStatusOpen, kNow)));
  RepairTask lapsed = Task(71, kRepairStatusClaimed, kNow + 500);
  lapsed.AssigneeID = 9;
  // The claim lapsed one second ago but the task itself has 500 seconds left, so this one is to be
  // reopened, not expired.
  lapsed.ClaimDeadlineUnix = kNow - 1;
  lapsed.ProofLeafIndex = 2;
  lapsed.ProofLeafSize = 4096;
  ASSERT_TRUE(SetRepairTask(k, ctx, lapsed));
  RepairTask both = lapsed;
  both = Task(72, kRepairStatusClaimed, kNow - 2);
  both.AssigneeID = 9;
  // The due entry of a claimed task sits at its claim deadline, kNow - 3, so the sweep finds it
  // there and then sees that the task's own deadline, kNow - 2, is past as well.
  both.ClaimDeadlineUnix = kNow - 3;
  ASSERT_TRUE(SetRepairTask(k, ctx, both));
  (void)events.Take();
  // Of the 67 tasks due before now, 65 are due at kNow - 10 and come first, so the limit is used
  // up inside that group and three are left for the next call.
  auto first = SweepRepairTasks(k, ctx, kNow, 64);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(*first, 64u);
  auto second = SweepRepairTasks(k, ctx, kNow, 64);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, 3u);  // the 65th, the lapsed claim, the claimed task past its deadline
  const RepairTask reopened = GetRepairTask(k, ctx, lapsed.TaskID)->value;
  EXPECT_EQ(reopened.Status, kRepairStatusPending);
  // The assignee is kept although the task is pending again, so the record still names the miner
  // whose claim lapsed. The claim deadline and the drawn leaf are cleared.
  EXPECT_EQ(reopened.AssigneeID, 9u);
  EXPECT_EQ(reopened.ClaimDeadlineUnix, 0);
  EXPECT_EQ(reopened.ProofLeafIndex, 0u);
  EXPECT_EQ(reopened.ProofLeafSize, 0u);
  // The reopened task must come due again, now at its own deadline, or it could never expire.
  EXPECT_TRUE(Has(RepairDueKey(kNow + 500, lapsed.TaskID)));
  EXPECT_EQ(GetRepairTask(k, ctx, both.TaskID)->value.Status, kRepairStatusExpired);
  // Due exactly now: neither expired nor taken from the index.
  EXPECT_EQ(GetRepairTask(k, ctx, Task(70, 1, 0).TaskID)->value.Status, kRepairStatusOpen);
  EXPECT_TRUE(Has(RepairDueKey(kNow, Task(70, 1, 0).TaskID)));
  int expired = 0, reopened_events = 0;
  for (const chain::Event& e : events.Events()) {
    if (e.type == "ostrel.storage_repair_task_expired") ++expired;
    if (e.type == "ostrel.storage_repair_task_reopened") ++reopened_events;
  }
  // 66 expired and 1 reopened add up to the 67 swept, one event for each.
  EXPECT_EQ(expired, 66);  // the 65 open tasks and the claimed one past its deadline
  EXPECT_EQ(reopened_events, 1);
}

TEST_F(RepairTasks, AnExpiredTasksRewardGoesToTheEmissionStoragePool) {
  chain::Context ctx = Ctx();
  RepairTask t = Task(1, kRepairStatusPending, kNow - 1);
  t.Reason = kRepairReasonProofTimeout;
  t.Reward = core::BigInt(700);
  t.EpochID = "epoch_2";
  ASSERT_TRUE(SetRepairTask(k, ctx, t));
  // The pool holds exactly the task's reward, so the release empties it: 700 - 700 = 0 pending and
  // 1 + 700 = 701 in the storage pool.
  economics.reward_pools.PendingRepairRewards = core::BigInt(700);
  economics.emission_pools.StoragePoolRemaining = core::BigInt(1);
  (void)events.Take();
  ASSERT_EQ(*SweepRepairTasks(k, ctx, kNow, 64), 1u);
  EXPECT_EQ(economics.reward_pools.PendingRepairRewards, core::BigInt(0));
  EXPECT_EQ(economics.emission_pools.StoragePoolRemaining, core::BigInt(701));
  const chain::Event& e = events.Events().front();
  EXPECT_EQ(e.type, "ostrel.storage_repair_task_expired");
  ASSERT_EQ(e.attributes.size(), 4u);
  // The expiry event carries the missed deadline third and the released reward fourth.
  EXPECT_EQ(e.attributes[2].value, std::to_string(kNow - 1));
  EXPECT_EQ(e.attributes[3].value, "700");
  // A reserve that cannot cover the reward fails the sweep and leaves the task live.
  RepairTask short_one = Task(2, kRepairStatusPending, kNow - 1);
  // The pending pool is at 0 after the first expiry, so releasing 5 would go below zero.
  short_one.Reward = core::BigInt(5);
  short_one.EpochID = "epoch_2";
  ASSERT_TRUE(SetRepairTask(k, ctx, short_one));
  auto failed = SweepRepairTasks(k, ctx, kNow, 64);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(),
            "storage economics adapter is unavailable: repair reward reserve underflow");
  // The status stays pending because the failed release must not leave an expired task whose
  // reward was never returned.
  EXPECT_EQ(GetRepairTask(k, ctx, short_one.TaskID)->value.Status, kRepairStatusPending);
}

// Finished tasks of both kinds are removed through one shared count: repair tasks first, then
// delete tasks with what is left of the limit. With 60 and 10 stored, a limit of 64 leaves 6 for
// the second call and none for the third.
TEST_F(RepairTasks, RetentionIsOneLimitForRepairAndDeleteTasks) {
  chain::Context ctx = Ctx();
  for (uint8_t n = 1; n <= 60; ++n) {
    ASSERT_TRUE(SetRepairTask(k, ctx, Task(n, kRepairStatusCompleted, kNow)));
  }
  for (uint32_t g = 1; g <= 10; ++g) {
    DeleteTask d;
    d.SchemaVersion = 2;
    d.IntentID.fill(0x44);
    d.MinerID = 3;
    d.Generation = g;
    d.ShardHash.fill(0x55);
    d.Reason = 1;
    d.Status = kDeleteStatusCompleted;
    // The id is derived from the record, so it is computed once the other fields are set. Only the
    // generation differs between the ten, and the counts below need ten separate tasks.
    d.TaskID = DeleteTaskIDOf(d);
    ASSERT_TRUE(SetDeleteTask(k, ctx, d));
  }
  // This is exactly the retention time, 30 days after kNow, and the entries are already taken. The
  // due sweep differs: there, an entry at now is left alone.
  chain::Context later = Ctx(kNow + 2'592'000);
  auto first = SweepRetainedTasks(k, later, kNow + 2'592'000, 64);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  EXPECT_EQ(*first, 64u);  // 60 repair tasks, then 4 delete tasks
  EXPECT_EQ(*SweepRetainedTasks(k, later, kNow + 2'592'000, 64), 6u);
  EXPECT_EQ(*SweepRetainedTasks(k, later, kNow + 2'592'000, 64), 0u);
  // With limit 0 the repair scan takes its default and the delete pass does not run.
  ASSERT_TRUE(SetRepairTask(k, ctx, Task(1, kRepairStatusExpired, kNow)));
  EXPECT_EQ(*SweepRetainedTasks(k, later, kNow + 2'592'000, 0), 1u);
}

TEST_F(RepairTasks, AMalformedIndexRowStopsTheSweep) {
  chain::Context ctx = Ctx();
  const Hash id = Task(1, 1, 0).TaskID;
  // The key is well formed and only the marker byte is wrong. The sweep stops with an error naming
  // the key in hex instead of skipping the row.
  ASSERT_TRUE(k.store(ctx).Set(RepairDueKey(kNow - 5, id), core::Bytes{2}));
  auto r = SweepRepairTasks(k, ctx, kNow, 64);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "repair task is invalid: malformed repair index marker " +
                                  core::HexEncode(RepairDueKey(kNow - 5, id)));
  // The first bad row is removed so that only the short key can stop the next sweep.
  ASSERT_TRUE(k.store(ctx).Delete(RepairDueKey(kNow - 5, id)));
  // This row has the marker 1, so its fault is the key alone: three bytes, with no full time and
  // no task id. The 910200 in the message is those three bytes in hex.
  const core::Bytes short_key = {prefix::kRepairTasks, prefix::kRepairDue, 0};
  ASSERT_TRUE(k.store(ctx).Set(short_key, core::Bytes{1}));
  r = SweepRepairTasks(k, ctx, kNow, 64);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "repair task is invalid: malformed repair task index 910200");
}

TEST(RepairReason, NamesAreExact) {
  // An empty reason counts as missing_shard, and names are compared with their case. A -1 here
  // marks a refusal; it is not a value the function returns.
  const std::vector<std::pair<std::string, int>> cases = {
      {"unavailable_miner", 1}, {"missing_shard", 2}, {"", 2}, {"proof_timeout", 3},
      {"MISSING_SHARD", -1},    {"other", -1}};
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto r = repairReason(text);
    if (want < 0) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), "repair task is invalid: unknown repair reason \"" + text + "\"");
    } else {
      EXPECT_EQ(*r, want);
    }
  }
}

TEST_F(RepairMessages, RequestsAreCheckedInOrder) {
  const std::string invalid = "repair task is invalid: ";
  const std::string state = "repair task state does not allow this operation: ";
  struct Case {
    std::string name;
    void (*edit)(MsgRequestRepair&);
    std::string want;
  };
  // Each refusal on a limit is paired with a value that passes it: segment 151 is malformed while
  // 150 gets as far as the commitment check, and a cid of 513 is refused while 512 is accepted.
  // The accepting row stands last because it leaves a live task on the slot, which the checks
  // after the loop rely on.
  const std::vector<Case> cases = {
      {"short intent", [](MsgRequestRepair& m) { m.IntentId.pop_back(); }, invalid + "malformed request"},
      {"segment 151", [](MsgRequestRepair& m) { m.SegmentIndex = 151; }, invalid + "malformed request"},
      {"shard 6", [](MsgRequestRepair& m) { m.ShardIndex = 6; }, invalid + "malformed request"},
      {"cid 513", [](MsgRequestRepair& m) { m.ShardCid.assign(513, 'c'); }, invalid + "malformed request"},
      {"segment 150", [](MsgRequestRepair& m) { m.SegmentIndex = 150; },
       invalid + "shard is not committed"},
      {"reason", [](MsgRequestRepair& m) { m.Reason = "Missing_Shard"; },
       invalid + "unknown repair reason \"Missing_Shard\""},
      {"other shard", [](MsgRequestRepair& m) { m.ShardHash[0] ^= 1; },
       invalid + "request does not match committed shard"},
      {"stranger", [](MsgRequestRepair& m) { m.Signer = Bech32(RosterAddress(7)); },
       invalid + "caller is neither owner nor holder"},
      {"size", [](MsgRequestRepair& m) { m.ShardSize = 1; }, invalid + "shard size mismatch"},
      {"owner, cid of 512", [](MsgRequestRepair& m) {
         m.Signer = Bech32(Addr(0x0C));
         m.ShardCid.assign(512, 'c');
       }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chain::Context ctx = Ctx();
    MsgRequestRepair m = Request(1);
    c.edit(m);
    auto r = RequestRepair(k, ctx, m);
    if (c.want.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(r->Status, "open");
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.want);
  }
  // A live task refuses a second request; the holder's request came after the owner's.
  chain::Context ctx = Ctx();
  // This is the holder's valid request, which fails only because the owner's task from the last
  // row is still live on the same slot.
  auto again = RequestRepair(k, ctx, Request(1));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), state + "live task already exists");
  const RepairTask t = GetRepairTask(k, ctx, RepairTaskID(intent, 0, 0))->value;
  EXPECT_EQ(t.Status, kRepairStatusOpen);
  EXPECT_EQ(t.Reason, kRepairReasonMissingShard);
  EXPECT_EQ(t.Reward, core::BigInt(0));
  // 259,200 seconds is three days. The requested task has no reward, so nothing was reserved for
  // it.
  EXPECT_EQ(t.DeadlineUnix, kNow + 259'200);
  EXPECT_EQ(t.ProofLeafSize, kLeafBytes);
}

// The request's refusals that read the stored intent: its life, its commit summary and the
// slot's holder; the completion of a task nobody claimed. Each leaves no task behind.
TEST_F(RepairMessages, RequestsAndCompletionsRefuseWhatTheStoreNoLongerHolds) {
  const std::string invalid = "repair task is invalid: ";
  const std::string state = "repair task state does not allow this operation: ";
  struct Case {
    std::string name;
    // These edits capture the fixture or the helper below, so they need std::function; a plain
    // function pointer takes only lambdas without captures.
    std::function<void(chain::Context&)> edit;
    int64_t at;
    std::string want;
  };
  // Reads the stored intent, applies one change and writes it back. A failing ASSERT inside leaves
  // only this lambda, so the row would go on with the failure already recorded.
  const auto edit_intent = [this](chain::Context& ctx, const std::function<void(Intent&)>& change) {
    Intent in = GetIntent(k, ctx, intent)->value;
    change(in);
    ASSERT_TRUE(SetIntent(k, ctx, intent, in));
  };
  // The rows follow the stages of a request: the intent must be live, then its summary must exist,
  // then the holder must be registered. An intent whose term ends at kNow is already refused at
  // kNow, so the end second is outside the term.
  const std::vector<Case> cases = {
      {"an intent that is gone",
       [this](chain::Context& ctx) { ASSERT_TRUE(k.store(ctx).Delete(IntentKey(intent))); },
       kNow, state + "intent is not live"},
      {"an intent whose storage is being purged",
       [&](chain::Context& ctx) {
         edit_intent(ctx, [](Intent& in) { in.StorageStatus = kStorageStatusTerminating; });
       },
       kNow, state + "intent is not live"},
      {"a frozen intent",
       [&](chain::Context& ctx) { edit_intent(ctx, [](Intent& in) { in.AccessReason = 1; }); },
       kNow, state + "intent is not live"},
      {"an intent past its storage term",
       [&](chain::Context& ctx) { edit_intent(ctx, [](Intent& in) { in.ExpiresAtUnix = kNow; }); },
       kNow, state + "intent is not live"},
      {"an intent without its commit summary",
       [this](chain::Context& ctx) {
         ASSERT_TRUE(k.store(ctx).Delete(CommitSummaryKey(intent)));
       },
       kNow, state + "commit summary is missing"},
      {"a slot whose holder is no registered miner",
       [this](chain::Context& ctx) {
         ASSERT_TRUE(k.store(ctx).Delete(MinerKey(StoredHolder(0))));
       },
       kNow, invalid + "holder not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh intent each time.
    {
      chain::Context ctx = Ctx();
      // Earlier rows delete the intent, its summary or a miner, so all of them are written again
      // before the next edit.
      for (uint32_t id = 1; id <= 7; ++id) ASSERT_TRUE(PutEmptyMiner(k, ctx, id));
      ASSERT_TRUE(PutStoredIntent(k, ctx, intent, {}));
      c.edit(ctx);
    }
    chain::Context at = Ctx(c.at);
    auto r = RequestRepair(k, at, Request(1));  // the slot's holder asks
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.want);
    // The task id depends only on the intent, segment and shard, so the test can look for a
    // leftover task without any response.
    EXPECT_FALSE(GetRepairTask(k, at, RepairTaskID(intent, 0, 0))->found);
  }
  // A task that is open, not claimed, cannot be completed, by whomever.
  chain::Context ctx = Ctx();
  for (uint32_t id = 1; id <= 7; ++id) ASSERT_TRUE(PutEmptyMiner(k, ctx, id));
  ASSERT_TRUE(PutStoredIntent(k, ctx, intent, {}));
  ASSERT_TRUE(RequestRepair(k, ctx, Request(1)));
  const Hash id = RepairTaskID(intent, 0, 0);
  const RepairTask before = GetRepairTask(k, ctx, id)->value;
  // Signer 7 holds nothing in this segment and signer 1 holds the slot itself. Both get the same
  // answer, and the completion carries no proof, so the status is checked before either the signer
  // or the proof.
  for (uint8_t signer : {uint8_t{7}, uint8_t{1}}) {
    SCOPED_TRACE(signer);
    MsgCompleteRepair complete;
    complete.Signer = Bech32(RosterAddress(signer));
    complete.TaskId = core::Bytes(id.begin(), id.end());
    auto r = CompleteRepair(k, ctx, complete);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), state + "task is not claimed");
    EXPECT_EQ(GetRepairTask(k, ctx, id)->value, before);
  }
}

// A claim runs until its window ends or the task's deadline arrives, whichever is first. The test
// shortens the deadline, walks the seconds around it, and then follows the claim past its end.
TEST_F(RepairMessages, ClaimWindowsFollowTheDeadlines) {
  chain::Context ctx = Ctx();
  ASSERT_TRUE(RequestRepair(k, ctx, Request(1)));
  const Hash id = RepairTaskID(intent, 0, 0);
  RepairTask t = GetRepairTask(k, ctx, id)->value;
  t.DeadlineUnix = kNow + 100;
  ASSERT_TRUE(SetRepairTask(k, ctx, t));
  MsgClaimRepair claim;
  claim.Signer = Bech32(RosterAddress(7));
  claim.TaskId = core::Bytes(id.begin(), id.end());
  const std::string state = "repair task state does not allow this operation: ";
  struct Case {
    int64_t at;
    std::string want;  // empty: taken, with the claim deadline in `deadline`
    int64_t deadline = 0;
  };
  // The late times come first because they change nothing; the claim at kNow + 99 succeeds and so
  // has to be last. It gets a claim deadline of kNow + 100, one second of window, since the task's
  // deadline cuts it short. At kNow + 100 no second would be left, and that has its own message.
  const std::vector<Case> cases = {
      {kNow + 101, state + "repair SLA expired"},
      {kNow + 100, state + "repair claim window exhausted by SLA"},
      {kNow + 99, "", kNow + 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    chain::Context at = Ctx(c.at);
    auto r = ClaimRepair(k, at, claim);
    if (c.want.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(r->ClaimDeadlineUnix, c.deadline);
      EXPECT_EQ(r->AssigneeId, 7u);
      EXPECT_EQ(r->Status, "claimed");
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Text(), c.want);
    }
  }
  // Claimed until the claim deadline; the lapsed claimant cannot take it again.
  chain::Context still = Ctx(kNow + 100);
  MsgClaimRepair other = claim;
  other.Signer = Bech32(RosterAddress(2));
  auto taken = ClaimRepair(k, still, other);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().Text(), state + "task already claimed");
  t = GetRepairTask(k, ctx, id)->value;
  // The task's deadline is moved far out so that the claim at kNow + 101 is refused for the
  // claimant and not for an expired task.
  t.DeadlineUnix = kNow + 10'000;
  ASSERT_TRUE(SetRepairTask(k, ctx, t));
  chain::Context lapsed = Ctx(kNow + 101);
  auto again = ClaimRepair(k, lapsed, claim);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Text(), state + "lapsed claimant cannot reclaim");
  // Completion refusals before any proof is looked at.
  MsgCompleteRepair complete;
  complete.Signer = Bech32(RosterAddress(2));
  complete.TaskId = claim.TaskId;
  auto not_assignee = CompleteRepair(k, ctx, complete);
  ASSERT_FALSE(not_assignee.has_value());
  EXPECT_EQ(not_assignee.error().Text(), state + "signer is not assignee");
  // One byte short, the id is refused for its length before any task is looked up.
  complete.TaskId.pop_back();
  auto short_id = CompleteRepair(k, ctx, complete);
  ASSERT_FALSE(short_id.has_value());
  EXPECT_EQ(short_id.error().Text(), "repair task is invalid: task id must be 32 bytes");
  // Too late: answered obsolete, nothing changes.
  complete.Signer = claim.Signer;
  complete.TaskId = claim.TaskId;
  // One second after the claim deadline, the right assignee gets a normal answer, not an error,
  // and its empty completion is not examined. The task stays claimed, since reopening it is left
  // to the sweep or to a new claim.
  auto late = CompleteRepair(k, lapsed, complete);
  ASSERT_TRUE(late.has_value()) << late.error().Text();
  EXPECT_EQ(late->Status, "obsolete");
  EXPECT_EQ(late->ReplacedReceiptCount, 0u);
  EXPECT_EQ(GetRepairTask(k, ctx, id)->value.Status, kRepairStatusClaimed);
}

TEST_F(RepairMessages, TheProjectionRefusesMovesThatBreakTheStoredState) {
  chain::Context ctx = Ctx();
  ASSERT_TRUE(RequestRepair(k, ctx, Request(1)));
  const RepairTask t = GetRepairTask(k, ctx, RepairTaskID(intent, 0, 0))->value;
  // Miner 2 already holds slot 1 of the segment; a third copy would break nothing here, but a
  // move to a miner that is not registered or not active does.
  auto missing = buildRepairProjection(k, ctx, 99, kNow, t, Hash{});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "miner record is invalid: new holder missing");
  Miner draining = GetMiner(7);
  draining.Status = kMinerStatusDraining;
  ASSERT_TRUE(SetMiner(k, ctx, draining));
  auto inactive = buildRepairProjection(k, ctx, 7, kNow, t, Hash{});
  ASSERT_FALSE(inactive.has_value());
  EXPECT_EQ(inactive.error().Text(),
            "miner state does not allow this operation: new holder is not active");
  // The holder re-storing its own shard keeps its entry and root.
  auto same = buildRepairProjection(k, ctx, 1, kNow, t, Hash{});
  ASSERT_TRUE(same.has_value()) << same.error().Text();
  EXPECT_TRUE(same->oldActive && same->newActive);
  EXPECT_EQ(same->newSequence, same->oldSequence);
  EXPECT_EQ(same->root, GetCommitSummary(k, ctx, intent, 1)->value.ReceiptRoot);
  // A move to miner 2, which holds slot 1, keeps the diversity rules (at most 2 a miner).
  auto to_two = buildRepairProjection(k, ctx, 2, kNow, t, Hash{});
  ASSERT_TRUE(to_two.has_value()) << to_two.error().Text();
  // Miner 1 gives up slot 0 and miner 2, who takes it, was already counted for slot 1, so the
  // segment loses one distinct miner and ends with 5.
  EXPECT_EQ(to_two->distinctMiners, 5u);
  // A task that does not derive from its slot is refused before anything is read.
  RepairTask forged = t;
  // One flipped bit is enough: the id is derived again from the task's slot and compared.
  forged.TaskID[0] ^= 1;
  auto bad = buildRepairProjection(k, ctx, 2, kNow, forged, Hash{});
  ASSERT_FALSE(bad.has_value());
  // rfind with position 0 tests only whether the message begins with this text; what follows the
  // two ids is left open.
  EXPECT_EQ(bad.error().Text().rfind("repair task is invalid: invalid task identity id=" +
                                         core::HexEncode(forged.TaskID) + " derived=" +
                                         core::HexEncode(t.TaskID),
                                     0),
            0u)
      << bad.error().Text();
}

// A reward has to name the epoch that funds it. The completion is otherwise valid, so its refusal
// must come before the slot, the task or the events change.
TEST_F(RepairMessages, ARewardWithoutFundingEpochLeavesTheSlotWhereItWas) {
  chain::Context ctx = Ctx();
  ASSERT_TRUE(RequestRepair(k, ctx, Request(1)));
  const Hash id = RepairTaskID(intent, 0, 0);
  const MsgClaimRepair claim = Claim(7);
  ASSERT_TRUE(ClaimRepair(k, ctx, claim));
  RepairTask t = GetRepairTask(k, ctx, id)->value;
  // The reward is written straight into the stored task, without an epoch, to reach a state that
  // reserveAutomaticRepairReward does not produce.
  t.Reward = core::BigInt(5);
  ASSERT_TRUE(SetRepairTask(k, ctx, t));
  MsgCompleteRepair complete;
  complete.Signer = claim.Signer;
  complete.TaskId = claim.TaskId;
  complete.Completion = StoredCompletion(t.ProofLeafIndex);
  (void)events.Take();
  auto r = CompleteRepair(k, ctx, complete);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "repair task is invalid: rewarded repair has no funding epoch");
  // Slot 0 still belongs to miner 1, the task is still claimed and no event went out, so the
  // refused call left nothing half done. That is why the same message can be sent again below.
  EXPECT_EQ(GetReceipt(k, ctx, intent, 0)->value.MinerID, 1u);
  EXPECT_EQ(GetRepairTask(k, ctx, id)->value.Status, kRepairStatusClaimed);
  EXPECT_TRUE(events.Events().empty());
  // With its epoch the same completion moves the slot and pays the claimant.
  t.EpochID = "epoch_1";
  ASSERT_TRUE(SetRepairTask(k, ctx, t));
  // The pool is filled with exactly the 5 that the completion will consume.
  economics.reward_pools.PendingRepairRewards = core::BigInt(5);
  auto ok = CompleteRepair(k, ctx, complete);
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(ok->ReplacedReceiptCount, 1u);
  EXPECT_EQ(GetReceipt(k, ctx, intent, 0)->value.MinerID, 7u);
  // The last call to the economics side credits the claimant, miner 7, with the whole reward.
  EXPECT_EQ(economics.calls.back(),
            (fakes::EconomicsCall{"AccrueMiningReward", RosterAddress(7), core::BigInt(5),
                                  std::nullopt}));
}

// A claim reads its task, its intent's records and the two holders' records, so its gas is the
// same however many other intents the holders keep and however many other tasks are open.
TEST_F(RepairMessages, AClaimsGasDoesNotGrowWithTheOtherIntentsAndTheirTasks) {
  {
    chain::Context ctx = Ctx();
    ASSERT_TRUE(RequestRepair(k, ctx, Request(1)));
  }
  const MsgClaimRepair claim = Claim(7);
  std::vector<uint64_t> gas;
  uint32_t made = 0;
  for (const uint32_t others : {1u, 200u}) {
    SCOPED_TRACE(others);
    chain::Context ctx = Ctx();
    // The counter lives outside the rounds, so the first adds one intent and the second 199 more,
    // to reach 200. Bytes 1 and 2 carry the counter and keep the ids apart beyond 255.
    for (; made < others; ++made) {
      Hash other{};
      other.fill(0x62);
      other[1] = static_cast<uint8_t>(made);
      other[2] = static_cast<uint8_t>(made >> 8);
      ASSERT_TRUE(PutStoredIntent(k, ctx, other, {}));
      MsgRequestRepair request = Request(1);
      request.IntentId = core::Bytes(other.begin(), other.end());
      auto requested = RequestRepair(k, ctx, request);
      ASSERT_TRUE(requested.has_value()) << requested.error().Text();
    }
    // The meter starts only after the other intents and tasks are stored, so it counts the claim
    // alone.
    chain::GasMeter meter(100'000'000);
    chain::Context metered = Ctx(meter);
    // The claim runs on a branch that is never written back, so the task is still open when the
    // second round claims it again.
    auto dropped = metered.Branch();
    auto r = ClaimRepair(k, dropped->Ctx(), claim);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    gas.push_back(meter.Consumed());
  }
  // The floor keeps the equality below from passing on a meter that counted nothing.
  EXPECT_GT(gas[0], 10'000u);
  EXPECT_EQ(gas[1], gas[0]);
}

// All four EVM entry points must check the pause before their bodies run. The task id sent to the
// claim and completion forms exists nowhere, so getting the pause error instead of a lookup error
// shows that order.
TEST_F(RepairMessages, TheEvmFormsRefuseWhileTheWriteSurfaceIsPaused) {
  chain::Context ctx = Ctx();
  pause.SetPaused(txblacklist::kSurfaceStorage);
  const std::string paused = "storage write surface is paused: write surface is paused";
  MsgRequestRepair request = Request(1);
  auto r = RequestRepairEVM(k, ctx, request);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), paused);
  MsgClaimRepair claim;
  claim.Signer = Bech32(RosterAddress(7));
  claim.TaskId = core::Bytes(32, 1);
  auto c = ClaimRepairEVM(k, ctx, claim);
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(c.error().Is(kErrSurfacePaused));
  MsgCompleteRepair complete;
  complete.Signer = claim.Signer;
  complete.TaskId = claim.TaskId;
  auto d = CompleteRepairEVM(k, ctx, complete);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().Text(), paused);
  MsgCompleteDelete deleted;
  deleted.Signer = claim.Signer;
  deleted.TaskId = claim.TaskId;
  auto e = CompleteDeleteEVM(k, ctx, deleted);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().Text(), paused);
  EXPECT_FALSE(GetRepairTask(k, ctx, RepairTaskID(intent, 0, 0))->found);
  // Writable again, the EVM form runs the body on the caller's state.
  pause.SetPaused(0);
  // The request is the same one that was refused above, so the pause was the only thing in its
  // way. Its task is visible through the caller's context afterwards.
  auto open = RequestRepairEVM(k, ctx, request);
  ASSERT_TRUE(open.has_value()) << open.error().Text();
  EXPECT_TRUE(GetRepairTask(k, ctx, RepairTaskID(intent, 0, 0))->found);
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
