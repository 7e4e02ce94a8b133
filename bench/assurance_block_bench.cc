// One block of storage challenge generation and one of retrieval probe generation, over a
// small roster and over 10,000 miners holding 1,000,000 active receipts. Both are bounded per
// block (500 miner records and 8 challenge builds; 150 probe steps), so the large roster's
// block should cost about what the small one's does: the ratio is printed beside the times.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "x/storage/keeper/assurance/challenges/challenge_gen.h"
#include "x/storage/keeper/assurance/probes/probe_gen.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/core/ports/fakes/keeper_harness.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/registry/miners/miner_registry.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/types/params/params_defaults.h"
#include "x/storage/types/records/state_receipt.h"

namespace {

using namespace zelk;
using namespace zelk::storage;
using Clock = std::chrono::steady_clock;

// Every miner stores one intent whose first `per_miner` slots it holds, all of one shard.
struct Roster {
  Roster(uint32_t miners, uint32_t per_miner) : real(h.keeper) {
    const keeper::Keeper& k = real.keeper();
    Params p = DefaultParams();
    p.RewardCapacityBytesPerOst = 0;
    p.EpochChallenges = 64;
    p.ChallengeRotationSlots = 8;
    p.RetrievalProbesPerEpoch = 1000;
    p.RetrievalProbesPerMinerEpoch = 2;
    ok &= SetParams(k, h.ctx, p).has_value();
    Hash shard{};
    shard.fill(0x5A);
    chain::KVStore& st = h.root.Store(h.store_key);
    for (uint32_t id = 1; id <= miners && ok; ++id) {
      Miner m;
      m.SchemaVersion = 2;
      m.MinerID = id;
      for (int i = 0; i < 4; ++i) m.Address[16 + i] = static_cast<uint8_t>(id >> (24 - 8 * i));
      m.Address[0] = 0x50;
      m.Status = kMinerStatusActive;
      m.CapacityBytes = uint64_t{1} << 40;
      m.StoredBytes = 10'000ull * per_miner;
      m.ActiveReceipts = per_miner;
      m.ActiveNextSeq = per_miner + 1;
      m.Stake = core::BigInt(0);
      ok &= keeper::SetMiner(k, h.ctx, m).has_value();
      Hash intent_id{};
      intent_id.fill(0x77);
      for (int i = 0; i < 4; ++i) intent_id[i] = static_cast<uint8_t>(id >> (24 - 8 * i));
      Intent in;
      in.SchemaVersion = 2;
      in.Owner.fill(0x0C);
      in.SegmentCount = static_cast<uint16_t>((per_miner + 5) / 6);
      in.LeafSize = 4096;
      in.Status = 5;
      in.StorageStatus = 3;
      ok &= keeper::SetIntent(k, h.ctx, intent_id, in).has_value();
      Receipt rc;
      rc.MinerID = id;
      rc.ShardHash = shard;
      const core::Bytes receipt = EncodeReceipt(rc);
      for (uint32_t seq = 1; seq <= per_miner; ++seq) {
        const uint16_t slot = static_cast<uint16_t>(seq - 1);
        ok &= st.Set(keeper::ForwardActiveKey(id, seq),
                     keeper::KeyBytes({}).Id(intent_id).U16(slot).Bytes())
                  .has_value();
        ok &= st.Set(keeper::KeyBytes({0x81}).Id(intent_id).U16(slot).Bytes(), receipt)
                  .has_value();
      }
      ok &= st.Set(keeper::ShardRefKey(id, intent_id, shard),
                   EncodeShardRef(ShardRef{1, static_cast<uint16_t>(per_miner), 10'000}))
                .has_value();
    }
    epoch.SchemaVersion = 2;
    epoch.EpochID = "epoch_1";
    epoch.Index = 1;
    epoch.StartedAtUnix = h.ctx.BlockTime() - 60;
  }

  // One block of each generator from a fresh epoch, on a branch that is dropped. Over the
  // large roster a weighted draw may need more than one block to reach its miner.
  bool ChallengeBlock() {
    auto branch = real.keeper().cacheContext(h.ctx);
    auto r = keeper::AdvanceChallengeGen(real.keeper(), branch->Ctx(), epoch, 500);
    return r.has_value() && r->Examined > 0;
  }
  bool ProbeBlock() {
    auto branch = real.keeper().cacheContext(h.ctx);
    auto r = keeper::AdvanceRetrievalProbeGen(real.keeper(), branch->Ctx(), 1, 99, 0);
    return r.has_value() && r->Examined == keeper::kDefaultProbeStepsPerBlock;
  }

  keeper::fakes::KeeperHarness h;
  keeper::MinerRegistry real;
  EpochState epoch;
  bool ok = true;
};

template <bool (Roster::*Block)()>
void BM_BlockOverRosterSizes(benchmark::State& state) {
  static Roster* small = new Roster(100, 100);        // 10,000 active receipts
  static Roster* large = new Roster(10'000, 100);     // 1,000,000 active receipts
  if (!small->ok || !large->ok) {
    state.SkipWithError("setting up the rosters failed");
    return;
  }
  Clock::duration small_time{}, large_time{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    const bool a = (small->*Block)();
    auto t1 = Clock::now();
    const bool b = (large->*Block)();
    auto t2 = Clock::now();
    if (!a || !b) {
      state.SkipWithError("a block did no work");
      return;
    }
    small_time += t1 - t0;
    large_time += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  const double small_us = std::chrono::duration<double, std::micro>(small_time).count() / n;
  const double large_us = std::chrono::duration<double, std::micro>(large_time).count() / n;
  state.counters["us_100_miners_10k_receipts"] = benchmark::Counter(small_us);
  state.counters["us_10k_miners_1M_receipts"] = benchmark::Counter(large_us);
  state.counters["large_over_small"] = benchmark::Counter(large_us / small_us);
}

}  // namespace

BENCHMARK(BM_BlockOverRosterSizes<&Roster::ChallengeBlock>)
    ->Name("ChallengeGenerationBlock")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_BlockOverRosterSizes<&Roster::ProbeBlock>)
    ->Name("ProbeGenerationBlock")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_MAIN();
