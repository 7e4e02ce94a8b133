// Delete tasks: their deadline, generations per slot, completion refusals in order, the
// expiry sweep and the clean-up of an intent's generations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "x/storage/keeper/assurance/deletes/delete_task_store.h"
#include "x/storage/keeper/assurance/deletes/delete_tasks.h"
#include "x/storage/keeper/assurance/repairs/tests/stored_intent.h"
#include "x/storage/keeper/assurance/tasks/task_errors.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/types/rules/task_id.h"

namespace zelk::storage::keeper::testing {
namespace {

class DeleteTasks : public ::testing::Test, public ChallengeFixture {
 protected:
  void SetUp() override {
    chain::Context ctx = Ctx();
    ASSERT_TRUE(SetParams(k, ctx, DefaultParams()));
    for (uint32_t id = 1; id <= 7; ++id) ASSERT_TRUE(PutEmptyMiner(k, ctx, id));
    intent.fill(0x61);
    ASSERT_TRUE(PutStoredIntent(k, ctx, intent, {}));
  }

  // The task of generation `g` for miner `miner`'s copy of slot `slot`.
  DeleteTask Identity(uint16_t slot, uint32_t miner, uint8_t reason, uint64_t g) {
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

  MsgCompleteDelete Complete(const DeleteTask& t, uint32_t signer) {
    MsgCompleteDelete m;
    m.Signer = Bech32(RosterAddress(signer));
    m.TaskId = core::Bytes(t.TaskID.begin(), t.TaskID.end());
    return m;
  }

  Hash intent{};
};

TEST_F(DeleteTasks, ATaskIsDueOneWindowAfterItsCreation) {
  chain::Context ctx = Ctx(1'700'000'000);
  ASSERT_TRUE(Ensure(ctx, 4, StoredHolder(4), kDeleteReasonMinerDrain));
  auto t = GetDeleteTask(k, ctx, Identity(4, StoredHolder(4), 2, 1).TaskID);
  ASSERT_TRUE(t && t->found);
  EXPECT_EQ(t->value.CreatedAtUnix, 1'700'000'000);
  EXPECT_EQ(t->value.DeadlineUnix, 1'700'604'800);
  EXPECT_EQ(t->value.Status, kDeleteStatusPending);
  EXPECT_TRUE(*k.store(ctx).Has(DeleteDueKey(1'700'604'800, t->value.TaskID)));
}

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
  EXPECT_FALSE(GetDeleteTask(k, ctx, Identity(4, 5, 2, 2).TaskID)->found);
  // Back with miner 5, which must drain again: a task of generation 3 beside the pending one.
  Hold(4, 5);
  ASSERT_TRUE(Ensure(ctx, 4, 5, kDeleteReasonMinerDrain));
  EXPECT_TRUE(GetDeleteTask(k, ctx, Identity(4, 5, 2, 3).TaskID)->found);
  EXPECT_EQ(*latestDeleteGeneration(k, ctx, Identity(4, 5, 2, 0)), 3u);
  // Miner 5 holds the slot again: the current generation is blocked, the older one completes.
  chain::Context now = Ctx();
  auto current = CompleteDelete(k, now, Complete(Identity(4, 5, 2, 3), 5));
  ASSERT_FALSE(current.has_value());
  EXPECT_EQ(current.error().Text(), "delete task state does not allow this operation: receipt "
                                    "is still linked to the current delete generation");
  auto older = CompleteDelete(k, now, Complete(Identity(4, 5, 2, 1), 5));
  ASSERT_TRUE(older.has_value()) << older.error().Text();
  EXPECT_EQ(older->DeletedReceiptCount, 1u);
  // A slot whose receipt is gone never blocks; the same completion again answers 0.
  ASSERT_TRUE(k.store(now).Delete(SlotReceiptKey(intent, 4)));
  auto done = CompleteDelete(k, now, Complete(Identity(4, 5, 2, 3), 5));
  ASSERT_TRUE(done.has_value()) << done.error().Text();
  auto again = CompleteDelete(k, now, Complete(Identity(4, 5, 2, 3), 5));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->DeletedReceiptCount, 0u);
  EXPECT_EQ(again->Status, "completed");
}

TEST_F(DeleteTasks, CreationRefusesBadInput) {
  chain::Context ctx = Ctx();
  const Receipt r{1, StoredShardHash(0, 1), 5, {}};
  struct Case {
    uint16_t slot;
    ShardRef ref;
    uint8_t reason;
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
    auto s = ensureDeleteTask(k, ctx, intent, c.slot, r, c.ref, c.reason, core::Bytes(c.cid, 'c'));
    if (c.ok) {
      EXPECT_TRUE(s.has_value()) << s.error().Text();
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().Text(), "delete task is invalid: invalid delete task input");
    }
  }
}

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
  auto signer = CompleteDelete(k, ctx, bad_signer);
  ASSERT_FALSE(signer.has_value());
  EXPECT_EQ(signer.error().Text().rfind("invalid signer: ", 0), 0u);
  // A purge task is blocked by its shard's receipt whichever miner it names; once the slot is
  // empty it completes, at its deadline still.
  Hold(0, 7);
  chain::Context now = Ctx();
  ASSERT_FALSE(CompleteDelete(k, now, Complete(purge, 1)).has_value());
  ASSERT_TRUE(k.store(now).Delete(SlotReceiptKey(intent, 0)));
  chain::Context last = Ctx(kNow + 604'800);
  auto ok = CompleteDelete(k, last, Complete(purge, 1));
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(GetDeleteTask(k, last, purge.TaskID)->value.RetainUntilUnix,
            kNow + 604'800 + 2'592'000);
}

TEST_F(DeleteTasks, TheSweepExpiresDueTasksAndCompletionThenRefuses) {
  chain::Context ctx = Ctx();
  for (uint16_t slot = 0; slot < 6; ++slot) {
    ASSERT_TRUE(Ensure(ctx, slot, StoredHolder(slot), kDeleteReasonMinerDrain));
  }
  const int64_t due = kNow + 604'800;
  chain::Context early = Ctx(due - 1);
  EXPECT_EQ(*SweepDeleteTasks(k, early, due - 1, 64), 0u);
  chain::Context at = Ctx(due);
  EXPECT_EQ(*SweepDeleteTasks(k, at, due, 4), 4u);
  EXPECT_EQ(*SweepDeleteTasks(k, at, due, 64), 2u);
  EXPECT_EQ(*SweepDeleteTasks(k, at, due, 64), 0u);
  EXPECT_EQ(*SweepDeleteTasks(k, at, due, 0), 0u);
  const DeleteTask t = Identity(0, 1, 2, 1);
  EXPECT_EQ(GetDeleteTask(k, at, t.TaskID)->value.Status, kDeleteStatusExpired);
  auto late = CompleteDelete(k, at, Complete(t, 1));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().Text(), "delete task state does not allow this operation: task is terminal");
  // A malformed marker stops the pass before anything expires.
  ASSERT_TRUE(k.store(at).Set(DeleteDueKey(1, Hash{}), core::Bytes{2}));
  auto broken = SweepDeleteTasks(k, at, due, 64);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().Text(), "delete task is invalid: malformed delete index marker");
}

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
  EXPECT_TRUE(clearDeleteGenerationState(k, ctx, intent));
  // A latest entry for slot 7 without its counter fails and deletes nothing.
  const core::Bytes latest = DeleteTaskLatestKey(Identity(7, 2, 2, 1));
  ASSERT_TRUE(k.store(ctx).Set(latest, core::Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
  auto r = clearDeleteGenerationState(k, ctx, intent);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "delete task is invalid: latest delete generation has no slot 7 counter");
  EXPECT_TRUE(*k.store(ctx).Has(latest));
  ASSERT_TRUE(k.store(ctx).Set(DeleteSlotCounterKey(intent, 7), core::Bytes{0, 0, 0, 0, 0, 0, 0, 2}));
  EXPECT_TRUE(clearDeleteGenerationState(k, ctx, intent));
  EXPECT_FALSE(*k.store(ctx).Has(latest));
  EXPECT_FALSE(*k.store(ctx).Has(DeleteSlotCounterKey(intent, 7)));
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
