// One deal's life through the application wired with the storage module's own services, on
// the keeper's economics and the framework's bank: genesis, an upload session, the intent
// created in it, the miners' batch commit, the auto-finalisation at the next block's end, the
// billing running out at a block's end, the owner's renewal and the owner's termination. The
// books balance after every block, and the money is where the deal's terms put it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/default_wired_app.h"
#include "x/storage/keeper/core/ports/fakes/fake_registry.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/testing/intent_messages.h"
#include "x/storage/keeper/core/testing/tx_response.h"
#include "x/storage/keeper/upload/commits/tests/commit_fixture.h"

namespace zelk::app::testing {
namespace {

class RealEconomicsScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    a.Start();
    chain::Context ctx = a.Ctx();
    for (uint32_t id = 1; id <= 6; ++id) {
      ASSERT_TRUE(a.app.DefaultStorageServices()->Registry().SetMiner(
          ctx, sk::fakes::NewActiveMiner(id, eth::AddressOf(sk::testing::MinerKey(id)),
                                         uint64_t{1} << 40)));
    }
  }

  // Runs the next block at `at`; the books must balance after it.
  chain::TxResult Run(int64_t at, const proto::Message* msg) {
    chain::BlockResult b = a.Run(++height, at, msg);
    const sk::SolvencyReport r = a.Report();
    EXPECT_TRUE(r.Balanced) << "height " << height << ": delta " << r.Delta.str();
    return b.txs.empty() ? chain::TxResult{} : b.txs[0];
  }

  storage::Intent Stored(const storage::Hash& id) {
    chain::Context ctx = a.Ctx();
    auto in = sk::GetIntent(a.app.Storage()->keeper(), ctx, id);
    EXPECT_TRUE(in && in->found);
    return in ? in->value : storage::Intent{};
  }

  // The batch of every shard of the intent, signed by its assigned miners.
  storage::MsgBatchCommit FullBatch(const storage::Hash& id, const storage::Address& owner) {
    chain::Context ctx = a.Ctx();
    const storage::Intent in = Stored(id);
    sk::testing::CommitFixture signer;
    signer.seeded.id = id;
    signer.seeded.owner = owner;
    std::vector<sk::testing::Cell> cells;
    for (uint16_t g = 0; g < in.SegmentCount; ++g) {
      auto seg = sk::GetSegmentState(a.app.Storage()->keeper(), ctx, id, g, true);
      EXPECT_TRUE(seg && seg->found);
      signer.seeded.miners.push_back(seg->value.MinerIDs);
      signer.seeded.shard_hashes.push_back(seg->value.ShardHashes);
      for (uint8_t s = 0; s < 6; ++s) cells.emplace_back(g, s);
    }
    return signer.Batch(cells);
  }

  DefaultWiredApp a{std::string(sk::testing::kChainId)};
  int64_t height = 0;
};

storage::Hash HashFrom(const core::Bytes& b) {
  storage::Hash h{};
  if (b.size() == h.size()) std::copy(b.begin(), b.end(), h.begin());
  return h;
}

TEST_F(RealEconomicsScenario, ADealFromItsSessionToItsTerminationKeepsTheBooksBalanced) {
  const storage::Address owner = Account(0x11);
  const core::BigInt funds("1000000000000000000000");  // 1000 OST
  a.Mint(owner, funds);

  storage::MsgCreateUploadSession open;
  open.Signer = encoding::AccountAddressToBech32(owner);
  open.FeeBudget = core::BigInt("100000000000000000000");  // 100 OST
  open.GasBudget = core::BigInt(0);
  open.ExpiresUnix = kGenesisTime + 20 * 86'400;
  open.PlannedIntents = 2;
  chain::TxResult opened = Run(kGenesisTime + 6, &open);
  ASSERT_TRUE(opened.Ok()) << opened.log;
  const storage::Hash session =
      HashFrom(sk::testing::ResponseOf<storage::MsgCreateUploadSessionResponse>(opened).SessionId);
  EXPECT_EQ(a.Balance(owner), funds - *open.FeeBudget);
  EXPECT_EQ(a.Report().Liabilities, *open.FeeBudget);

  storage::MsgCreateIntent create = sk::testing::IntentMessage(owner, {8000, 2000});
  create.AutoFinalize = true;
  create.SessionId.assign(session.begin(), session.end());
  chain::TxResult created = Run(kGenesisTime + 12, &create);
  ASSERT_TRUE(created.Ok()) << created.log;
  const storage::Hash id =
      HashFrom(sk::testing::ResponseOf<storage::MsgCreateIntentResponse>(created).IntentId);
  const storage::Intent fresh = Stored(id);
  EXPECT_TRUE(fresh.HasSession);
  ASSERT_GT(*fresh.LockedFee, 0);

  const storage::MsgBatchCommit batch = FullBatch(id, owner);
  chain::TxResult committed = Run(kGenesisTime + 18, &batch);
  ASSERT_TRUE(committed.Ok()) << committed.log;
  EXPECT_EQ(Stored(id).Status, storage::kIntentStatusUploaded);

  // The next block's end finalises it with the session's frozen terms.
  Run(kGenesisTime + 24, nullptr);
  storage::Intent deal = Stored(id);
  ASSERT_EQ(deal.Status, storage::kIntentStatusFinalized);
  EXPECT_EQ(deal.FinalizeSource, storage::kFinalizeSourceAutoFinalize);
  EXPECT_EQ(deal.StorageStatus, storage::kStorageStatusActive);
  EXPECT_EQ(deal.ReleaseTrancheCount, 1u);
  ASSERT_GT(deal.ExpiresAtUnix, kGenesisTime + 24);
  // The miners' share waits in the module's books for its release.
  const sk::SolvencyReport finalised = a.Report();
  bool pending = false;
  for (const sk::SolvencyComponent& c : finalised.Components) {
    if (c.Name == "pending_miner_release") pending = c.Amount > 0;
  }
  EXPECT_TRUE(pending);

  // The first block at or after the expiry ends the billing.
  Run(deal.ExpiresAtUnix, nullptr);
  deal = Stored(id);
  EXPECT_EQ(deal.StorageStatus, storage::kStorageStatusExpired);
  EXPECT_EQ(deal.AccessReason, storage::kAccessReasonBillingExpired);

  storage::MsgRenewDeal renew;
  renew.Signer = encoding::AccountAddressToBech32(owner);
  renew.IntentId.assign(id.begin(), id.end());
  renew.DurationSeconds = 86'400;
  const int64_t renewed_at = deal.ExpiresAtUnix + 6;
  chain::TxResult renewed = Run(renewed_at, &renew);
  ASSERT_TRUE(renewed.Ok()) << renewed.log;
  deal = Stored(id);
  EXPECT_EQ(deal.StorageStatus, storage::kStorageStatusActive);
  EXPECT_EQ(deal.AccessReason, 0);
  EXPECT_EQ(deal.ExpiresAtUnix, renewed_at + 86'400);
  // The renewal's miner fee is a second deferred tranche.
  EXPECT_EQ(deal.ReleaseTrancheCount, 2u);

  storage::MsgTerminateDeal terminate;
  terminate.Signer = encoding::AccountAddressToBech32(owner);
  terminate.IntentId.assign(id.begin(), id.end());
  chain::TxResult ended = Run(renewed_at + 6, &terminate);
  ASSERT_TRUE(ended.Ok()) << ended.log;
  deal = Stored(id);
  EXPECT_EQ(deal.Status, storage::kIntentStatusTerminated);
  EXPECT_EQ(deal.StorageStatus, storage::kStorageStatusTerminating);
  EXPECT_EQ(deal.AccessReason, storage::kAccessReasonOwnerDeleted);

  // No coin was made or lost: what the owner no longer holds is in the module's accounts,
  // with the miners, the beneficiaries or the fee sink.
  const sk::SolvencyReport books = a.Report();
  EXPECT_TRUE(books.Balanced) << books.Delta.str();
  // Every block's end ran the built steps up to the solvency check.
  ASSERT_FALSE(a.blocks->ran.empty());
  EXPECT_EQ(a.blocks->ran.back(), "CheckSolvencyIfDue");
}

}  // namespace
}  // namespace zelk::app::testing
