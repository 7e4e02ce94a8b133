// The end-of-block lifecycle pass on a state of 10,000 and of 100,000 finalised deals, each
// with the same 64 deals due for billing expiry (one block's limit). The pass reads only the
// due front of each index, so its cost must follow the due entries, not the state size: the
// run reports the time per block on both states and "large_over_small" (goal: at most 1.5).
//
// Two shapes of state: deals without receipts, where the pass's own walks are all there is;
// and deals with one active receipt each, spread over six miners. Expiring a deal with
// receipts first checks the active index of every miner holding one of them, walking all of
// that miner's active rows, so in the second shape the cost grows with the rows per miner,
// that is with the state: the check's own design, reported as measured.
//
// Every iteration runs the pass in a branch of the store that is dropped afterwards, so each
// block finds the same due deals. The economics, registry and assurance are the keeper's
// fakes; the auto-finalize queue is empty.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/keys/prefixes.h"
#include "x/storage/keeper/core/ports/fakes/keeper_harness.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/deal/lifecycle/lifecycle_sweep.h"
#include "x/storage/keeper/upload/finalize/auto_finalize_pass.h"

namespace {

namespace keeper = zelk::storage::keeper;
namespace storage = zelk::storage;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kDue = 64;
constexpr uint32_t kMiners = 6;
constexpr uint64_t kShardBytes = 250;
constexpr int64_t kBlockTime = 1'700'000'000;  // the harness's block time

storage::Hash DealId(uint32_t n) {
  storage::Hash id{};
  id[0] = 0xD0;
  for (int i = 0; i < 4; ++i) id[28 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  return id;
}

// `deals` finalised deals; the first kDue expire before the block time, the rest later. With
// `receipts`, each deal holds one active receipt (slot 0) on miner n % 6 + 1.
struct State {
  keeper::fakes::KeeperHarness h;
  bool ok = true;

  State(uint32_t deals, bool receipts) {
    std::vector<storage::Miner> miners;
    for (uint32_t m = 1; m <= kMiners; ++m) {
      storage::Address a{};
      a.fill(static_cast<uint8_t>(0x40 + m));
      miners.push_back(keeper::fakes::NewActiveMiner(m, a, uint64_t{1} << 50));
    }
    for (uint32_t n = 0; n < deals && ok; ++n) {
      storage::Intent in;
      in.SchemaVersion = 2;
      in.Owner.fill(0x0C);
      in.FileSize = 1000;
      in.SegmentSize = 1000;
      in.SegmentCount = 1;
      in.DataShards = 4;
      in.ParityShards = 2;
      in.LeafSize = 4096;
      in.CommitMode = 1;
      in.Status = storage::kIntentStatusFinalized;
      in.StorageStatus = storage::kStorageStatusActive;
      in.Policy.DurationSeconds = 86'400;
      in.ExpiresAtUnix = n < kDue ? kBlockTime - kDue + n : kBlockTime + 1 + n;
      ok &= keeper::SetIntent(h.keeper, h.ctx, DealId(n), in).has_value();
      ok &= h.keeper.store(h.ctx)
                .Set(keeper::BillingExpiryKey(in.ExpiresAtUnix, DealId(n)),
                     zelk::core::Bytes{keeper::prefix::kMarker})
                .has_value();
      if (receipts) ok &= AddActiveReceipt(DealId(n), miners[n % kMiners]);
    }
    for (const storage::Miner& m : miners) ok &= h.registry.SetMiner(h.ctx, m).has_value();
  }

  // The receipt of slot 0 on `miner`, active: its receipt, shard reference, aggregate and
  // forward and reverse rows, with the miner's counters raised.
  bool AddActiveReceipt(const storage::Hash& id, storage::Miner& miner) {
    auto store = h.keeper.store(h.ctx);
    storage::Hash shard = id;
    shard[1] = 0x5A;
    const uint64_t seq = miner.ActiveNextSeq++;
    ++miner.ActiveReceipts;
    miner.StoredBytes += kShardBytes;
    bool good =
        keeper::PutReceipt(h.keeper, h.ctx, id, 0, {miner.MinerID, shard, 1, {}}).has_value();
    good &= keeper::SetMinerIntentAggregate(h.keeper, h.ctx, id, miner.MinerID,
                                            {0, kShardBytes, kShardBytes, kShardBytes, 1, 1})
                .has_value();
    good &= store
                .Set(keeper::ShardRefKey(miner.MinerID, id, shard),
                     storage::EncodeShardRef({1, 1, kShardBytes}))
                .has_value();
    good &= store
                .Set(keeper::ForwardActiveKey(miner.MinerID, seq),
                     keeper::KeyBytes({}).Id(id).U16(0).Bytes())
                .has_value();
    good &= store
                .Set(keeper::ReverseActiveKey(id, 0),
                     keeper::KeyBytes({}).U32(miner.MinerID).U64(seq).Bytes())
                .has_value();
    return good;
  }
};

keeper::AutoFinalizer Finalizer() {
  return *keeper::AutoFinalizer::New(
      [](zelk::chain::Context&, const storage::Hash&,
         const storage::Intent&) -> zelk::core::Result<keeper::FinalizeEconomics> {
        return zelk::core::Fail("no intent waits for finalisation");
      });
}

// One block's pass on `s`, dropped afterwards; false when it failed or expired another count.
bool Block(State& s, const keeper::AutoFinalizer& f) {
  auto branch = s.h.keeper.cacheContext(s.h.ctx);
  keeper::LifecycleBlockOutcome out =
      keeper::ProcessLifecycleBlock(s.h.keeper, branch->Ctx(), kBlockTime, f);
  return out.status.has_value() && out.counts.ExpiredBilling == kDue;
}

// Times one block on each state per iteration and reports both and their ratio.
void TimeBlocks(benchmark::State& state, State& small, State& large) {
  if (!small.ok || !large.ok) {
    state.SkipWithError("setting up the store failed");
    return;
  }
  const keeper::AutoFinalizer finalizer = Finalizer();
  Clock::duration small_time{}, large_time{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    const bool a = Block(small, finalizer);
    auto t1 = Clock::now();
    const bool b = Block(large, finalizer);
    auto t2 = Clock::now();
    if (!a || !b) {
      state.SkipWithError("a lifecycle pass failed or expired the wrong number of deals");
      return;
    }
    small_time += t1 - t0;
    large_time += t2 - t1;
  }
  const double blocks = static_cast<double>(state.iterations());
  const double small_us = std::chrono::duration<double, std::micro>(small_time).count() / blocks;
  const double large_us = std::chrono::duration<double, std::micro>(large_time).count() / blocks;
  state.counters["us_per_block_10k_deals"] = benchmark::Counter(small_us);
  state.counters["us_per_block_100k_deals"] = benchmark::Counter(large_us);
  state.counters["large_over_small"] = benchmark::Counter(large_us / small_us);
}

void BM_LifecycleSweepFollowsDueEntries(benchmark::State& state) {
  static State* small = new State(10'000, false);
  static State* large = new State(100'000, false);
  TimeBlocks(state, *small, *large);
}

void BM_LifecycleSweepDealsWithActiveReceipts(benchmark::State& state) {
  static State* small = new State(10'000, true);
  static State* large = new State(100'000, true);
  TimeBlocks(state, *small, *large);
}

}  // namespace

BENCHMARK(BM_LifecycleSweepFollowsDueEntries)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_LifecycleSweepDealsWithActiveReceipts)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
