// Fee-free duty transactions on the node: a miner's delete completions without a fee are
// admitted while the keeper's prechecks pass, at most two of them wait at once and the block
// that runs them frees their places again, each counts against the miner's maintenance quota,
// and a paid one is not metered at all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/chain/any.h"
#include "testing/fakenet/node/chain_node.h"
#include "testing/fakenet/node/testing/node_test_chain.h"
#include "x/storage/keeper/assurance/deletes/delete_task_store.h"
#include "x/storage/keeper/assurance/duty_quotas/free_duty.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/registry/miners/miner_store.h"

namespace zelk::fakenet {
namespace {

using nodetest::Alice;
using nodetest::Bob;
using nodetest::SignedTx;
using nodetest::TxOptions;

namespace keeper = storage::keeper;

class NodeFreeDutyTest : public ::testing::Test {
 protected:
  // Alice is miner 1 with five pending delete tasks; Bob is miner 2 with one.
  void SetUp() override {
    node_ = nodetest::StartNode();
    ASSERT_NE(node_, nullptr);
    node_->WithState([&](app::ZelkApp& app, chain::Context& ctx) {
      const keeper::Keeper& k = app.Storage()->keeper();
      for (const auto& [id, address] : {std::pair{1u, Alice().address}, {2u, Bob().address}}) {
        storage::Miner m;
        m.SchemaVersion = 2;
        m.MinerID = id;
        std::copy(address.begin(), address.end(), m.Address.begin());
        m.Status = storage::kMinerStatusActive;
        m.CapacityBytes = uint64_t{1} << 30;
        m.ActiveNextSeq = 1;
        m.Stake = core::BigInt(0);
        ASSERT_TRUE(keeper::SetMiner(k, ctx, m));
      }
      for (uint32_t g = 1; g <= 6; ++g) {
        storage::DeleteTask d;
        d.SchemaVersion = 2;
        d.IntentID.fill(0x44);
        d.MinerID = g <= 5 ? 1 : 2;
        d.Generation = g;
        d.ShardHash.fill(static_cast<uint8_t>(g));
        d.Reason = 1;
        d.Status = keeper::kDeleteStatusPending;
        d.TaskID = storage::DeleteTaskIDOf(d);
        ASSERT_TRUE(keeper::SetDeleteTask(k, ctx, d));
        tasks_.push_back(d.TaskID);
      }
    });
  }

  SubmitAnswer CompleteDelete(const nodetest::Signer& signer, size_t task, uint64_t fee = 0) {
    storage::MsgCompleteDelete m;
    m.Signer = signer.bech32;
    m.TaskId.assign(tasks_[task].begin(), tasks_[task].end());
    TxOptions opts;
    opts.sequence = node_->NextAccount(signer.address)->sequence;
    opts.fee = fee;
    return node_->Submit(SignedTx(*node_, signer, {*chain::PackAny(m)}, opts));
  }

  keeper::FreeDutyBudget Budget(const nodetest::Signer& signer) {
    return node_->WithState([&](app::ZelkApp& app, chain::Context& ctx) {
      return keeper::FreeMaintenanceAttemptBudget(app.Storage()->keeper(), ctx, signer.bech32);
    });
  }

  std::shared_ptr<ChainNode> node_;
  std::vector<storage::Hash> tasks_;
};

TEST_F(NodeFreeDutyTest, TwoWaitAtOnceAndTheirBlockFreesTheirPlaces) {
  const auto alice = Alice();
  const SubmitAnswer first = CompleteDelete(alice, 0);
  ASSERT_EQ(first.code, 0u) << first.log;
  const SubmitAnswer second = CompleteDelete(alice, 1);
  ASSERT_EQ(second.code, 0u) << second.log;
  const SubmitAnswer third = CompleteDelete(alice, 2);
  EXPECT_EQ(third.code, 13u);
  EXPECT_EQ(third.log, "too many fee-free duty transactions pending: signer " + alice.bech32 +
                           " already has 2 fee-free duty transactions pending: insufficient fee");
  // A paid completion is not a fee-free duty: it waits beside them.
  const SubmitAnswer paid = CompleteDelete(alice, 2, 5);
  ASSERT_EQ(paid.code, 0u) << paid.log;
  EXPECT_EQ(Budget(alice), (keeper::FreeDutyBudget{0, 240}));

  ASSERT_TRUE(node_->MakeBlock());
  for (const SubmitAnswer& a : {first, second, paid}) {
    auto included = node_->FindTx(a.hash);
    ASSERT_TRUE(included.has_value());
    EXPECT_TRUE(included->result.Ok()) << included->result.log;
  }
  // Both free ones counted against the quota; their places are free again.
  EXPECT_EQ(Budget(alice), (keeper::FreeDutyBudget{2, 240}));
  const SubmitAnswer fourth = CompleteDelete(alice, 3);
  EXPECT_EQ(fourth.code, 0u) << fourth.log;
  const SubmitAnswer fifth = CompleteDelete(alice, 4);
  EXPECT_EQ(fifth.code, 0u) << fifth.log;
}

TEST_F(NodeFreeDutyTest, OnlyDutiesTheKeeperExemptsGoFree) {
  const auto alice = Alice(), bob = Bob();
  // Bob's task is not Alice's to complete: without a fee she is refused at once.
  const SubmitAnswer other = CompleteDelete(alice, 5);
  EXPECT_EQ(other.code, 13u);
  EXPECT_EQ(other.log,
            "message 0 (/zelk.storage.MsgCompleteDelete) is not a fee-exempt duty now: "
            "insufficient fee");
  // A quota of one: the second free completion of the epoch is refused while the first
  // waits, and after it has run.
  node_->WithState([&](app::ZelkApp& app, chain::Context& ctx) {
    const keeper::Keeper& k = app.Storage()->keeper();
    storage::Params p = *keeper::GetParams(k, ctx);
    p.FreeMaintenanceAttemptsPerEpoch = 1;
    ASSERT_TRUE(keeper::SetParams(k, ctx, p));
  });
  ASSERT_EQ(CompleteDelete(alice, 0).code, 0u);
  const SubmitAnswer over = CompleteDelete(alice, 1);
  EXPECT_EQ(over.code, 13u);
  EXPECT_EQ(over.log, "free maintenance quota exhausted: signer " + alice.bech32 +
                          " used 0 of 1 free attempts in epoch epoch_1, 1 more waiting: "
                          "insufficient fee");
  ASSERT_TRUE(node_->MakeBlock());
  EXPECT_EQ(Budget(alice), (keeper::FreeDutyBudget{1, 1}));
  EXPECT_EQ(CompleteDelete(alice, 1).code, 13u);
  // Bob's own task goes free.
  EXPECT_EQ(CompleteDelete(bob, 5).code, 0u);
}

}  // namespace
}  // namespace zelk::fakenet
