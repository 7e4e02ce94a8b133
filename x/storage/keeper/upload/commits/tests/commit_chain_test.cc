// Batch commits through the message router in blocks of the block driver, with the
// auto-finalize pass at the end of each block.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/chain/module.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/testing/intent_messages.h"
#include "x/storage/keeper/service/testing/storage_msg_module.h"
#include "x/storage/keeper/service/testing/test_chain.h"
#include "x/storage/keeper/service/testing/upload_chain.h"
#include "x/storage/keeper/upload/commits/tests/commit_fixture.h"
#include "x/storage/keeper/upload/finalize/auto_finalize_pass.h"
#include "x/storage/keeper/upload/finalize/auto_finalize_queue.h"
#include "x/storage/keeper/upload/finalize/tests/terms_resolver.h"
#include "x/storage/types/module/module_codec.h"
#include "x/storage/types/module/module_init.h"

namespace zelk::storage::keeper::testing {
namespace {

// The storage module with its Msg service; its end of block runs the auto-finalize pass,
// which it cannot be built without.
class CommitModule final : public StorageMsgModule {
 public:
  CommitModule(Keeper keeper, AutoFinalizer finalizer)
      : StorageMsgModule(std::move(keeper)), finalizer_(std::move(finalizer)) {}

  // An entry that fails inside the pass is rescheduled there and shows up here only as a lower
  // count. An error returned by ProcessBlock itself fails the end of block and adds nothing to
  // `finalized`.
  core::Status EndBlock(chain::Context& ctx) override {
    auto r = finalizer_.ProcessBlock(keeper_, ctx);
    if (!r) return core::Fail(r.error());
    finalized.push_back(r->Finalized);
    return {};
  }

  // One count per successful pass, zeros included, so back() speaks for the latest block rather
  // than the latest finalization.
  std::vector<uint16_t> finalized;

 private:
  AutoFinalizer finalizer_;
};

class CommitChain : public TestChain {
 public:
  CommitChain() : registry(chain::StoreKey(std::string(kStoreName))) {
    Keeper k = Keeper::New(chain::StoreKey(std::string(kStoreName)), &pause)
                   ->WithEconomics(&economics)
                   .WithRegistry(&registry)
                   .WithAuthority(Authority());
    auto finalizer = AutoFinalizer::New(TermsResolver());
    // gtest's ASSERT macros return from the function, which a constructor does not allow, so this
    // check is an EXPECT. New refuses only an empty resolver.
    EXPECT_TRUE(finalizer);
    module = std::make_unique<CommitModule>(k, *finalizer);
  }

  void Start() {
    ASSERT_NO_FATAL_FAILURE(TestChain::Start({module.get()}));
    chain::Context ctx = Ctx();
    // The addresses come from the same MinerKey that CommitFixture signs with, so the signatures
    // made by FullBatch match the registered miners.
    for (uint32_t id = 1; id <= 6; ++id) {
      ASSERT_TRUE(registry.SetMiner(
          ctx, fakes::NewActiveMiner(id, eth::AddressOf(MinerKey(id)), uint64_t{1} << 40)));
    }
  }

  // The committed state as of genesis time, whichever block ran last.
  chain::Context Ctx() { return driver->CommittedContext(kNow); }

  // The keeper is given the addresses of these three fakes. They are declared before `module` so
  // that they are destroyed after it.
  txblacklist::FakeSurfacePauseReader pause;
  fakes::FakeEconomics economics;
  fakes::FakeRegistry registry;
  std::unique_ptr<CommitModule> module;
};

// The batch of all six shards of every segment of a stored intent, signed by its miners.
MsgBatchCommit FullBatch(CommitChain& c, const Hash& id, const Address& owner) {
  chain::Context ctx = c.Ctx();
  auto in = GetIntent(c.module->keeper(), ctx, id);
  EXPECT_TRUE(in && in->found);
  // The fixture serves only as a signer: Batch reads these four `seeded` fields, and Seed is never
  // called. The intent lives in the chain's own store.
  CommitFixture signer;
  signer.seeded.id = id;
  signer.seeded.owner = owner;
  std::vector<Cell> cells;
  for (uint16_t g = 0; g < in->value.SegmentCount; ++g) {
    auto seg = GetSegmentState(c.module->keeper(), ctx, id, g, true);
    EXPECT_TRUE(seg && seg->found);
    // Rows are appended in segment order because Batch looks up miners and hashes by segment
    // index.
    signer.seeded.miners.push_back(seg->value.MinerIDs);
    signer.seeded.shard_hashes.push_back(seg->value.ShardHashes);
    for (uint8_t s = 0; s < 6; ++s) cells.emplace_back(g, s);
  }
  return signer.Batch(cells);
}

Hash ToHash(const core::Bytes& b) {
  Hash h{};
  // Bytes of any other length leave the hash all zero instead of being partly copied.
  if (b.size() == h.size()) std::copy(b.begin(), b.end(), h.begin());
  return h;
}

TEST(CommitChain, UploadedIntentFinalisesItselfAtTheNextEndBlock) {
  CommitChain c;
  c.Start();
  const Address owner = Addr(0x11);
  MsgCreateIntent create = IntentMessage(owner, {8000, 2000});
  // Without this flag the pass would drop the queue entry as stale.
  create.AutoFinalize = true;
  chain::TxResult created = c.Run(kNow + 1, create);
  ASSERT_TRUE(created.Ok()) << created.log;
  const Hash id = ToHash(ResponseOf<MsgCreateIntentResponse>(created).IntentId);

  // While the write surface is paused the batch is refused.
  c.pause.SetPaused(txblacklist::kSurfaceStorage);
  chain::TxResult paused = c.Run(kNow + 2, FullBatch(c, id, owner));
  EXPECT_FALSE(paused.Ok());
  // The log text is checked too, so that a batch refused for another reason does not pass for a
  // pause.
  EXPECT_NE(paused.log.find("storage write surface is paused"), std::string::npos) << paused.log;
  c.pause.SetPaused(0);

  // Taken before Run, which moves the chain on by one block.
  const int64_t commit_height = c.driver->Height() + 1;
  chain::TxResult committed = c.Run(kNow + 3, FullBatch(c, id, owner));
  ASSERT_TRUE(committed.Ok()) << committed.log;
  auto resp = ResponseOf<MsgBatchCommitResponse>(committed);
  // Two segments of six shards give 12 receipts.
  EXPECT_EQ(resp.NewReceipts, 12u);
  EXPECT_EQ(resp.NewlyCoveredSegments, 2u);
  // A shard holds a quarter of its segment: 8000 / 4 = 2000 and 2000 / 4 = 500, so 12000 + 3000 =
  // 15000 bytes.
  EXPECT_EQ(resp.CommittedBytes, 6u * 2000 + 6u * 500);
  {
    chain::Context ctx = c.Ctx();
    auto in = GetIntent(c.module->keeper(), ctx, id);
    ASSERT_TRUE(in && in->found);
    // 4 is the pass's kStatusUploaded, the only status it finalizes from.
    EXPECT_EQ(in->value.Status, 4);
    auto entry = GetAutoFinalizeQueue(c.module->keeper(), ctx, id);
    ASSERT_TRUE(entry && entry->found);
    EXPECT_EQ(entry->value.EnqueuedHeight, static_cast<uint64_t>(commit_height));
    // The attempt height is part of the key, not of the entry, so the raw key is looked up. The
    // pass skips an entry until the block height reaches that height, and parks one whose height
    // is not after EnqueuedHeight.
    auto raw = c.module->keeper().store(ctx).Get(AutoFinalizeQueueKey(commit_height + 1, id));
    ASSERT_TRUE(raw && raw->has_value());
  }
  // The block of the commit did not finalise it; the next one does.
  EXPECT_EQ(c.module->finalized.back(), 0);
  // This unrelated intent only serves to produce another block. At its end the height equals the
  // entry's commit_height + 1, so the entry is due.
  MsgCreateIntent other = IntentMessage(Addr(0x12), {4000}, 2);
  ASSERT_TRUE(c.Run(kNow + 4, other).Ok());
  EXPECT_EQ(c.module->finalized.back(), 1);
  // A new context is needed to see what the last block committed.
  chain::Context ctx = c.Ctx();
  auto in = GetIntent(c.module->keeper(), ctx, id);
  ASSERT_TRUE(in && in->found);
  EXPECT_EQ(in->value.Status, 5);
  // The source recorded when the pass finalizes, which hands kFinalizeSourceAuto to
  // finalizeWithEconomics.
  EXPECT_EQ(in->value.FinalizeSource, 2);
  EXPECT_EQ(in->value.StorageStatus, 3);
  EXPECT_EQ(in->value.ReleaseTrancheCount, 1u);
  // The twelve receipts are active on their miners.
  uint64_t active = 0;
  // The sum is checked rather than each miner's share, so the test does not depend on how shards
  // were assigned.
  for (uint32_t m = 1; m <= 6; ++m) {
    auto miner = c.registry.GetMiner(ctx, m);
    ASSERT_TRUE(miner && miner->found);
    active += miner->value.ActiveReceipts;
  }
  EXPECT_EQ(active, 12u);
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
