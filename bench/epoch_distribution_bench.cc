// The epoch distribution over 10,000 miners, block by block: each block does at most 500
// units of work (miners weighed, rows paid, miners judged), so a block over the large network
// should cost about what the one block of a 500-miner network's weight pass does. Printed: the
// number of blocks the whole distribution takes, the mean and the longest block, and the
// longest block's ratio to the 500-miner block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/core/ports/fakes/keeper_harness.h"
#include "x/storage/keeper/money/economics/epoch_budget.h"
#include "x/storage/keeper/money/economics/vesting_liability.h"
#include "x/storage/keeper/money/emission/epoch_distribution.h"
#include "x/storage/keeper/registry/miners/miner_aggregates.h"
#include "x/storage/types/params/params_defaults.h"
#include "x/storage/types/records/state_miner.h"
#include "x/storage/types/records/state_mining.h"

namespace {

using namespace zelk;
using namespace zelk::storage;
using Clock = std::chrono::steady_clock;

// Builds its state by writing records straight to the store, then lets Distribute run over it
// repeatedly. Failures gather in ok instead of being thrown, so a caller checks ok after
// construction and again after each run.
struct Network {
  explicit Network(uint32_t miners) {
    const keeper::Keeper& k = h.keeper;
    Params p = DefaultParams();
    p.RewardCapacityBytesPerOst = 0;
    chain::KVStore& st = h.root.Store(h.store_key);
    ok &= st.Set(keeper::ParamsKey(), *p.Marshal()).has_value();
    uint64_t stored = 0;
    for (uint32_t id = 1; id <= miners && ok; ++id) {
      Miner m;
      m.SchemaVersion = 2;
      m.MinerID = id;
      m.Address[0] = 0x50;
      // The id goes big-endian into bytes 16 to 19, giving each miner its own address: id 10,000
      // is 0x2710, so those bytes are 00 00 27 10.
      for (int i = 0; i < 4; ++i) m.Address[16 + i] = static_cast<uint8_t>(id >> (24 - 8 * i));
      m.Status = kMinerStatusActive;
      m.Endpoint = "https://miner.example.org";
      m.CapacityBytes = uint64_t{1} << 40;
      m.StoredBytes = 1'000'000 + id;
      m.ProofSuccess = 100;
      m.ProofFailure = id % 7;
      m.ChallengesAssigned = 100;
      auto encoded = EncodeMiner(m);
      // The && keeps a failed encoding from being dereferenced; ok then turns false and ends the
      // loop.
      ok &= encoded.has_value() && st.Set(keeper::MinerKey(id), *encoded).has_value();
      stored += m.StoredBytes;
    }
    // The total must equal the sum over the miner records just written: for 500 miners, 500 *
    // 1,000,000 + 125,250 = 500,125,250.
    ok &= keeper::setAggregate(k, h.ctx, keeper::NetworkStoredBytesKey(), stored).has_value();
    ok &= st.Set(keeper::VestingLiabilityKey(), *EncodeVestingLiability(core::BigInt(0)))
              .has_value();
    ok &= st.Set(keeper::VestingMarkerKey(), core::Bytes{0x01}).has_value();
    // The epoch name has to match the one Distribute passes to runEpochDistribution. The budget is
    // 10^21, too large for a uint64_t, hence the string.
    ok &= keeper::SetEpochMiningBudget(k, h.ctx, "epoch_1",
                                       core::BigInt("1000000000000000000000"), core::BigInt(0))
              .has_value();
  }

  struct Run {
    int blocks = 0;
    double total_us = 0;
    double longest_us = 0;
    double first_us = 0;
    double longest_by_pass_us[4] = {0, 0, 0, 0};  // by the pass the block began in (0: none)
  };
  // The whole distribution, one step per block, on a branch that is dropped afterwards.
  Run Distribute() {
    Run run;
    auto epoch = h.keeper.cacheContext(h.ctx);
    for (;;) {
      // Read before the step, which may move the pass on, and before t0, so the lookup is not
      // timed. The first block finds nothing in flight and is filed under 0.
      auto before = keeper::EpochDistributionInFlight(h.keeper, epoch->Ctx());
      const int pass = before && before->found ? before->value.Pass : 0;
      const auto t0 = Clock::now();
      auto step = keeper::runEpochDistribution(h.keeper, epoch->Ctx(), "epoch_1");
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      if (!step) {
        // ok stays false from here on. The figures returned are partial and blocks may be 0, so
        // the caller must test ok before dividing by it.
        ok = false;
        return run;
      }
      if (run.blocks == 0) run.first_us = us;
      ++run.blocks;
      run.total_us += us;
      run.longest_us = std::max(run.longest_us, us);
      run.longest_by_pass_us[pass] = std::max(run.longest_by_pass_us[pass], us);
      // The finishing step is already counted, so a successful run has at least one block.
      if (step->done) return run;
    }
  }

  keeper::fakes::KeeperHarness h;
  bool ok = true;
};

void BM_EpochDistribution10000Miners(benchmark::State& state) {
  // Built on the first call and kept until exit, so setup stays outside the timed loop and
  // repetitions reuse it.
  static Network* reference = new Network(500);
  static Network* large = new Network(10'000);
  if (!reference->ok || !large->ok) {
    state.SkipWithError("setting up the networks failed");
    return;
  }
  // ref_us and mean_us are sums, divided by the iteration count at the end; longest_us and by_pass
  // are maxima and are not.
  double ref_us = 0, mean_us = 0, longest_us = 0;
  double by_pass[4] = {0, 0, 0, 0};
  int blocks = 0;
  for (auto _ : state) {
    const Network::Run small = reference->Distribute();
    const Network::Run big = large->Distribute();
    if (!reference->ok || !large->ok) {
      state.SkipWithError("a distribution step failed");
      return;
    }
    ref_us += small.first_us;
    mean_us += big.total_us / big.blocks;
    longest_us = std::max(longest_us, big.longest_us);
    for (int i = 0; i < 4; ++i) by_pass[i] = std::max(by_pass[i], big.longest_by_pass_us[i]);
    blocks = big.blocks;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["blocks_10k_miners"] = benchmark::Counter(blocks);
  state.counters["mean_block_us"] = benchmark::Counter(mean_us / n);
  state.counters["longest_block_us"] = benchmark::Counter(longest_us);
  state.counters["ref_500_miner_block_us"] = benchmark::Counter(ref_us / n);
  // Slot 0 holds blocks that began with no distribution in flight, so it is joined with pass 1.
  state.counters["longest_weigh_block_us"] = benchmark::Counter(std::max(by_pass[0], by_pass[1]));
  state.counters["longest_pay_block_us"] = benchmark::Counter(by_pass[2]);
  state.counters["longest_judge_block_us"] = benchmark::Counter(by_pass[3]);
  // A maximum over a mean: with a longest block of 600 us and ref_us of 1,500 over 3 iterations,
  // 600 / 500 gives 1.2.
  state.counters["longest_over_ref"] = benchmark::Counter(longest_us / (ref_us / n));
}

}  // namespace

// The time reported per iteration, in milliseconds, spans both networks' whole distributions; the
// per-block costs are in the counters, in microseconds.
BENCHMARK(BM_EpochDistribution10000Miners)
    ->Name("EpochDistributionBlock")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_MAIN();
