// Node mode with end-of-block entries that cannot be handled: blocks keep coming, each names the
// failing entries in its events, and the other entries are served. And the miner's reward claim
// through the EVM RPC: the application's storage precompile pays the vested rewards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmd/zelk-miner/evm/evm_tx_client.h"
#include "cmd/zelk-miner/evm/json_rpc_client.h"
#include "platform/chain/coins.h"
#include "platform/core/hex.h"
#include "platform/eth/legacy_tx.h"
#include "platform/http/cancel_token.h"
#include "testing/fakenet/fake_net.h"
#include "testing/fakenet/in_process_client.h"
#include "testing/fakenet/node/node_backend.h"
#include "testing/fakenet/node/testing/node_test_chain.h"
#include "x/ostrel/module/moderation_module.h"
#include "x/ostrel/types/names.h"
#include "x/storage/keeper/assurance/probes/probe_gen.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/state/entry_backoff.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/testing/bare_intent.h"
#include "x/storage/keeper/money/economics/epoch_state.h"
#include "x/storage/keeper/money/economics/vesting_liability.h"
#include "x/storage/keeper/upload/finalize/auto_finalize_queue.h"
#include "x/storage/types/records/state_purge_progress.h"
#include "x/storage/types/rules/storage_precompile.h"

namespace zelk::fakenet {
namespace {

namespace sk = storage::keeper;
using nodetest::Alice;
using nodetest::Bob;
using nodetest::Send;
using nodetest::SignedTx;

storage::Hash IdOf(uint8_t b) {
  storage::Hash h{};
  h.fill(b);
  return h;
}

std::vector<const chain::Event*> OfType(const std::vector<chain::Event>& events,
                                        std::string_view type) {
  std::vector<const chain::Event*> out;
  for (const chain::Event& e : events) {
    if (e.type == type) out.push_back(&e);
  }
  return out;
}

TEST(NodeBlockEntryTest, BrokenEntriesNeverStopTheBlocksAndTheOthersAreServed) {
  std::shared_ptr<ChainNode> node = nodetest::StartNode();
  ASSERT_NE(node, nullptr);
  const storage::Hash unreadable = IdOf(0xA1), gone = IdOf(0xA2);
  const storage::Hash stored = IdOf(0xB1), vanished = IdOf(0xB2);
  node->WithState([&](app::ZelkApp& app, chain::Context& ctx) {
    const sk::Keeper& k = app.Storage()->keeper();
    // Auto-finalisation: one entry whose intent record cannot be read, one whose intent is gone.
    for (const storage::Hash& id : {unreadable, gone}) {
      ASSERT_TRUE(sk::SetAutoFinalizeQueue(k, ctx, 1, id, sk::AutoFinalizeQueue{0, 0, 6, 0}));
    }
    ASSERT_TRUE(k.store(ctx).Set(sk::IntentKey(unreadable), core::Bytes{0xFF, 0x00, 0x13}));
    // Purges: one of a deal that is still stored, one of an intent that is gone.
    ASSERT_TRUE(sk::SetIntent(k, ctx, stored,
                               sk::testing::BareIntent(storage::kIntentStatusFinalized,
                                                       storage::kStorageStatusActive)));
    const core::Bytes start = *storage::EncodePurgeProgress(storage::PurgeProgress{0});
    for (const storage::Hash& id : {stored, vanished}) {
      ASSERT_TRUE(k.store(ctx).Set(sk::PurgeQueueKey(id), start));
    }
  });

  const auto alice = Alice(), bob = Bob();
  for (int64_t height = 1; height <= 3; ++height) {
    SCOPED_TRACE(height);
    nodetest::TxOptions opts;
    opts.sequence = static_cast<uint64_t>(height - 1);
    const SubmitAnswer sent =
        node->Submit(SignedTx(*node, alice, {Send(alice.bech32, bob.bech32, 1)}, opts));
    ASSERT_EQ(sent.code, 0u) << sent.log;
    auto block = node->MakeBlock();
    ASSERT_TRUE(block.has_value()) << block.error().Text();
    EXPECT_EQ(node->Height(), height);
    ASSERT_TRUE(node->FindTx(sent.hash).has_value());
    EXPECT_TRUE(node->FindTx(sent.hash)->result.Ok());
    EXPECT_TRUE(OfType(block->end_block_events, "end_block_failed").empty());
    // Both broken entries fail at their attempts (heights 1 and 2, then 4) and say so in the
    // block; neither fails its step.
    EXPECT_TRUE(OfType(block->end_block_events, "ostrel.storage.end_block_step_failed").empty());
    const bool attempt = height != 3;
    const auto blocked = OfType(block->end_block_events, "ostrel.storage.auto_finalize_blocked");
    ASSERT_EQ(blocked.size(), attempt ? 1u : 0u);
    if (attempt) {
      EXPECT_EQ(blocked[0]->attributes[0].value, core::HexEncode(unreadable));
    }
    const auto retried = OfType(block->end_block_events, "ostrel.storage.purge_retry");
    ASSERT_EQ(retried.size(), attempt ? 1u : 0u);
    if (attempt) {
      EXPECT_EQ(retried[0]->attributes[0].value, core::HexEncode(stored));
      EXPECT_EQ(retried[0]->attributes.back().value,
                "intent lifecycle transition is invalid: purge of intent " +
                    core::HexEncode(stored) + " in storage status 3");
    }
  }
  node->WithState([&](app::ZelkApp& app, chain::Context& ctx) {
    const sk::Keeper& k = app.Storage()->keeper();
    // The others were served in the first block: their entries are gone.
    EXPECT_FALSE(sk::GetAutoFinalizeQueue(k, ctx, gone)->found);
    EXPECT_FALSE(*k.store(ctx).Has(sk::PurgeQueueKey(vanished)));
    // The broken ones wait for their next attempts; the stored deal is untouched.
    EXPECT_TRUE(sk::GetAutoFinalizeQueue(k, ctx, unreadable)->found);
    EXPECT_TRUE(*k.store(ctx).Has(sk::PurgeQueueKey(stored)));
    EXPECT_EQ(sk::GetIntent(k, ctx, stored)->value.StorageStatus, storage::kStorageStatusActive);
  });
}

// Rows of the end-of-block queues that cannot be read at all are parked in the first block,
// named in its events, and the rest of each queue is served; no step fails for them.
TEST(NodeBlockEntryTest, UnreadableQueueRowsAreParkedAndTheOthersServed) {
  std::shared_ptr<ChainNode> node = nodetest::StartNode();
  ASSERT_NE(node, nullptr);
  const storage::Hash gone = IdOf(0xA3), vanished = IdOf(0xB3);
  core::Bytes short_finalize = sk::AutoFinalizeQueueKey(1, IdOf(0xA4));
  short_finalize.pop_back();
  const core::Bytes short_purge{sk::PurgeQueueKey(IdOf(0xB4)).front(), 0x01};
  node->WithState([&](app::ZelkApp& app, chain::Context& ctx) {
    const sk::Keeper& k = app.Storage()->keeper();
    ASSERT_TRUE(sk::SetAutoFinalizeQueue(k, ctx, 1, gone, sk::AutoFinalizeQueue{0, 0, 6, 0}));
    ASSERT_TRUE(k.store(ctx).Set(short_finalize, core::Bytes(16, 1)));
    ASSERT_TRUE(k.store(ctx).Set(sk::PurgeQueueKey(vanished),
                                 *storage::EncodePurgeProgress(storage::PurgeProgress{0})));
    ASSERT_TRUE(k.store(ctx).Set(short_purge, core::Bytes{0, 2}));
  });
  auto block = node->MakeBlock();
  ASSERT_TRUE(block.has_value()) << block.error().Text();
  EXPECT_TRUE(OfType(block->end_block_events, "ostrel.storage.end_block_step_failed").empty());
  struct Parked {
    const char* event;
    core::Bytes key;
  };
  for (const Parked& p : {Parked{"ostrel.storage.auto_finalize_row_parked", short_finalize},
                          Parked{"ostrel.storage.purge_row_parked", short_purge}}) {
    SCOPED_TRACE(p.event);
    const auto named = OfType(block->end_block_events, p.event);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0]->attributes[0].value, core::HexEncode(p.key));
  }
  node->WithState([&](app::ZelkApp& app, chain::Context& ctx) {
    const sk::Keeper& k = app.Storage()->keeper();
    EXPECT_FALSE(*k.store(ctx).Has(short_finalize));
    EXPECT_FALSE(*k.store(ctx).Has(short_purge));
    EXPECT_TRUE(sk::ParkedEntry(k, ctx, sk::kBackoffQueueAutoFinalize, short_finalize)->has_value());
    EXPECT_TRUE(sk::ParkedEntry(k, ctx, sk::kBackoffQueuePurge, short_purge)->has_value());
    // The sound entries were served in the same block.
    EXPECT_FALSE(sk::GetAutoFinalizeQueue(k, ctx, gone)->found);
    EXPECT_FALSE(*k.store(ctx).Has(sk::PurgeQueueKey(vanished)));
  });
}

// A chain without miners: the retrieval probe cursor of each epoch is terminal from its start
// (nothing to probe), and epoch after epoch the generation step neither fails nor probes.
TEST(NodeBlockEntryTest, TheProbeCursorOfANetworkWithoutMinersEndsAtOnceEachEpoch) {
  std::shared_ptr<ChainNode> node = nodetest::StartNode();
  ASSERT_NE(node, nullptr);
  std::vector<uint64_t> epochs;
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    auto block = node->MakeBlock();
    ASSERT_TRUE(block.has_value()) << block.error().Text();
    EXPECT_TRUE(OfType(block->end_block_events, "ostrel.storage.end_block_step_failed").empty());
    node->WithState([&](app::ZelkApp& app, chain::Context& ctx) {
      const sk::Keeper& k = app.Storage()->keeper();
      auto epoch = sk::GetEpochState(k, ctx);
      auto cursor = sk::GetProbeGenState(k, ctx);
      ASSERT_TRUE(epoch && epoch->found && cursor && cursor->found);
      EXPECT_EQ(cursor->value.EpochIndex, epoch->value.Index);
      EXPECT_TRUE(cursor->value.Done);
      EXPECT_EQ(cursor->value.MinerHighWater, 0u);
      EXPECT_EQ(cursor->value.Created, 0u);
      if (epochs.empty() || epochs.back() != epoch->value.Index) epochs.push_back(epoch->value.Index);
    });
  }
  // 40 blocks 5 s apart cross at least two epochs of 60 s.
  EXPECT_GE(epochs.size(), 3u);
}

// The moderation module's two start-of-block sweeps through the node: a freeze whose time is up
// ends (the intent's access back to what it was before), and a report whose payload time is up
// loses its payload; the blocks name both and no step fails.
TEST(NodeBlockEntryTest, TheModerationSweepsEndADueFreezeAndClearADuePayload) {
  std::shared_ptr<ChainNode> node = nodetest::StartNode();
  ASSERT_NE(node, nullptr);
  ASSERT_TRUE(node->MakeBlock().has_value());
  const storage::Hash frozen = IdOf(0xC1), reported = IdOf(0xC2);
  const std::string frozen_text = core::HexEncode(frozen);
  int64_t due = 0;
  node->WithState([&](app::ZelkApp& app, chain::Context& ctx) {
    const sk::Keeper& k = app.Storage()->keeper();
    due = ctx.BlockTime() + 8;
    // An upload frozen before its finalisation: the freeze's end writes its access back alone.
    storage::Intent in = sk::testing::BareIntent(storage::kIntentStatusUploaded,
                                                 storage::kStorageStatusAwaitingUpload);
    in.AccessReason = ostrel::kReasonFreeze;
    ASSERT_TRUE(sk::SetIntent(k, ctx, frozen, in));
    ASSERT_TRUE(sk::SetIntent(k, ctx, reported,
                               sk::testing::BareIntent(storage::kIntentStatusFinalized,
                                                       storage::kStorageStatusActive)));
    const ostrel::Keeper& mod = app.Moderation().keeper();
    moderation::v1::ModerationRecord r;
    r.RecordId = "mod_node_freeze";
    r.IntentId = frozen_text;
    r.Action = std::string(ostrel::kActionFreeze);
    r.Actor = Alice().bech32;
    r.ReasonHash = "h";
    r.Status = std::string(ostrel::kRecordActive);
    r.CreatedAtUnix = ctx.BlockTime();
    r.ExpiresAtUnix = due;
    r.ReviewDeadlineUnix = due + 100;
    ASSERT_TRUE(mod.SetRecord(ctx, r));
    moderation::v1::Report q;
    q.ReportId = "rep_node_payload";
    q.Reporter = Alice().bech32;
    q.IntentId = core::HexEncode(reported);
    q.Status = "withdrawn";
    q.EncryptedReason = {1, 2, 3};
    q.PayloadExpiresAtUnix = due;
    ASSERT_TRUE(mod.SetReport(ctx, q));
    ASSERT_TRUE(mod.stagePayloadExpiry(ctx, q));
  });
  std::vector<chain::Event> begun;
  for (int i = 0; i < 3; ++i) {
    auto block = node->MakeBlock();
    ASSERT_TRUE(block.has_value()) << block.error().Text();
    EXPECT_TRUE(OfType(block->begin_block_events, ostrel::kBeginBlockStepFailedEvent).empty());
    begun.insert(begun.end(), block->begin_block_events.begin(), block->begin_block_events.end());
  }
  const auto expired = OfType(begun, ostrel::kEventExpire);
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0]->attributes.back().value, frozen_text);
  EXPECT_EQ(OfType(begun, ostrel::kEventPayloadCleared).size(), 1u);
  node->WithState([&](app::ZelkApp& app, chain::Context& ctx) {
    const sk::Keeper& k = app.Storage()->keeper();
    EXPECT_EQ(sk::GetIntent(k, ctx, frozen)->value.AccessReason, 0);
    const ostrel::Keeper& mod = app.Moderation().keeper();
    auto record = mod.GetRecord(ctx, frozen_text);
    ASSERT_TRUE(record && *record);
    EXPECT_EQ((*record)->Status, ostrel::kRecordExpired);
    auto report = mod.GetReport(ctx, "rep_node_payload");
    ASSERT_TRUE(report && *report);
    EXPECT_TRUE((*report)->EncryptedReason.empty());
    EXPECT_EQ((*report)->PayloadExpiresAtUnix, 0);
  });
}

TEST(NodeEvmClaimTest, TheMinersClaimThroughTheEvmRpcPaysItsVestedRewards) {
  std::shared_ptr<ChainNode> node = nodetest::StartNode();
  ASSERT_NE(node, nullptr);
  FakeNet net;
  net.SetBackend(std::make_shared<NodeBackend>(node));
  const auto alice = Alice();
  const auto miner = nodetest::Carol();
  ASSERT_TRUE(node->MakeBlock().has_value());
  const auto balance = [&]() {
    return node->WithState([&](app::ZelkApp& app, chain::Context& ctx) {
      return app.Bank().GetBalance(ctx, miner.address, "wei")->amount.Big();
    });
  };
  const core::BigInt before = balance();
  node->WithState([&](app::ZelkApp& app, chain::Context& ctx) {
    const sk::Keeper& k = app.Storage()->keeper();
    // 700 wei earned long enough ago to have vested in full, paid from the module's account.
    chain::BlockInfo earned = ctx.Block();
    earned.time_unix -= 400 * 86400;
    chain::Context then = ctx.WithBlock(earned);
    storage::Address to{};
    std::copy(miner.address.begin(), miner.address.end(), to.begin());
    ASSERT_TRUE(sk::accrueMiningReward(k, then, to, core::BigInt(700)));
    auto coins = chain::Coins::New(std::vector<chain::Coin>{{"wei", chain::Int(700)}});
    ASSERT_TRUE(coins);
    ASSERT_TRUE(app.Bank().SendCoinsFromAccountToModule(ctx, alice.address,
                                                        sk::kModuleAccountName, *coins));
  });

  // The miner's own claim client, over the node mode's EVM RPC; its transactions wait for the
  // node's blocks, which come while the client polls for their receipts.
  auto http = std::make_shared<InProcessClient>(net);
  auto rpc = std::make_unique<miner::JsonRpcEvm>(std::string(kInProcessEvmRpcUrl), http);
  const uint64_t chain_id = 62026;
  miner::EvmTxClient client(std::move(rpc), miner.key, chain_id);
  http::CancelToken cancel;
  std::atomic<bool> stop{false};
  std::thread blocks([&] {
    while (!stop) {
      (void)node->MakeBlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  miner::ClaimOutcome claimed = client.Claim(cancel, 200000, std::chrono::seconds(5));
  miner::ClaimOutcome again;
  if (!claimed.error) {
    // Nothing is left to claim: a second claim pays nothing, and still succeeds.
    again = client.Claim(cancel, 200000, std::chrono::seconds(5));
  }
  stop = true;
  blocks.join();
  ASSERT_FALSE(claimed.error.has_value()) << claimed.error->Text();
  EXPECT_TRUE(claimed.mined);
  ASSERT_FALSE(again.error.has_value()) << again.error->Text();
  EXPECT_EQ(balance(), before + core::BigInt(700));

  // A call the precompile refuses reverts its receipt and moves nothing.
  eth::LegacyTx bad;
  bad.chain_id = chain_id;
  bad.nonce = node->EvmNonce(miner.address, true);
  bad.gas_limit = 100000;
  bad.to = storage::kStoragePrecompileAddress;
  bad.data = {0xde, 0xad, 0xbe, 0xef};
  const eth::SignedTx signed_bad = eth::SignLegacyTx(bad, miner.key);
  const EvmSubmitAnswer sent = node->SubmitEvm(signed_bad.raw);
  ASSERT_EQ(sent.error, "");
  ASSERT_TRUE(node->MakeBlock().has_value());
  const std::string receipt = net.Handle(Service::kEvmRpc,
                                         {"POST", "/",
                                          R"({"jsonrpc":"2.0","id":1,"method":"eth_getTransactionReceipt","params":[")" +
                                              sent.hash + R"("]})",
                                          {}})
                                  .body;
  EXPECT_NE(receipt.find(R"("status":"0x0")"), std::string::npos) << receipt;
  EXPECT_EQ(balance(), before + core::BigInt(700));
}

}  // namespace
}  // namespace zelk::fakenet
