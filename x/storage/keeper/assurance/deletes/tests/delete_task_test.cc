// Delete tasks: their deadline, generations per slot, completion refusals in order, the
// expiry sweep and the clean-up of an intent's generations.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "x/storage/keeper/assurance/deletes/delete_task_store.h"
#include "x/storage/keeper/assurance/deletes/delete_tasks.h"
#include "x/storage/keeper/assurance/repairs/tests/stored_intent.h"
#include "x/storage/keeper/assurance/tasks/task_errors.h"
#include "platform/core/hex.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/keys/prefixes.h"
#include "x/storage/types/rules/task_id.h"

namespace zelk::storage::keeper::testing {
namespace {

// Checks delete tasks on a stored intent: how a task is created, completed by its miner, expired
// by a sweep, pruned after retention, and how an intent's generations are cleared. A test creates
// a task through Ensure, rebuilds its id with Identity, then moves the slot's receipt or the block
// time to steer what happens next. State lives in the fixture's keeper store and event list, which
// the contexts share, so order matters within a test. Refusal tests snapshot the rows under the
// delete prefix after their setup and compare them after the refused call. Hand-written rows
// produce states that the normal calls would not leave behind.
class DeleteTasks : public ::testing::Test, public ChallengeFixture {
 public:
  void SetUp() override {
    chain::Context ctx = Ctx();
    ASSERT_TRUE(SetParams(k, ctx, DefaultParams()));
    // Miners 1 to 7 cover the ids that the tests put into receipts, tasks and signers.
    for (uint32_t id = 1; id <= 7; ++id) ASSERT_TRUE(PutEmptyMiner(k, ctx, id));
    intent.fill(0x61);
    ASSERT_TRUE(PutStoredIntent(k, ctx, intent, {}));
  }

  // The task of generation `g` for miner `miner`'s copy of slot `slot`.
  DeleteTask Identity(uint16_t slot, uint32_t miner, uint8_t reason, uint64_t g) {
    // Rebuilds the fields that a task's id is made from, without reading the store; status and
    // times stay at their defaults. Slot 7 becomes segment 1, shard 1, since 7 / 6 = 1 and 7 % 6 =
    // 1. The id is computed last, because a field changed after it would no longer match it.
    DeleteTask t;
    t.SchemaVersion = 2;
    t.IntentID = intent;
    t.MinerID = miner;
    t.SegmentIndex = static_cast<uint16_t>(slot / 6);
    t.ShardIndex = static_cast<uint8_t>(slot % 6);
    t.Generation = g;
    t.ShardHash = StoredShardHash(slot, 1);
    t.Reason = reason;
    t.TaskID = DeleteTaskIDOf(t);
    return t;
  }

  // Asks for a task on behalf of `miner` whatever the stored receipt says: the receipt is built
  // here and handed over. That lets a test ask for miner 5's task while the store names miner 7.
  core::Status Ensure(chain::Context& ctx, uint16_t slot, uint32_t miner, uint8_t reason) {
    Receipt r{miner, StoredShardHash(slot, 1), 5, Hash{}};
    return ensureDeleteTask(k, ctx, intent, slot, r, ShardRef{1, 0, kShardBytes}, reason, {});
  }

  // Writes the slot's receipt as held by `miner`.
  void Hold(uint16_t slot, uint32_t miner) {
    chain::Context ctx = Ctx();
    ASSERT_TRUE(k.store(ctx).Set(SlotReceiptKey(intent, slot),
                                 EncodeReceipt(Receipt{miner, StoredShardHash(slot, 1), 5, {}})));
  }

  // Every row under the delete tasks' prefix, in key order.
  std::vector<std::pair<core::Bytes, core::Bytes>> TaskRows() {
    return Rows(core::Bytes{prefix::kDeleteTasks});
  }

  // Writes the slot's receipt as held by `miner` with the shard hash `shard`.
  void HoldShard(uint16_t slot, uint32_t miner, const Hash& shard) {
    chain::Context ctx = Ctx();
    ASSERT_TRUE(k.store(ctx).Set(SlotReceiptKey(intent, slot),
                                 EncodeReceipt(Receipt{miner, shard, 5, {}})));
  }

  // Writes the generation as eight bytes, highest first, so 258 ends in the bytes 1 and 2. It
  // stores the value unchecked, which lets tests plant a zero or a latest entry above its counter.
  void SetGeneration(const core::Bytes& key, uint64_t g) {
    core::Bytes v(8);
    for (int i = 0; i < 8; ++i) v[i] = static_cast<uint8_t>(g >> (56 - 8 * i));
    ASSERT_TRUE(Store().Set(key, v));
  }

  // The event types emitted since `from`.
  std::vector<std::string> TypesSince(size_t from) {
    std::vector<std::string> types;
    for (size_t i = from; i < events.Events().size(); ++i) types.push_back(events.Events()[i].type);
    return types;
  }

  // The signer is chosen apart from the task's miner, so a test can sign with the wrong one. The
  // id is copied into a byte string whose length a test may change.
  MsgCompleteDelete Complete(const DeleteTask& t, uint32_t signer) {
    MsgCompleteDelete m;
    m.Signer = Bech32(RosterAddress(signer));
    m.TaskId = core::Bytes(t.TaskID.begin(), t.TaskID.end());
    return m;
  }

  // Zero until SetUp fills it. The tests need it nonzero, because a task with a zero intent id is
  // refused.
  Hash intent{};
};

// The task is read back under an id built from reason 2 and generation 1, so finding it also shows
// that a slot's first task takes generation 1 and not 0.
TEST_F(DeleteTasks, ATaskIsDueOneWindowAfterItsCreation) {
  chain::Context ctx = Ctx(1'700'000'000);
  ASSERT_TRUE(Ensure(ctx, 4, StoredHolder(4), kDeleteReasonMinerDrain));
  auto t = GetDeleteTask(k, ctx, Identity(4, StoredHolder(4), 2, 1).TaskID);
  ASSERT_TRUE(t && t->found);
  EXPECT_EQ(t->value.CreatedAtUnix, 1'700'000'000);
  // 1,700,000,000 + 604,800 seconds, which is seven days.
  EXPECT_EQ(t->value.DeadlineUnix, 1'700'604'800);
  EXPECT_EQ(t->value.Status, kDeleteStatusPending);
  // The due row is keyed by deadline first and task id second. The expiry sweep finds its work
  // through this row, so it has to carry the same deadline as the record.
  EXPECT_TRUE(*k.store(ctx).Has(DeleteDueKey(1'700'604'800, t->value.TaskID)));
}

// Two numbers are at work. The slot's counter is shared by its miners and hands out the next
// generation; the latest entry belongs to one miner's obligation on the slot. Here the counter
// runs 1, 2, 3, while miner 5's latest entry goes from 1 straight to 3.
TEST_F(DeleteTasks, GenerationsCountPerSlotAcrossMiners) {
  chain::Context ctx = Ctx();
  // Slot 4 is held by miner 5. A drain task of miner 5 (generation 1), then the slot moves to
  // miner 7 and back: miner 7's task takes generation 2, and miner 5's pending task stands
  // while the receipt names another miner.
  ASSERT_TRUE(Ensure(ctx, 4, 5, kDeleteReasonMinerDrain));
  Hold(4, 7);
  ASSERT_TRUE(Ensure(ctx, 4, 5, kDeleteReasonMinerDrain));  // stands: nothing new
  ASSERT_TRUE(Ensure(ctx, 4, 7, kDeleteReasonMinerDrain));
  EXPECT_TRUE(GetDeleteTask(k, ctx, Identity(4, 7, 2, 2).TaskID)->found);
  // Had the repeated call for miner 5 allocated a task, it would have taken generation 2 and this
  // record would exist.
  EXPECT_FALSE(GetDeleteTask(k, ctx, Identity(4, 5, 2, 2).TaskID)->found);
  // Back with miner 5, which must drain again: a task of generation 3 beside the pending one.
  Hold(4, 5);
  ASSERT_TRUE(Ensure(ctx, 4, 5, kDeleteReasonMinerDrain));
  EXPECT_TRUE(GetDeleteTask(k, ctx, Identity(4, 5, 2, 3).TaskID)->found);
  // Generation 0 is only a filler: the latest entry's key leaves the generation out, so an
  // identity with any generation leads to the same entry.
  EXPECT_EQ(*latestDeleteGeneration(k, ctx, Identity(4, 5, 2, 0)), 3u);
  // Miner 5 holds the slot again: the current generation is blocked, the older one completes.
  chain::Context now = Ctx();
  auto current = CompleteDelete(k, now, Complete(Identity(4, 5, 2, 3), 5));
  ASSERT_FALSE(current.has_value());
  EXPECT_EQ(current.error().Text(), "delete task state does not allow this operation: receipt "
                                    "is still linked to the current delete generation");
  // Generation 1 is below the latest, 3, so the receipt counts against task 3 only, and the older
  // task can finish while miner 5 holds the slot.
  auto older = CompleteDelete(k, now, Complete(Identity(4, 5, 2, 1), 5));
  ASSERT_TRUE(older.has_value()) << older.error().Text();
  EXPECT_EQ(older->DeletedReceiptCount, 1u);
  // A slot whose receipt is gone never blocks; the same completion again answers 0.
  ASSERT_TRUE(k.store(now).Delete(SlotReceiptKey(intent, 4)));
  auto done = CompleteDelete(k, now, Complete(Identity(4, 5, 2, 3), 5));
  ASSERT_TRUE(done.has_value()) << done.error().Text();
  // Repeating a finished completion is a success and not an error, so a miner may resend the
  // message. The count of 0 is what tells the repeat from the first answer, which gave 1.
  auto again = CompleteDelete(k, now, Complete(Identity(4, 5, 2, 3), 5));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->DeletedReceiptCount, 0u);
  EXPECT_EQ(again->Status, "completed");
}

// Pairs values on either side of a limit: slot 899 passes and 900 does not, a content id of 512
// bytes passes and 513 does not, and reasons 0 and 3 fall just outside the valid 1 and 2.
TEST_F(DeleteTasks, CreationRefusesBadInput) {
  chain::Context ctx = Ctx();
  const Receipt r{1, StoredShardHash(0, 1), 5, {}};
  struct Case {
    uint16_t slot;
    ShardRef ref;
    uint8_t reason;
    // The length of the content id to pass; the loop fills it with that many letters.
    size_t cid;
    bool ok;
  };
  const std::vector<Case> cases = {
      {899, {1, 0, 10}, 1, 0, true},   {900, {1, 0, 10}, 1, 0, false},
      {1, {0, 0, 10}, 1, 0, false},    {2, {1, 0, 0}, 1, 0, false},
      {3, {1, 0, 10}, 0, 0, false},    {3, {1, 0, 10}, 3, 0, false},
      {3, {1, 0, 10}, 2, 513, false},  {3, {1, 0, 10}, 2, 512, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.slot) + "/" + std::to_string(c.reason));
    // The refused cases for slot 3 come before its accepted one, which therefore still starts from
    // a slot without a task. All refusals share one text, so the trace is what tells which case
    // failed.
    auto s = ensureDeleteTask(k, ctx, intent, c.slot, r, c.ref, c.reason, core::Bytes(c.cid, 'c'));
    if (c.ok) {
      EXPECT_TRUE(s.has_value()) << s.error().Text();
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().Text(), "delete task is invalid: invalid delete task input");
    }
  }
}

// The cases follow the order of the checks: id width, lookup, signer, deadline, receipt. The
// receipt stays in place throughout, so the late case also shows that the deadline is looked at
// before the receipt.
TEST_F(DeleteTasks, CompletionIsCheckedInOrder) {
  chain::Context ctx = Ctx();
  ASSERT_TRUE(Ensure(ctx, 0, 1, kDeleteReasonIntentPurge));
  const DeleteTask purge = Identity(0, 1, 1, 1);
  const std::string state = "delete task state does not allow this operation: ";
  struct Case {
    std::string name;
    MsgCompleteDelete msg;
    int64_t at;
    std::string want;
  };
  MsgCompleteDelete short_id = Complete(purge, 1);
  short_id.TaskId.resize(31);
  MsgCompleteDelete bad_signer = Complete(purge, 1);
  bad_signer.Signer = "nope";
  // Generation 9 was never allocated, so the id is well formed but leads to no record.
  MsgCompleteDelete unknown = Complete(Identity(0, 1, 1, 9), 1);
  const std::vector<Case> cases = {
      {"short id", short_id, kNow,
       "delete task is invalid: repair task is invalid: task id must be 32 bytes"},
      {"unknown", unknown, kNow, state + "delete task not found"},
      {"other signer", Complete(purge, 2), kNow, state + "signer is not task miner"},
      {"receipt still there", Complete(purge, 1), kNow,
       state + "receipt is still linked to the deleting miner"},
      {"past the deadline", Complete(purge, 1), kNow + 604'801, state + "delete deadline passed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chain::Context at = Ctx(c.at);
    auto r = CompleteDelete(k, at, c.msg);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.want);
  }
  // Kept out of the table because only the start of the text is fixed here; what follows the
  // prefix comes from decoding the address.
  auto signer = CompleteDelete(k, ctx, bad_signer);
  ASSERT_FALSE(signer.has_value());
  EXPECT_EQ(signer.error().Text().rfind("invalid signer: ", 0), 0u);
  // A purge task is blocked by its shard's receipt whichever miner it names; once the slot is
  // empty it completes, at its deadline still.
  Hold(0, 7);
  chain::Context now = Ctx();
  ASSERT_FALSE(CompleteDelete(k, now, Complete(purge, 1)).has_value());
  ASSERT_TRUE(k.store(now).Delete(SlotReceiptKey(intent, 0)));
  // The deadline itself is still in time: completion works at kNow + 604,800 and is refused one
  // second later, at kNow + 604,801.
  chain::Context last = Ctx(kNow + 604'800);
  auto ok = CompleteDelete(k, last, Complete(purge, 1));
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  // Retention runs from the moment of completion, not from creation: 604,800 + 2,592,000 puts it
  // 3,196,800 seconds after kNow. The second figure is thirty days.
  EXPECT_EQ(GetDeleteTask(k, last, purge.TaskID)->value.RetainUntilUnix,
            kNow + 604'800 + 2'592'000);
}

// Six tasks share one deadline, so the limit alone splits the work: a pass of 4 takes four, the
// next takes the remaining two, and a third finds nothing because expired tasks have left the due
// index.
TEST_F(DeleteTasks, TheSweepExpiresDueTasksAndCompletionThenRefuses) {
  chain::Context ctx = Ctx();
  for (uint16_t slot = 0; slot < 6; ++slot) {
    ASSERT_TRUE(Ensure(ctx, slot, StoredHolder(slot), kDeleteReasonMinerDrain));
  }
  const int64_t due = kNow + 604'800;
  chain::Context early = Ctx(due - 1);
  EXPECT_EQ(*SweepDeleteTasks(k, early, due - 1, 64), 0u);
  chain::Context at = Ctx(due);
  // A task is due at its deadline, not one second after. Completion is still allowed at that same
  // second, so whichever of the two runs first in that block decides how the task ends.
  EXPECT_EQ(*SweepDeleteTasks(k, at, due, 4), 4u);
  EXPECT_EQ(*SweepDeleteTasks(k, at, due, 64), 2u);
  EXPECT_EQ(*SweepDeleteTasks(k, at, due, 64), 0u);
  EXPECT_EQ(*SweepDeleteTasks(k, at, due, 0), 0u);
  const DeleteTask t = Identity(0, 1, 2, 1);
  EXPECT_EQ(GetDeleteTask(k, at, t.TaskID)->value.Status, kDeleteStatusExpired);
  // The time is exactly the deadline, so the deadline check would let this through; the refusal
  // comes from the expired status.
  auto late = CompleteDelete(k, at, Complete(t, 1));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().Text(), "delete task state does not allow this operation: task is terminal");
  // A malformed marker stops the pass before anything expires.
  ASSERT_TRUE(k.store(at).Set(DeleteDueKey(1, Hash{}), core::Bytes{2}));
  auto broken = SweepDeleteTasks(k, at, due, 64);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().Text(), "delete task is invalid: malformed delete index marker");
}

// Covers the decoding of a stored generation and the clean-up that relies on it. A value must be
// eight bytes wide and nonzero, since generations start at 1.
TEST_F(DeleteTasks, GenerationValuesAndTheirCleanUpAreChecked) {
  const std::vector<std::pair<core::Bytes, std::string>> values = {
      {core::Bytes(7, 1), "delete task is invalid: malformed delete generation width 7"},
      {core::Bytes(8, 0), "delete task is invalid: delete generation must be nonzero"},
  };
  for (const auto& [v, want] : values) {
    auto r = decodeDeleteGeneration(v);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), want);
  }
  chain::Context ctx = Ctx();
  // An intent that never had a delete task has nothing to clear, and that counts as success.
  EXPECT_TRUE(clearDeleteGenerationState(k, ctx, intent));
  // A latest entry for slot 7 without its counter fails and deletes nothing.
  const core::Bytes latest = DeleteTaskLatestKey(Identity(7, 2, 2, 1));
  ASSERT_TRUE(k.store(ctx).Set(latest, core::Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
  auto r = clearDeleteGenerationState(k, ctx, intent);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "delete task is invalid: latest delete generation has no slot 7 counter");
  EXPECT_TRUE(*k.store(ctx).Has(latest));
  // The counter may stand above the latest entry, here 2 over 1, because another miner's task can
  // have taken the later generation. Only a missing or lower counter is a fault.
  ASSERT_TRUE(k.store(ctx).Set(DeleteSlotCounterKey(intent, 7), core::Bytes{0, 0, 0, 0, 0, 0, 0, 2}));
  EXPECT_TRUE(clearDeleteGenerationState(k, ctx, intent));
  EXPECT_FALSE(*k.store(ctx).Has(latest));
  EXPECT_FALSE(*k.store(ctx).Has(DeleteSlotCounterKey(intent, 7)));
}


// Each refusal of a task's creation, with its exact text: nothing is written (no task, index or
// generation row moves) and no event is emitted.
TEST_F(DeleteTasks, CreationRefusalsWriteNothing) {
  const Hash other_shard = StoredShardHash(9, 1);
  // One second too late: the largest int64 minus 604,799, plus the window of 604,800, would be the
  // largest value plus 1.
  const int64_t too_late = std::numeric_limits<int64_t>::max() - 604'799;
  struct Case {
    std::string name;
    // Brings the store into the faulty state before the snapshot is taken. A failed ASSERT in here
    // leaves only this lambda, so the test body still goes on to its own checks.
    std::function<void(DeleteTasks&)> setup;
    int64_t at;
    std::string want;
  };
  const std::string invalid = "delete task is invalid: ";
  const std::vector<Case> cases = {
      {"the pending task's slot now holds another shard",
       [&](DeleteTasks& f) {
         chain::Context ctx = f.Ctx();
         ASSERT_TRUE(f.Ensure(ctx, 4, 5, kDeleteReasonMinerDrain));
         // The receipt still names miner 5, so the pending task cannot simply stand as it does for
         // a moved slot; the different shard hash makes it a conflict.
         f.HoldShard(4, 5, other_shard);
       },
       kNow, invalid + "slot shard identity changed"},
      {"a task of the slot's counter whose latest entry is gone",
       [](DeleteTasks& f) {
         chain::Context ctx = f.Ctx();
         ASSERT_TRUE(f.Ensure(ctx, 4, 5, kDeleteReasonMinerDrain));
         // The counter still says 1 and miner 5's task of generation 1 still exists, so the lost
         // entry is noticed. Allocating again here would put a second task beside one that is
         // still pending.
         ASSERT_TRUE(f.Store().Delete(DeleteTaskLatestKey(f.Identity(4, 5, 2, 1))));
       },
       kNow, invalid + "known delete generation has no latest index"},
      {"a latest entry without the slot's counter",
       [](DeleteTasks& f) {
         chain::Context ctx = f.Ctx();
         ASSERT_TRUE(f.Ensure(ctx, 4, 5, kDeleteReasonMinerDrain));
         ASSERT_TRUE(f.Store().Delete(DeleteSlotCounterKey(f.intent, 4)));
       },
       kNow, invalid + "latest delete generation has no counter"},
      {"a latest entry above the slot's counter",
       [](DeleteTasks& f) {
         f.SetGeneration(DeleteSlotCounterKey(f.intent, 4), 1);
         f.SetGeneration(DeleteTaskLatestKey(f.Identity(4, 5, 2, 0)), 2);
       },
       kNow, invalid + "latest delete generation exceeds counter"},
      {"a counter of seven bytes",
       [](DeleteTasks& f) {
         // Written directly, because SetGeneration can only produce eight bytes.
         ASSERT_TRUE(f.Store().Set(DeleteSlotCounterKey(f.intent, 4), core::Bytes(7, 1)));
       },
       kNow, invalid + "malformed delete generation width 7"},
      {"a counter of zero",
       [](DeleteTasks& f) { f.SetGeneration(DeleteSlotCounterKey(f.intent, 4), 0); }, kNow,
       invalid + "delete generation must be nonzero"},
      {"a full counter",
       [](DeleteTasks& f) {
         // One more would wrap round to 0, which is not a valid generation, so allocation has to
         // stop at the largest value.
         f.SetGeneration(DeleteSlotCounterKey(f.intent, 4), std::numeric_limits<uint64_t>::max());
       },
       kNow, "counter exhausted"},
      {"a deadline beyond the clock's range", [](DeleteTasks&) {}, too_late,
       "capacity counter overflow"},
      {"a task already under the next generation's id",
       [](DeleteTasks& f) {
         // Another miner's task took generation 1; a stray record sits under generation 2 of
         // miner 5's obligation.
         f.SetGeneration(DeleteSlotCounterKey(f.intent, 4), 1);
         // Identity leaves status and times unset, so they are filled in before storing. With the
         // counter at 1, allocation arrives at generation 2 and would overwrite this record if it
         // did not look first.
         DeleteTask stray = f.Identity(4, 5, 2, 2);
         stray.Status = kDeleteStatusPending;
         stray.CreatedAtUnix = kNow;
         stray.DeadlineUnix = kNow + 10;
         chain::Context ctx = f.Ctx();
         ASSERT_TRUE(SetDeleteTask(f.k, ctx, stray));
       },
       kNow, invalid + "allocated delete generation already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh slot each time: slot 4 back as the stored intent left it.
    for (auto& [key, value] : TaskRows()) ASSERT_TRUE(Store().Delete(key));
    Hold(4, 5);
    c.setup(*this);
    // Taken after the setup, so that the rows and events the setup itself makes are not held
    // against the refused call.
    const auto before = TaskRows();
    const size_t events_before = events.Events().size();
    chain::Context ctx = Ctx(c.at);
    auto s = Ensure(ctx, 4, 5, kDeleteReasonMinerDrain);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), c.want);
    EXPECT_EQ(TaskRows(), before);
    EXPECT_TRUE(TypesSince(events_before).empty());
  }
}

// A pending task stands, and nothing is written, while its slot's receipt is gone or names
// another miner.
TEST_F(DeleteTasks, APendingTaskStandsWhileItsSlotHasMovedOn) {
  chain::Context ctx = Ctx();
  ASSERT_TRUE(Ensure(ctx, 4, 5, kDeleteReasonMinerDrain));
  // The second round does not depend on the first: Hold writes a whole new receipt over the one
  // that was deleted.
  for (bool gone : {true, false}) {
    SCOPED_TRACE(gone ? "receipt gone" : "receipt of another miner");
    if (gone) {
      ASSERT_TRUE(Store().Delete(SlotReceiptKey(intent, 4)));
    } else {
      Hold(4, 7);
    }
    const auto before = TaskRows();
    ASSERT_TRUE(Ensure(ctx, 4, 5, kDeleteReasonMinerDrain));
    EXPECT_EQ(TaskRows(), before);
  }
}

// Each refusal of a completion, in the order of the checks, with its exact text: the task and
// every index and generation row stay as they were, and no event is emitted.
TEST_F(DeleteTasks, CompletionRefusalsLeaveTheTaskAsItWas) {
  const std::string state = "delete task state does not allow this operation: ";
  const std::string invalid = "delete task is invalid: ";
  struct Case {
    std::string name;
    uint8_t reason;
    std::function<void(DeleteTasks&)> setup;
    int64_t at;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"the slot holds another shard", kDeleteReasonMinerDrain,
       [](DeleteTasks& f) { f.HoldShard(4, 7, StoredShardHash(9, 1)); }, kNow,
       invalid + "slot shard identity changed"},
      {"a purge task whose shard is still held", kDeleteReasonIntentPurge,
       [](DeleteTasks& f) { f.Hold(4, 7); }, kNow,
       state + "receipt is still linked to the deleting miner"},
      {"the current drain task of a miner that holds the slot again", kDeleteReasonMinerDrain,
       [](DeleteTasks&) {}, kNow, state + "receipt is still linked to the current delete generation"},
      {"a drain task above its obligation's latest generation", kDeleteReasonMinerDrain,
       [](DeleteTasks& f) {
         // The slot's counter stays above; the latest entry was set back.
         f.SetGeneration(DeleteSlotCounterKey(f.intent, 4), 3);
         // The task has generation 2 and its latest entry now says 1. A task can be older than the
         // latest entry or equal to it, but never newer.
         f.SetGeneration(DeleteTaskLatestKey(f.Identity(4, 5, 2, 0)), 1);
       },
       kNow, invalid + "delete generation is ahead of latest index"},
      {"a drain task whose obligation lost its latest entry", kDeleteReasonMinerDrain,
       [](DeleteTasks& f) {
         ASSERT_TRUE(f.Store().Delete(DeleteTaskLatestKey(f.Identity(4, 5, 2, 0))));
       },
       kNow, invalid + "missing latest delete generation"},
      {"a task past its deadline", kDeleteReasonMinerDrain,
       [](DeleteTasks& f) { ASSERT_TRUE(f.Store().Delete(SlotReceiptKey(f.intent, 4))); },
       kNow + 604'801, state + "delete deadline passed"},
      {"an expired task", kDeleteReasonMinerDrain,
       [](DeleteTasks& f) {
         // Sweeps at the deadline itself, and the completion below uses the same second. One
         // second later the case could no longer tell an expired task from a passed deadline.
         chain::Context due = f.Ctx(kNow + 604'800);
         ASSERT_EQ(*SweepDeleteTasks(f.k, due, kNow + 604'800, 64), 1u);
         ASSERT_TRUE(f.Store().Delete(SlotReceiptKey(f.intent, 4)));
       },
       kNow + 604'800, state + "task is terminal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& [key, value] : TaskRows()) ASSERT_TRUE(Store().Delete(key));
    Hold(4, 5);
    // Miner 5's task of generation 2: generation 1 went to miner 7 before.
    SetGeneration(DeleteSlotCounterKey(intent, 4), 1);
    chain::Context ctx = Ctx();
    ASSERT_TRUE(Ensure(ctx, 4, 5, c.reason));
    const DeleteTask t = Identity(4, 5, c.reason, 2);
    // Makes sure that the task really took generation 2. Otherwise the cases below would be
    // refused for an unknown id.
    ASSERT_TRUE(GetDeleteTask(k, ctx, t.TaskID)->found);
    c.setup(*this);
    const auto before = TaskRows();
    const size_t events_before = events.Events().size();
    chain::Context at = Ctx(c.at);
    auto r = CompleteDelete(k, at, Complete(t, 5));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_EQ(TaskRows(), before);
    EXPECT_TRUE(TypesSince(events_before).empty());
  }
  chain::Context ctx = Ctx();
  // The inner call takes a pointer and must answer a null one with an error; CompleteDelete, which
  // takes the message itself, cannot reach this case.
  auto none = completeDeleteUncached(k, ctx, nullptr);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), invalid + "nil delete completion");
}

// A completion leaves one event naming the task; a repeated one, none.
TEST_F(DeleteTasks, ACompletionLeavesItsEventOnce) {
  chain::Context ctx = Ctx();
  ASSERT_TRUE(Ensure(ctx, 4, 5, kDeleteReasonMinerDrain));
  const DeleteTask t = Identity(4, 5, 2, 1);
  // Moving the slot to miner 7 is what lets the drain task finish; while the receipt names miner
  // 5, its current task is blocked.
  Hold(4, 7);
  // Read after creation, so that events from Ensure are not counted as the completion's.
  const size_t from = events.Events().size();
  ASSERT_TRUE(CompleteDelete(k, ctx, Complete(t, 5)).has_value());
  ASSERT_EQ(TypesSince(from), std::vector<std::string>{"ostrel.storage_delete_task_completed"});
  const chain::Event& e = events.Events().back();
  const std::vector<chain::EventAttribute> want = {
      {"task_id", core::HexEncode(t.TaskID)},
      {"intent_id", core::HexEncode(intent)},
      {"miner_id", "5"},
      {"deleted_receipt_count", "1"}};
  // Compares whole lists, so the order of the attributes is fixed as well as their values.
  EXPECT_EQ(e.attributes, want);
  const auto after = TaskRows();
  ASSERT_TRUE(CompleteDelete(k, ctx, Complete(t, 5)).has_value());
  EXPECT_EQ(TypesSince(from).size(), 1u);
  // The repeat leaves the rows untouched, including the finished record and its retention entry.
  EXPECT_EQ(TaskRows(), after);
}

// The expiry pass: a due task expires with its event and its typed change; a stale entry is
// only deleted; the retention pass prunes the finished task with its own event.
TEST_F(DeleteTasks, ExpiryAndPruningLeaveTheirEvents) {
  chain::Context ctx = Ctx();
  ASSERT_TRUE(Ensure(ctx, 4, 5, kDeleteReasonMinerDrain));
  const DeleteTask t = Identity(4, 5, 2, 1);
  // A stale due entry: a task that does not exist.
  Hash ghost{};
  ghost.fill(0x3C);
  // The marker is valid and the time has passed, so the only thing wrong with this entry is that
  // no record stands behind it.
  ASSERT_TRUE(Store().Set(DeleteDueKey(kNow + 5, ghost), core::Bytes{prefix::kMarker}));
  const int64_t due = kNow + 604'800;
  chain::Context at = Ctx(due);
  const size_t from = events.Events().size();
  // Two entries are due but the answer is 1: the stale one is removed without being counted, and
  // without an event.
  ASSERT_EQ(*SweepDeleteTasks(k, at, due, 64), 1u);
  EXPECT_FALSE(*Store().Has(DeleteDueKey(kNow + 5, ghost)));
  ASSERT_EQ(TypesSince(from),
            (std::vector<std::string>{"ostrel.storage_delete_task_expired", "ostrel.storage_changed"}));
  const std::vector<chain::EventAttribute> expired = {
      {"task_id", core::HexEncode(t.TaskID)}, {"intent_id", core::HexEncode(intent)},
      {"miner_id", "5"}};
  EXPECT_EQ(events.Events()[from].attributes, expired);
  const auto& change = events.Events()[from + 1].attributes;
  // Looks the attribute up by key, so its place among the others may change without breaking this
  // test.
  auto operation = std::find_if(change.begin(), change.end(),
                                [](const chain::EventAttribute& a) { return a.key == "operation"; });
  ASSERT_NE(operation, change.end());
  EXPECT_EQ(operation->value, "expireDeleteTask");
  // Counted from the sweep that expired the task, so it lies 604,800 + 2,592,000 seconds after
  // creation.
  const int64_t retain = due + 2'592'000;
  EXPECT_EQ(GetDeleteTask(k, at, t.TaskID)->value.RetainUntilUnix, retain);
  EXPECT_TRUE(*Store().Has(DeleteRetentionKey(retain, t.TaskID)));

  chain::Context early = Ctx(retain - 1);
  EXPECT_EQ(*sweepRetainedDeleteTasks(k, early, retain - 1, 64), 0u);
  chain::Context later = Ctx(retain);
  const size_t prune_from = events.Events().size();
  EXPECT_EQ(*sweepRetainedDeleteTasks(k, later, retain, 64), 1u);
  ASSERT_EQ(TypesSince(prune_from),
            std::vector<std::string>{"ostrel.storage_task_retention_pruned"});
  const std::vector<chain::EventAttribute> pruned = {{"kind", "delete"},
                                                     {"task_id", core::HexEncode(t.TaskID)}};
  EXPECT_EQ(events.Events().back().attributes, pruned);
  EXPECT_FALSE(GetDeleteTask(k, later, t.TaskID)->found);
  EXPECT_FALSE(*Store().Has(DeleteRetentionKey(retain, t.TaskID)));
  // The generations stay: the obligation's next task takes generation 2.
  EXPECT_EQ(*latestDeleteGeneration(k, later, t), 1u);
  chain::Context done = Ctx(retain);
  auto gone = CompleteDelete(k, done, Complete(t, 5));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().Text(),
            "delete task state does not allow this operation: delete task not found");
}

// Each task has its miner's row from its creation, through its completion or expiry, until the
// retention sweep removes its record; a chain is marked as indexing its tasks by miner only
// while it holds none.
TEST_F(DeleteTasks, EachTaskHasItsMinersRowWhileItsRecordStands) {
  chain::Context ctx = Ctx();
  // Has to run before the first task is created, since the mark is only set on a chain that holds
  // no tasks.
  ASSERT_TRUE(indexDeleteTasksByMinerFromTheFirst(k, ctx));
  EXPECT_TRUE(*deleteTasksIndexedByMiner(k, ctx));
  ASSERT_TRUE(Ensure(ctx, 4, 5, kDeleteReasonMinerDrain));
  ASSERT_TRUE(Ensure(ctx, 7, 6, kDeleteReasonMinerDrain));
  const DeleteTask expiring = Identity(4, 5, 2, 1), completed = Identity(7, 6, 2, 1);
  const auto row = [&](const DeleteTask& t) {
    return *Store().Has(DeleteByMinerKey(t.MinerID, t.TaskID));
  };
  EXPECT_TRUE(row(expiring));
  EXPECT_TRUE(row(completed));
  // The row is filed under the task's own miner only; miner 6 has a task too, but not this one.
  EXPECT_FALSE(*Store().Has(DeleteByMinerKey(6, expiring.TaskID)));
  EXPECT_EQ(DeleteByMinerKey(5, expiring.TaskID).size(), kDeleteByMinerKeyLen);
  EXPECT_EQ(*Store().Get(DeleteByMinerKey(5, expiring.TaskID)), core::Bytes{prefix::kMarker});
  auto done = CompleteDelete(k, ctx, Complete(completed, 6));
  ASSERT_TRUE(done.has_value()) << done.error().Text();
  const int64_t due = kNow + 604'800;
  chain::Context at = Ctx(due);
  // Only one expires, since the task completed earlier is no longer due.
  ASSERT_EQ(*SweepDeleteTasks(k, at, due, 64), 1u);
  EXPECT_TRUE(row(expiring));
  EXPECT_TRUE(row(completed));
  // The retention sweep removes each record with its row.
  const int64_t first = GetDeleteTask(k, at, completed.TaskID)->value.RetainUntilUnix;
  const int64_t second = GetDeleteTask(k, at, expiring.TaskID)->value.RetainUntilUnix;
  ASSERT_LT(first, second);
  chain::Context between = Ctx(first);
  EXPECT_EQ(*sweepRetainedDeleteTasks(k, between, first, 64), 1u);
  EXPECT_FALSE(row(completed));
  EXPECT_TRUE(row(expiring));
  chain::Context after = Ctx(second);
  EXPECT_EQ(*sweepRetainedDeleteTasks(k, after, second, 64), 1u);
  EXPECT_FALSE(row(expiring));
  // Nothing of the tasks is left under the miners' rows; the marker stays.
  for (const auto& [key, value] : TaskRows()) {
    // The second byte of a key tells which kind of row it is under the shared delete prefix.
    EXPECT_FALSE(key.size() > 1 && key[1] == prefix::kDeletesByMiner) << core::HexEncode(key);
  }
  EXPECT_TRUE(*deleteTasksIndexedByMiner(k, after));
}

// The call succeeds but sets no mark, so callers must read the mark to know whether the index can
// be relied on. A single standing task is enough to withhold it.
TEST_F(DeleteTasks, OnlyAChainWithoutTasksIsMarkedAsIndexingThemByMiner) {
  chain::Context ctx = Ctx();
  ASSERT_TRUE(Ensure(ctx, 4, 5, kDeleteReasonMinerDrain));
  ASSERT_TRUE(indexDeleteTasksByMinerFromTheFirst(k, ctx));
  EXPECT_FALSE(*deleteTasksIndexedByMiner(k, ctx));
  EXPECT_FALSE(*Store().Has(DeletesIndexedByMinerKey()));
}

// The index rows a pass cannot read stop it before it changes anything, with their texts.
TEST_F(DeleteTasks, IndexRowsThatCannotBeReadStopThePasses) {
  chain::Context ctx = Ctx();
  ASSERT_TRUE(Ensure(ctx, 4, 5, kDeleteReasonMinerDrain));
  const int64_t due = kNow + 604'800;
  // A due key has 42 bytes: two of prefix, eight of time and 32 of task id. Dropping the last one
  // makes it 41.
  core::Bytes short_key = DeleteDueKey(1, Hash{});
  short_key.pop_back();
  core::Bytes negative = DeleteDueKey(1, Hash{});
  // The time starts at byte 2 with its highest byte, so 0x80 there sets the sign bit.
  negative[2] = 0x80;
  core::Bytes retained = DeleteRetentionKey(1, Hash{});
  retained.pop_back();
  struct Case {
    std::string name;
    core::Bytes key;
    core::Bytes value;
    bool retention;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a due key of 41 bytes", short_key, {prefix::kMarker}, false, "malformed delete task index"},
      {"a due key with a negative time", negative, {prefix::kMarker}, false,
       "malformed delete task index"},
      {"a due marker of two bytes", DeleteDueKey(1, Hash{}), {1, 1}, false,
       "malformed delete index marker"},
      {"a due marker 0x02", DeleteDueKey(1, Hash{}), {2}, false, "malformed delete index marker"},
      {"a retention key of 41 bytes", retained, {prefix::kMarker}, true,
       "malformed delete task index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Store().Set(c.key, c.value));
    // The real task is due at this time too, and its due entry sorts before the negative key. It
    // still does not expire, so the pass reads its entries before it changes any.
    const auto before = TaskRows();
    chain::Context at = Ctx(due);
    auto r = c.retention ? sweepRetainedDeleteTasks(k, at, due, 64) : SweepDeleteTasks(k, at, due, 64);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "delete task is invalid: " + c.want);
    EXPECT_EQ(TaskRows(), before);
    // Removes the bad row, which would otherwise stop the pass in the cases after it.
    ASSERT_TRUE(Store().Delete(c.key));
  }
  // An index kind that cannot be read by time is refused with the same text as a bad key, and does
  // not come back as an empty list.
  auto kind = dueDeleteEntries(k, ctx, 4, kNow, 1);
  ASSERT_FALSE(kind.has_value());
  EXPECT_EQ(kind.error().Text(), "delete task is invalid: malformed delete task index");
}

// The record's own checks: a record under another id or whose fields no longer give its id is
// refused on reading; a task without a proper identity is refused before anything is written.
TEST_F(DeleteTasks, RecordsWhoseIdentityDoesNotHoldAreRefused) {
  chain::Context ctx = Ctx();
  ASSERT_TRUE(Ensure(ctx, 4, 5, kDeleteReasonMinerDrain));
  const DeleteTask t = GetDeleteTask(k, ctx, Identity(4, 5, 2, 1).TaskID)->value;
  const std::string mismatch = "delete task is invalid: delete task key/value identity mismatch";
  // The record copied under another id.
  Hash other{};
  other.fill(0x44);
  // The record itself is intact and decodes; only its key is wrong. Reading therefore has to
  // compare the key with the id inside the value.
  ASSERT_TRUE(Store().Set(DeleteTaskKey(other), *EncodeDeleteTask(t)));
  auto moved = GetDeleteTask(k, ctx, other);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error().Text(), mismatch);
  // A field changed under the same id (the miner, bytes 66 to 69): the record's codec already
  // refuses it, and its text is passed on.
  core::Bytes changed = *EncodeDeleteTask(t);
  // The miner is stored highest byte first, so changing its last byte turns miner 5 into miner 6,
  // while the stored id still belongs to 5.
  changed[69] = 6;
  ASSERT_TRUE(Store().Set(DeleteTaskKey(t.TaskID), changed));
  auto altered = GetDeleteTask(k, ctx, t.TaskID);
  ASSERT_FALSE(altered.has_value());
  auto decoded = DecodeDeleteTask(changed);
  ASSERT_FALSE(decoded.has_value());
  // Compared with the decoder's own answer and not with a fixed text, so this test only asks that
  // the text is passed on unchanged.
  EXPECT_EQ(altered.error().Text(), decoded.error().Text());
  // Puts the intact record back, so the cases below start from a store that reads correctly.
  ASSERT_TRUE(Store().Set(DeleteTaskKey(t.TaskID), *EncodeDeleteTask(t)));

  struct Case {
    std::string name;
    std::function<void(DeleteTask&)> change;
  };
  const std::vector<Case> cases = {
      {"generation 0", [](DeleteTask& d) { d.Generation = 0; }},
      {"a zero task id", [](DeleteTask& d) { d.TaskID = Hash{}; }},
      {"a zero intent id", [](DeleteTask& d) { d.IntentID = Hash{}; }},
      {"an id of other fields", [](DeleteTask& d) { d.ShardIndex = 5; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteTask d = t;
    c.change(d);
    const auto before = TaskRows();
    auto s = SetDeleteTask(k, ctx, d);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), "delete task is invalid: invalid delete task identity");
    EXPECT_EQ(TaskRows(), before);
  }
  // Finishing a task at a time whose retention would pass the clock's range.
  DeleteTask finished = t;
  finished.Status = kDeleteStatusCompleted;
  // Ten seconds before the end of the clock, so adding the retention of 2,592,000 seconds would
  // overflow. The write is refused as a whole and the stored task stays pending.
  chain::Context late = Ctx(std::numeric_limits<int64_t>::max() - 10);
  const auto before = TaskRows();
  auto s = SetDeleteTask(k, late, finished);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "capacity counter overflow");
  EXPECT_EQ(TaskRows(), before);
}

// Clearing an intent's generations checks every entry first and deletes nothing on a fault.
TEST_F(DeleteTasks, ClearingGenerationsRefusesAnyBadEntry) {
  const std::string invalid = "delete task is invalid: ";
  // A latest key has 73 bytes: two of prefix, 32 of intent, two of slot, four of miner, 32 of
  // shard hash and one of reason. The edits below rely on these offsets, and the extra byte makes
  // it 74.
  core::Bytes long_latest = DeleteTaskLatestKey(Identity(7, 2, 2, 1));
  long_latest.push_back(0);
  core::Bytes wide_slot = DeleteTaskLatestKey(Identity(7, 2, 2, 1));
  // 0x0384 is 3 * 256 + 132 = 900, the first slot past the last valid one, 899.
  wide_slot[34] = 0x03;
  wide_slot[35] = 0x84;  // slot 900
  core::Bytes no_miner = DeleteTaskLatestKey(Identity(7, 2, 2, 1));
  std::fill(no_miner.begin() + 36, no_miner.begin() + 40, 0);
  core::Bytes bad_reason = DeleteTaskLatestKey(Identity(7, 2, 2, 1));
  bad_reason[72] = 3;
  // A counter key has 36 bytes, the prefix, intent and slot only, because the counter belongs to
  // the slot and not to a miner.
  core::Bytes long_counter = DeleteSlotCounterKey(intent, 7);
  long_counter.push_back(0);
  struct Case {
    std::string name;
    std::vector<std::pair<core::Bytes, uint64_t>> rows;
    std::string want;
  };
  const core::Bytes latest = DeleteTaskLatestKey(Identity(7, 2, 2, 1));
  const core::Bytes counter = DeleteSlotCounterKey(intent, 7);
  // Each case supplies a proper counter for slot 7, so a missing counter cannot be the cause. In
  // the last case the counter is readable, but at 4 it is lower than the latest entry of 5.
  const std::vector<Case> cases = {
      {"a latest key of 74 bytes", {{long_latest, 1}, {counter, 1}},
       invalid + "malformed delete generation key width 74"},
      {"a latest key of slot 900", {{wide_slot, 1}, {counter, 1}},
       invalid + "delete generation slot out of range"},
      {"a latest key of miner 0", {{no_miner, 1}, {counter, 1}},
       invalid + "malformed latest delete generation identity"},
      {"a latest key of reason 3", {{bad_reason, 1}, {counter, 1}},
       invalid + "malformed latest delete generation identity"},
      {"a counter key of 37 bytes", {{latest, 1}, {counter, 1}, {long_counter, 1}},
       invalid + "malformed delete generation key width 37"},
      {"a latest value of 0", {{latest, 0}, {counter, 1}},
       invalid + "delete generation must be nonzero"},
      {"a latest generation above its slot's counter", {{latest, 5}, {counter, 4}},
       invalid + "latest delete generation 5 exceeds slot 7 counter 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& [key, value] : TaskRows()) ASSERT_TRUE(Store().Delete(key));
    for (const auto& [key, g] : c.rows) SetGeneration(key, g);
    const auto before = TaskRows();
    chain::Context ctx = Ctx();
    auto s = clearDeleteGenerationState(k, ctx, intent);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().Text(), c.want);
    // The sound rows stay as well as the bad one. In the long counter case that means a matching
    // latest entry and counter, which would have been cleared on their own.
    EXPECT_EQ(TaskRows(), before);
  }
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
