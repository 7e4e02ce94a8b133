// The assurance duties over several blocks of the block driver: a missed proof becomes an
// automatic repair task that another miner claims and completes through the Msg service, the
// replaced copy's delete task is completed, and the finished tasks are pruned; and a deleted
// intent of 150 segments is purged to nothing in 15 blocks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/chain/block_driver.h"
#include "platform/chain/module.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/challenges/challenge_state.h"
#include "x/storage/keeper/assurance/deletes/delete_task_store.h"
#include "x/storage/keeper/assurance/expiry/challenge_expiry.h"
#include "x/storage/keeper/assurance/purge/intent_purge.h"
#include "x/storage/keeper/assurance/repairs/repair_proof.h"
#include "x/storage/keeper/assurance/repairs/repair_task_store.h"
#include "x/storage/keeper/assurance/repairs/tests/stored_intent.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/state/prefix_rows.h"
#include "x/storage/keeper/core/testing/storage_test_interfaces.h"
#include "x/storage/keeper/deal/lifecycle/purge_queue.h"
#include "x/storage/keeper/service/msg_server/storage_msg_server.h"
#include "x/storage/keeper/service/testing/test_chain.h"
#include "x/storage/keeper/service/testing/upload_chain.h"
#include "x/storage/types/rules/task_id.h"

namespace zelk::storage::keeper::testing {
namespace {

// The storage module with the Msg service and the assurance steps of the end of block.
class DutiesModule final : public chain::Module {
 public:
  // The server is built on the keeper that carries the purge port, not on the one passed in, so
  // messages and end-of-block steps use the same one.
  explicit DutiesModule(const Keeper& keeper)
      : keeper_(keeper), assurance_(keeper), server_(assurance_.keeper()) {}

  std::string_view Name() const override { return "storage"; }
  std::vector<chain::StoreKey> StoreKeys() const override { return {keeper_.StoreKey()}; }
  core::Status RegisterInterfaces(chain::Registries& registries) override {
    return RegisterStorageTestInterfaces(registries);
  }
  core::Status RegisterServices(chain::MsgServiceRouter& msgs, chain::GrpcQueryRouter&) override {
    return RegisterStorageMsgServer(msgs, server_);
  }
  core::Status EndBlock(chain::Context& ctx) override {
    const Keeper& k = assurance_.keeper();
    // A surface that is not writable skips the duties without failing the block, and no counts are
    // added for it.
    if (!k.requireSurfaceWritable(ctx)) return {};
    const int64_t now = ctx.BlockTime();
    ASSIGN_OR_RETURN(uint32_t purged, assurance_.SweepPurges(ctx, 64));
    RETURN_IF_ERROR(ExpireOverdueChallenges(k, ctx, now));
    ASSIGN_OR_RETURN(uint32_t repairs, SweepRepairTasks(k, ctx, now, 64));
    ASSIGN_OR_RETURN(uint32_t deletes, SweepDeleteTasks(k, ctx, now, 64));
    ASSIGN_OR_RETURN(uint32_t retained, SweepRetainedTasks(k, ctx, now, 64));
    // Counts are added once all steps have succeeded, so the three lists stay the same length and
    // `back()` of each speaks of the same block.
    purged_per_block.push_back(purged);
    swept.push_back(repairs + deletes);
    pruned.push_back(retained);
    return {};
  }

  const Keeper& keeper() const { return assurance_.keeper(); }
  std::vector<uint32_t> purged_per_block;
  std::vector<uint32_t> swept;
  std::vector<uint32_t> pruned;

 private:
  // Members are initialised in this order, and the server takes its keeper from `assurance_`, so
  // `assurance_` must stay ahead of it.
  Keeper keeper_;
  KeeperAssurance assurance_;
  StorageMsgServer server_;
};

class AssuranceDuties : public fakes::FakeServices, public TestChain {
 public:
  AssuranceDuties() : registry(MakeKeeper().WithAuthority(Authority())), module(registry.keeper()) {}

  // Must run before the first block. It returns void so that the ASSERT macros can be used in it.
  void Start() {
    ASSERT_NO_FATAL_FAILURE(TestChain::Start({&module}));
    chain::Context ctx = Committed();
    Params p = DefaultParams();
    p.RewardCapacityBytesPerOst = 0;
    ASSERT_TRUE(SetParams(k(), ctx, p));
    // Six miners hold the stored shards; miner 7 starts empty and is the one free to take over a
    // repair.
    for (uint32_t id = 1; id <= 7; ++id) ASSERT_TRUE(PutEmptyMiner(k(), ctx, id));
  }

  const Keeper& k() { return module.keeper(); }
  chain::Context Committed() { return Ctx(); }

  // Runs one block `step` seconds after the last, so two calls with the default move the clock by
  // 12 seconds.
  chain::BlockResult Run(const std::vector<const proto::Message*>& msgs = {}, int64_t step = 6) {
    return Block(time + step, msgs);
  }

  // Runs the message alone in a block, so the clock moves on 6 seconds with each call. If the
  // block reports no transaction, the expectation fails and an empty result is returned instead of
  // reading past the end.
  template <typename M>
  chain::TxResult RunOne(M msg) {
    chain::BlockResult block = Run({&msg});
    EXPECT_EQ(block.txs.size(), 1u);
    return block.txs.empty() ? chain::TxResult{} : block.txs[0];
  }

  // The rows under `prefix` in the committed state.
  size_t Rows(const core::Bytes& prefix) {
    chain::Context ctx = Committed();
    size_t n = 0;
    // Counts rows by key prefix without decoding them, so a leftover row of any content is
    // noticed.
    EXPECT_TRUE(ScanPrefixRows(k(), ctx, prefix, [&](const PrefixRow&) -> core::Result<bool> {
      ++n;
      return true;
    }));
    return n;
  }

  // Declared before `module`, whose constructor takes the registry's keeper.
  MinerRegistry registry;
  DutiesModule module;
};

// Whole units in 10^18 parts. The product is a big integer because 1000 units make 10^21, more
// than 64 bits can hold.
core::BigInt Ost(int64_t n) { return core::BigInt(n) * core::BigInt("1000000000000000000"); }

// Follows one shard from miner 1 to miner 7 and checks after each step that the receipt, the
// indexes, the byte counts and the reward pools moved together.
TEST(AssuranceDuties, AMissedProofIsRepairedByAnotherMinerAndTheOldCopyDeleted) {
  AssuranceDuties c;
  c.Start();
  Hash intent_id{};
  intent_id.fill(0x61);
  // Blocks come 6 seconds apart, at +6 and +12, so the first is still inside the deadline of +10
  // and the second is past it.
  const int64_t deadline = c.time + 10;
  {
    chain::Context ctx = c.Committed();
    ASSERT_TRUE(PutStoredIntent(c.k(), ctx, intent_id, {}));
    ASSERT_TRUE(SetChallenge(c.k(), ctx, StoredChallenge(intent_id, deadline)));
  }
  c.economics.mining_budget = EpochMiningBudget{"epoch_3", Ost(1000), core::BigInt(0)};
  const Hash task_id = RepairTaskID(intent_id, 0, 0);

  // The proof is missed: the block past the deadline expires the challenge and opens the task.
  c.Run();
  c.Run();
  ASSERT_GE(c.time, deadline);
  {
    chain::Context ctx = c.Committed();
    const Miner failed = GetMiner(c.k(), ctx, 1)->value;
    EXPECT_EQ(failed.ProofFailure, 1u);
    EXPECT_EQ(failed.ConsecutiveFailures, 1u);
    auto task = GetRepairTask(c.k(), ctx, task_id);
    ASSERT_TRUE(task && task->found);
    EXPECT_EQ(task->value.Status, kRepairStatusPending);
    EXPECT_EQ(task->value.Reason, kRepairReasonProofTimeout);
    EXPECT_EQ(task->value.Reward, core::BigInt("700000000000000000"));
    EXPECT_EQ(task->value.EpochID, "epoch_3");
    // `deadline - 10` is the starting time and 12 the two blocks run since, which gives the time
    // of the expiring block; the task then has 259'200 seconds, 3 days.
    EXPECT_EQ(task->value.DeadlineUnix, deadline - 10 + 12 + 259'200);
    EXPECT_EQ(task->value.ProofLeafSize, kLeafBytes);
  }
  // The reward of 0.7 units is set aside as soon as the task opens: it leaves the budget of 1000
  // and waits in the pending pool until the repair is paid.
  EXPECT_EQ(c.economics.reward_pools.PendingRepairRewards, core::BigInt("700000000000000000"));
  EXPECT_EQ(c.economics.mining_budget.Remaining, Ost(1000) - core::BigInt("700000000000000000"));

  // The failed miner may not claim its own proof-timeout repair; miner 7 takes it.
  MsgClaimRepair own;
  own.Signer = Bech32(RosterAddress(1));
  own.TaskId = core::Bytes(task_id.begin(), task_id.end());
  chain::TxResult refused = c.RunOne(own);
  EXPECT_FALSE(refused.Ok());
  EXPECT_NE(refused.log.find("repair task state does not allow this operation: failed miner "
                             "cannot claim its own proof-timeout repair"),
            std::string::npos)
      << refused.log;
  // Copied from the refused message with just the signer changed, so the refusal above can be due
  // to nothing but who signed.
  MsgClaimRepair claim = own;
  claim.Signer = Bech32(RosterAddress(7));
  chain::TxResult claimed = c.RunOne(claim);
  ASSERT_TRUE(claimed.Ok()) << claimed.log;
  RepairTask t;
  {
    chain::Context ctx = c.Committed();
    t = GetRepairTask(c.k(), ctx, task_id)->value;
  }
  EXPECT_EQ(t.Status, kRepairStatusClaimed);
  EXPECT_EQ(t.AssigneeID, 7u);
  EXPECT_EQ(t.ClaimDeadlineUnix, c.time + 3600);
  // The leaf is drawn at the claim, so the test checks its range, 0 to 2 for a shard of three
  // leaves, and reads the index from the task later.
  EXPECT_LT(t.ProofLeafIndex, 3u);

  // The claimant proves the drawn leaf: the slot moves to it and the reward is paid.
  MsgCompleteRepair complete;
  complete.Signer = claim.Signer;
  complete.TaskId = claim.TaskId;
  complete.Completion = StoredCompletion(t.ProofLeafIndex);
  chain::TxResult completed = c.RunOne(complete);
  ASSERT_TRUE(completed.Ok()) << completed.log;
  // Kept because the clock moves on with later blocks while the retention and delete deadlines
  // count from this one.
  const int64_t completed_at = c.time;
  Hash drain_id{};
  {
    chain::Context ctx = c.Committed();
    auto receipt = GetReceipt(c.k(), ctx, intent_id, 0);
    ASSERT_TRUE(receipt && receipt->found);
    EXPECT_EQ(receipt->value.MinerID, 7u);
    const core::Bytes leaf = ShardLeaves(1)[t.ProofLeafIndex];
    EXPECT_EQ(receipt->value.EvidenceHash,
              RepairReceiptDigest(kChainId, 0, 7, t.ProofLeafIndex, leaf, task_id, intent_id,
                                  StoredShardHash(0, 1)));
    const Miner old_holder = GetMiner(c.k(), ctx, 1)->value;
    const Miner new_holder = GetMiner(c.k(), ctx, 7)->value;
    // The shard was all that miner 1 held, so its counts fall to 0, while miner 7 gains the same
    // bytes.
    EXPECT_EQ(old_holder.UsedBytes, 0u);
    EXPECT_EQ(old_holder.StoredBytes, 0u);
    EXPECT_EQ(old_holder.ActiveReceipts, 0u);
    EXPECT_EQ(new_holder.UsedBytes, kShardBytes);
    EXPECT_EQ(new_holder.StoredBytes, kShardBytes);
    EXPECT_EQ(new_holder.ActiveReceipts, 1u);
    // Miner 7 used sequence 1 for this shard, so its next is 2.
    EXPECT_EQ(new_holder.ActiveNextSeq, 2u);
    auto st = c.k().store(ctx);
    // The forward row goes from miner 1 to miner 7, and the slot's reverse row must name the same
    // miner and sequence, 7 and 1, or the two indexes would disagree.
    EXPECT_FALSE(*st.Has(ForwardActiveKey(1, 1)));
    EXPECT_EQ(**st.Get(ForwardActiveKey(7, 1)), ForwardActiveValue(intent_id, 0));
    EXPECT_EQ(**st.Get(ReverseActiveKey(intent_id, 0)), ReverseActiveValue(7, 1));
    EXPECT_FALSE(*st.Has(MinerSlotKey(1, intent_id, 0)));
    EXPECT_TRUE(*st.Has(MinerSlotKey(7, intent_id, 0)));
    EXPECT_FALSE(GetShardRef(c.k(), ctx, 1, intent_id, StoredShardHash(0, 1))->found);
    EXPECT_EQ(GetShardRef(c.k(), ctx, 7, intent_id, StoredShardHash(0, 1))->value,
              (ShardRef{1, 1, kShardBytes}));
    EXPECT_EQ(GetMinerIntentAggregate(c.k(), ctx, intent_id, 1)->value, MinerIntentAggregate{});
    EXPECT_EQ(GetMinerIntentAggregate(c.k(), ctx, intent_id, 7)->value,
              (MinerIntentAggregate{0, kShardBytes, kShardBytes, kShardBytes, 1, 1}));
    EXPECT_EQ(GetSegmentState(c.k(), ctx, intent_id, 0, false)->value.MinerIDs[0], 7u);
    const CommitSummary s = GetCommitSummary(c.k(), ctx, intent_id, 1)->value;
    EXPECT_EQ(s.DistinctMiners, 6u);  // miner 1 left, miner 7 joined
    // The root is worked out afresh from all six slots, with miner 7 in slot 0 and the other
    // holders as stored, to show that the summary was brought up to date with the receipt.
    std::vector<ReceiptFact> facts;
    for (uint16_t slot = 0; slot < 6; ++slot) {
      facts.push_back({slot, slot == 0 ? 7u : StoredHolder(slot), StoredShardHash(slot, 1)});
    }
    EXPECT_EQ(s.ReceiptRoot, *ReceiptRoot(facts));
    EXPECT_EQ(s.UpdatedHeight, static_cast<uint64_t>(c.driver->Height()));
    t = GetRepairTask(c.k(), ctx, task_id)->value;
    EXPECT_EQ(t.Status, kRepairStatusCompleted);
    EXPECT_EQ(t.CompletedAtUnix, completed_at);
    // 2'592'000 seconds are 30 days, counted from the completion and not from the claim.
    EXPECT_EQ(t.RetainUntilUnix, completed_at + 2'592'000);
    // The old holder's copy is to be deleted.
    DeleteTask drain;
    // The task id is derived from the task's own fields, so the expected task is rebuilt here to
    // find it. A different miner, generation, shard or reason would give another id, and the
    // lookup below would miss.
    drain.SchemaVersion = 2;
    drain.IntentID = intent_id;
    drain.MinerID = 1;
    drain.Generation = 1;
    drain.ShardHash = StoredShardHash(0, 1);
    drain.Reason = kDeleteReasonMinerDrain;
    drain_id = DeleteTaskIDOf(drain);
    auto task = GetDeleteTask(c.k(), ctx, drain_id);
    ASSERT_TRUE(task && task->found);
    EXPECT_EQ(task->value.Status, kDeleteStatusPending);
    // The old holder has 604'800 seconds, 7 days, from the completion of the repair.
    EXPECT_EQ(task->value.DeadlineUnix, completed_at + 604'800);
  }
  // Paying the reward empties the pending pool; the budget was already charged when the task
  // opened.
  EXPECT_EQ(c.economics.reward_pools.PendingRepairRewards, core::BigInt(0));
  const fakes::EconomicsCall paid{"AccrueMiningReward", RosterAddress(7),
                                  core::BigInt("700000000000000000"), std::nullopt};
  // An exact count, so a payment made twice fails the test as surely as one left out.
  EXPECT_EQ(std::count(c.economics.calls.begin(), c.economics.calls.end(), paid), 1);

  // A replayed completion is answered without a second payment.
  chain::TxResult replay = c.RunOne(complete);
  EXPECT_TRUE(replay.Ok()) << replay.log;
  EXPECT_EQ(std::count(c.economics.calls.begin(), c.economics.calls.end(), paid), 1);

  // The old holder reports the deletion.
  MsgCompleteDelete deleted;
  deleted.Signer = Bech32(RosterAddress(1));
  deleted.TaskId = core::Bytes(drain_id.begin(), drain_id.end());
  chain::TxResult done = c.RunOne(deleted);
  ASSERT_TRUE(done.Ok()) << done.log;
  const int64_t deleted_at = c.time;

  // After the retention time both finished tasks are pruned, in one block.
  c.Run({}, deleted_at + 2'592'000 - c.time);
  EXPECT_EQ(c.module.pruned.back(), 2u);
  {
    chain::Context ctx = c.Committed();
    EXPECT_FALSE(GetRepairTask(c.k(), ctx, task_id)->found);
    EXPECT_FALSE(GetDeleteTask(c.k(), ctx, drain_id)->found);
  }
  // A task has rows beyond its record, under the due and retention prefixes; each is counted so
  // that pruning leaves no stray index row.
  EXPECT_EQ(c.Rows(core::Bytes{prefix::kRepairTasks, prefix::kRecord}), 0u);
  EXPECT_EQ(c.Rows(core::Bytes{prefix::kRepairTasks, prefix::kRepairDue}), 0u);
  EXPECT_EQ(c.Rows(core::Bytes{prefix::kRepairTasks, prefix::kRepairRetention}), 0u);
  // What stays under 0x91 is miner 1's unresponsive-holder row: it missed one proof and is
  // still registered, so the row waits for its next proof or its departure.
  EXPECT_EQ(c.Rows(HolderRepairsPrefix()), 1u);
  EXPECT_EQ(c.Rows(HolderRepairsKey(1)), 1u);
  EXPECT_EQ(c.Rows(core::Bytes{prefix::kDeleteTasks, prefix::kDeleteDue}), 0u);
  EXPECT_EQ(c.Rows(core::Bytes{prefix::kDeleteTasks, prefix::kDeleteRetention}), 0u);
}

// Drives the purge through the end of block alone, at 64 slots a block, and reads the cursor back
// after each one.
TEST(AssuranceDuties, ADeletedIntentOf150SegmentsIsPurgedToNothingIn15Blocks) {
  AssuranceDuties c;
  c.Start();
  Hash intent_id{};
  intent_id.fill(0x62);
  {
    chain::Context ctx = c.Committed();
    // Stored with the deleted status from the start, which PurgeStep accepts as it does a
    // terminating intent.
    ASSERT_TRUE(PutStoredIntent(c.k(), ctx, intent_id,
                                {150, kIntentStatusCommitting, kStorageStatusDeleted}));
    ASSERT_TRUE(EnqueuePurge(c.k(), ctx, intent_id));
  }
  std::vector<uint16_t> cursors;
  for (int block = 1; block <= 15; ++block) {
    c.Run();
    chain::Context ctx = c.Committed();
    auto progress = GetPurgeProgress(c.k(), ctx, intent_id);
    ASSERT_TRUE(progress.has_value());
    // A missing record is noted as 0, a value no unfinished purge shows here, since each block
    // moves the cursor on by 64.
    cursors.push_back(progress->found ? progress->value.NextSlot : 0);
    // One entry is handled in every block, whether it just moves its cursor or finishes.
    EXPECT_EQ(c.module.purged_per_block.back(), 1u);
  }
  std::vector<uint16_t> want;
  // Gives 64, 128 and so on up to 896, which is 14 blocks; the 15th clears the last 4 of the 900
  // slots and removes the record.
  for (uint16_t n = 64; n < 900; n += 64) want.push_back(n);
  want.push_back(0);  // finished: no record
  EXPECT_EQ(cursors, want);
  chain::Context ctx = c.Committed();
  // The intent record outlives the purge and keeps its status; the rows counted below are the ones
  // that must be gone.
  EXPECT_EQ(GetIntent(c.k(), ctx, intent_id)->value.StorageStatus, kStorageStatusDeleted);
  auto under = [&](uint8_t p) { return c.Rows(KeyBytes({p}).Id(intent_id)); };
  for (uint8_t p : {prefix::kSlotReceipt, prefix::kCommitSummary, prefix::kMinerIntentAggregate,
                    prefix::kSegmentState, prefix::kPendingActivation, prefix::kReverseActive,
                    prefix::kPurgeQueue}) {
    SCOPED_TRACE(static_cast<int>(p));
    EXPECT_EQ(under(p), 0u);
  }
  // These keys start with the miner, not the intent, so the whole prefix is counted. That works
  // because this is the one intent stored in the test.
  EXPECT_EQ(c.Rows(core::Bytes{prefix::kMinerSlot}), 0u);
  EXPECT_EQ(c.Rows(core::Bytes{prefix::kShardRef}), 0u);
  // The generation rows are cleared at the finish, while the delete tasks counted below stay for
  // the miners to carry out.
  EXPECT_EQ(c.Rows(core::Bytes{prefix::kDeleteTasks, prefix::kDeleteLatestGeneration}), 0u);
  EXPECT_EQ(c.Rows(core::Bytes{prefix::kDeleteTasks, prefix::kDeleteGenerationCounter}), 0u);
  // Every holder has a delete task for each of its 150 copies and no committed bytes left.
  EXPECT_EQ(c.Rows(core::Bytes{prefix::kDeleteTasks, prefix::kRecord}), 900u);
  // Each of the 900 tasks, 150 segments times 6 holders, also has its due row, so a task that is
  // not answered can still be swept later.
  EXPECT_EQ(c.Rows(core::Bytes{prefix::kDeleteTasks, prefix::kDeleteDue}), 900u);
  for (uint32_t id_ = 1; id_ <= kHolders; ++id_) {
    EXPECT_EQ(GetMiner(c.k(), ctx, id_)->value.UsedBytes, 0u);
  }
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
