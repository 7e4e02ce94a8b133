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
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/testing/bare_intent.h"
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
