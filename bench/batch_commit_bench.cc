// A block of 100 batch commits of 128 receipts each (one intent per batch, six miners signing
// their rows), against recovering the same miner signatures alone in the same run: recovery
// is the floor of what a batch commit must spend per receipt. The run reports the time per
// receipt of both and "commit_over_recovery_rate" (the commit's receipt rate as a share of the
// recovery-only rate). A third figure, "store_rows_us_per_receipt", is the cost of only writing
// the four rows each committed receipt must leave in the store, through the same branches: the
// part of a commit that the store layer sets.
//
// Each commit block runs in a branch of the store that is dropped afterwards, so every
// iteration commits into the same state. The registry and economics are the keeper's fakes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <vector>

#include "platform/encoding/account_address.h"
#include "platform/eth/address.h"
#include "platform/eth/eip191.h"
#include "platform/eth/private_key.h"
#include "platform/eth/signature.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/ports/fakes/fake_registry.h"
#include "x/storage/keeper/core/ports/fakes/keeper_harness.h"
#include "x/storage/keeper/upload/commits/batch_commit.h"
#include "x/storage/keeper/upload/intents/create_intent.h"
#include "x/storage/types/rules/receipt_batch.h"
#include "x/storage/types/rules/storage_precompile.h"

namespace {

namespace keeper = zelk::storage::keeper;
namespace eth = zelk::eth;
using zelk::storage::Hash;
using Clock = std::chrono::steady_clock;

constexpr int kBatches = 100;
constexpr int kRows = 128;
constexpr uint16_t kSegments = 22;  // 132 slots
constexpr uint32_t kMiners = 6;

eth::PrivateKey Key(uint32_t miner) {
  std::array<uint8_t, 32> secret{};
  secret.fill(0x3C);
  secret[31] = static_cast<uint8_t>(miner);
  return *eth::PrivateKey::FromBytes(secret);
}

struct Signed {
  Hash digest{};
  eth::Signature sig{};
};

struct Setup {
  keeper::fakes::KeeperHarness h;
  std::vector<zelk::storage::MsgBatchCommit> msgs;
  std::vector<Signed> signatures;
  bool ok = true;

  Setup() {
    for (uint32_t m = 1; m <= kMiners; ++m) {
      ok &= h.registry
                .SetMiner(h.ctx, keeper::fakes::NewActiveMiner(m, eth::AddressOf(Key(m)),
                                                               uint64_t{1} << 50))
                .has_value();
    }
    zelk::storage::Address owner{};
    owner.fill(0x0C);
    for (int b = 0; b < kBatches; ++b) {
      Hash id{};
      id.fill(static_cast<uint8_t>(b + 1));
      keeper::CreateIntentPlan plan;
      auto& in = plan.Intent;
      in.SchemaVersion = 2;
      in.Owner = owner;
      in.SegmentSize = 1 << 20;
      in.SegmentCount = kSegments;
      in.FileSize = uint64_t{kSegments} << 20;
      in.DataShards = 4;
      in.ParityShards = 2;
      in.LeafSize = 4096;
      in.CommitMode = 1;
      in.Status = 1;
      in.StorageStatus = 1;
      zelk::storage::MsgBatchCommit msg;
      msg.Signer = zelk::encoding::AccountAddressToBech32(owner);
      msg.IntentId.assign(id.begin(), id.end());
      std::map<uint32_t, std::vector<zelk::storage::ReceiptRow>> rows;
      for (uint16_t g = 0; g < kSegments; ++g) {
        keeper::SegmentWrite w;
        w.Index = g;
        w.State.Size = in.SegmentSize;
        for (uint8_t s = 0; s < 6; ++s) {
          w.State.MinerIDs[s] = s + 1u;
          w.State.ShardHashes[s].fill(static_cast<uint8_t>(g * 6 + s));
          w.State.ShardHashes[s][0] = static_cast<uint8_t>(b);
          plan.Reservations[s + 1u] += (1u << 20) / 4;
          if (g * 6 + s >= kRows) continue;
          zelk::storage::ShardCommit c;
          c.MinerId = s + 1u;
          c.SegmentIndex = g;
          c.ShardIndex = s;
          c.ShardHash.assign(w.State.ShardHashes[s].begin(), w.State.ShardHashes[s].end());
          msg.Receipts.push_back(c);
          rows[c.MinerId].push_back({g, s, w.State.ShardHashes[s]});
        }
        w.State.RequiredDistinct = 3;
        w.State.MaxShardsPerMiner = 2;
        plan.Segments.push_back(w);
      }
      ok &= keeper::CreateIntent(h.keeper, h.ctx, id, plan).has_value();
      for (const auto& [miner, r] : rows) {
        auto digest = zelk::storage::BatchHash(h.ctx.ChainId(), miner, r,
                                               zelk::storage::kStoragePrecompileAddress, id);
        ok &= digest.has_value();
        if (!digest) continue;
        Signed s{*digest, eth::Sign(Key(miner), eth::PersonalMessageDigest(*digest))};
        zelk::storage::MinerBatchSig sig;
        sig.MinerId = miner;
        sig.Signature.assign(s.sig.begin(), s.sig.end());
        msg.Signatures.push_back(sig);
        signatures.push_back(s);
      }
      msgs.push_back(std::move(msg));
    }
  }
};

void BM_BatchCommitBlockVsRecovery(benchmark::State& state) {
  static Setup* setup = new Setup();
  if (!setup->ok) {
    state.SkipWithError("setting up the store failed");
    return;
  }
  Clock::duration commit_time{}, recover_time{}, rows_time{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      auto branch = setup->h.keeper.cacheContext(setup->h.ctx);
      for (const auto& m : setup->msgs) {
        auto r = keeper::BatchCommitStorage(setup->h.keeper, branch->Ctx(), m);
        if (!r) {
          state.SkipWithError(r.error().Text().c_str());
          return;
        }
      }
    }
    auto t1 = Clock::now();
    for (const Signed& s : setup->signatures) {
      auto key = eth::RecoverAnyS(eth::PersonalMessageDigest(s.digest), s.sig);
      benchmark::DoNotOptimize(key);
    }
    auto t2 = Clock::now();
    {
      // The rows every committed receipt must leave in the store (its receipt, its miner index
      // entry, its pending activation and its shard reference, after one read for the shard
      // reference), written the way the commit writes them: one branch per batch, written into
      // the block's branch.
      auto block = setup->h.keeper.cacheContext(setup->h.ctx);
      for (int b = 0; b < kBatches; ++b) {
        auto batch = setup->h.keeper.cacheContext(block->Ctx());
        auto st = setup->h.keeper.store(batch->Ctx());
        for (int r = 0; r < kRows; ++r) {
          const auto slot = static_cast<uint16_t>(r);
          Hash id{};
          id.fill(static_cast<uint8_t>(b + 1));
          auto ref = st.Get(keeper::ShardRefKey(1, id, id));
          benchmark::DoNotOptimize(ref);
          (void)st.Set(keeper::SlotReceiptKey(id, slot), zelk::core::Bytes(108, 1));
          (void)st.Set(keeper::MinerSlotKey(1, id, slot), zelk::core::Bytes{1});
          (void)st.Set(keeper::PendingActivationKey(id, 1, slot), zelk::core::Bytes(116, 2));
          (void)st.Set(keeper::ShardRefKey(1, id, id), zelk::core::Bytes(12, 3));
        }
        batch->Write();
      }
    }
    auto t3 = Clock::now();
    commit_time += t1 - t0;
    recover_time += t2 - t1;
    rows_time += t3 - t2;
  }
  const double receipts = static_cast<double>(state.iterations()) * kBatches * kRows;
  const double commit_us =
      std::chrono::duration<double, std::micro>(commit_time).count() / receipts;
  const double recover_us =
      std::chrono::duration<double, std::micro>(recover_time).count() / receipts;
  state.counters["commit_us_per_receipt"] = benchmark::Counter(commit_us);
  state.counters["recovery_us_per_receipt"] = benchmark::Counter(recover_us);
  const double rows_us = std::chrono::duration<double, std::micro>(rows_time).count() / receipts;
  state.counters["commit_over_recovery_rate"] = benchmark::Counter(recover_us / commit_us);
  state.counters["store_rows_us_per_receipt"] = benchmark::Counter(rows_us);
}

}  // namespace

BENCHMARK(BM_BatchCommitBlockVsRecovery)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
