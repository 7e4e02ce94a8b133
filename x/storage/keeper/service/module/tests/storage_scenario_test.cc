// One deal's life through the block driver on the storage module as the application holds it:
// genesis, an upload session, the intent created in it, the miners' batch commit, the
// auto-finalisation at the next block's end, the billing running out at a block's end, the
// owner's renewal and the owner's termination.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "x/storage/keeper/core/ports/fakes/fake_assurance.h"
#include "x/storage/keeper/core/testing/intent_messages.h"
#include "x/storage/keeper/service/module/tests/module_chain.h"
#include "x/storage/keeper/service/testing/test_chain.h"
#include "x/storage/keeper/service/testing/upload_chain.h"
#include "x/storage/keeper/upload/commits/tests/commit_fixture.h"
#include "x/storage/keeper/upload/finalize/tests/terms_resolver.h"

namespace zelk::storage::keeper::testing {
namespace {

class ScenarioChain : public ModuleChain {
 public:
  void Begin() {
    StorageModuleWiring w = Wiring();
    w.keeper = w.keeper.WithAssurance(&assurance);
    w.resolver = TermsResolver();
    Start(std::move(w));
    auto init = driver->InitChain(app.DefaultGenesis(), kNow);
    ASSERT_TRUE(init) << init.error().Text();
    chain::Context ctx = Ctx();
    for (uint32_t id = 1; id <= 6; ++id) {
      ASSERT_TRUE(registry.SetMiner(
          ctx, fakes::NewActiveMiner(id, eth::AddressOf(MinerKey(id)), uint64_t{1} << 40)));
    }
  }

  // Runs a block at `at` with `msg` as its only transaction (none when null).
  chain::TxResult Run(int64_t at, const proto::Message* msg) {
    chain::BlockResult block =
        Block(at, msg ? std::vector{msg} : std::vector<const proto::Message*>{});
    return block.txs.empty() ? chain::TxResult{} : block.txs[0];
  }

  Intent Stored(const Hash& id) {
    chain::Context ctx = Ctx();
    auto in = GetIntent(module->keeper(), ctx, id);
    EXPECT_TRUE(in && in->found);
    return in ? in->value : Intent{};
  }

  // The batch of every shard of the intent, signed by its assigned miners.
  MsgBatchCommit FullBatch(const Hash& id, const Address& owner) {
    chain::Context ctx = Ctx();
    const Intent in = Stored(id);
    CommitFixture signer;
    signer.seeded.id = id;
    signer.seeded.owner = owner;
    std::vector<Cell> cells;
    for (uint16_t g = 0; g < in.SegmentCount; ++g) {
      auto seg = GetSegmentState(module->keeper(), ctx, id, g, true);
      EXPECT_TRUE(seg && seg->found);
      signer.seeded.miners.push_back(seg->value.MinerIDs);
      signer.seeded.shard_hashes.push_back(seg->value.ShardHashes);
      for (uint8_t s = 0; s < 6; ++s) cells.emplace_back(g, s);
    }
    return signer.Batch(cells);
  }

  fakes::FakeAssurance assurance;
};

Hash HashFrom(const core::Bytes& b) {
  Hash h{};
  if (b.size() == h.size()) std::copy(b.begin(), b.end(), h.begin());
  return h;
}

TEST(StorageScenario, ADealFromItsSessionToItsTermination) {
  ScenarioChain c;
  c.Begin();
  c.economics.snapshot.SchemaVersion = 2;
  c.economics.snapshot.ReleaseEpochSeconds = 86'400;
  c.economics.snapshot.PermanentWindowSeconds = 946'080'000;
  const Address owner = Addr(0x11);

  MsgCreateUploadSession open;
  open.Signer = Bech32(owner);
  open.FeeBudget = core::BigInt(1'000'000);
  open.GasBudget = core::BigInt(0);
  // Open long enough, and for a second intent, so that it still pays the renewal.
  open.ExpiresUnix = kNow + 20 * 86'400;
  open.PlannedIntents = 2;
  chain::TxResult opened = c.Run(kNow + 6, &open);
  ASSERT_TRUE(opened.Ok()) << opened.log;
  const Hash session = HashFrom(ResponseOf<MsgCreateUploadSessionResponse>(opened).SessionId);

  MsgCreateIntent create = IntentMessage(owner, {8000, 2000});
  create.AutoFinalize = true;
  create.SessionId.assign(session.begin(), session.end());
  chain::TxResult created = c.Run(kNow + 12, &create);
  ASSERT_TRUE(created.Ok()) << created.log;
  const Hash id = HashFrom(ResponseOf<MsgCreateIntentResponse>(created).IntentId);
  EXPECT_TRUE(c.Stored(id).HasSession);

  const MsgBatchCommit batch = c.FullBatch(id, owner);
  chain::TxResult committed = c.Run(kNow + 18, &batch);
  ASSERT_TRUE(committed.Ok()) << committed.log;
  EXPECT_EQ(c.Stored(id).Status, kIntentStatusUploaded);

  // The next block's end finalises it.
  c.Run(kNow + 24, nullptr);
  Intent deal = c.Stored(id);
  ASSERT_EQ(deal.Status, kIntentStatusFinalized);
  EXPECT_EQ(deal.FinalizeSource, kFinalizeSourceAutoFinalize);
  EXPECT_EQ(deal.StorageStatus, kStorageStatusActive);
  ASSERT_GT(deal.ExpiresAtUnix, kNow + 24);

  // The first block at or after the expiry ends the billing.
  c.Run(deal.ExpiresAtUnix, nullptr);
  deal = c.Stored(id);
  EXPECT_EQ(deal.StorageStatus, kStorageStatusExpired);
  EXPECT_EQ(deal.AccessReason, kAccessReasonBillingExpired);

  MsgRenewDeal renew;
  renew.Signer = Bech32(owner);
  renew.IntentId.assign(id.begin(), id.end());
  renew.DurationSeconds = 86'400;
  const int64_t renewed_at = deal.ExpiresAtUnix + 6;
  chain::TxResult renewed = c.Run(renewed_at, &renew);
  ASSERT_TRUE(renewed.Ok()) << renewed.log;
  deal = c.Stored(id);
  EXPECT_EQ(deal.StorageStatus, kStorageStatusActive);
  EXPECT_EQ(deal.AccessReason, 0);
  EXPECT_EQ(deal.ExpiresAtUnix, renewed_at + 86'400);

  MsgTerminateDeal terminate;
  terminate.Signer = Bech32(owner);
  terminate.IntentId.assign(id.begin(), id.end());
  chain::TxResult ended = c.Run(renewed_at + 6, &terminate);
  ASSERT_TRUE(ended.Ok()) << ended.log;
  deal = c.Stored(id);
  EXPECT_EQ(deal.Status, kIntentStatusTerminated);
  EXPECT_EQ(deal.StorageStatus, kStorageStatusTerminating);
  EXPECT_EQ(deal.AccessReason, kAccessReasonOwnerDeleted);
  // Every block's end ran the whole sequence, the last one included.
  EXPECT_EQ(c.blocks.calls.back(), "CheckSolvencyIfDue");
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
