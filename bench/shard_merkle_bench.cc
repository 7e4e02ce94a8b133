// Shard hash (Merkle root over 4096-byte leaves) against plain SHA-256 over the same bytes.
// Compare the two bytes_per_second figures of one size: the shard hash should reach at least
// 0.9 of the raw rate.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/pseudo_random_bytes.h"
#include "x/storage/types/rules/shard_hash.h"

namespace {

const std::vector<uint8_t>& Shard(size_t size) {
  static std::vector<uint8_t> data;
  if (data.size() != size) data = zelk::bench::PseudoRandomBytes(size);
  return data;
}

void BM_RawSha256(benchmark::State& state) {
  const auto& shard = Shard(static_cast<size_t>(state.range(0)));
  uint8_t out[32];
  for (auto _ : state) {
    SHA256(shard.data(), shard.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ShardHash(benchmark::State& state) {
  const auto& shard = Shard(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto root = zelk::storage::ShardHash(shard);
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Both in each iteration, alternating, so that machine load hits them alike; reports the
// shard hash throughput over the raw throughput as "ratio".
void BM_ShardHashOverRaw(benchmark::State& state) {
  const auto& shard = Shard(static_cast<size_t>(state.range(0)));
  using Clock = std::chrono::steady_clock;
  Clock::duration raw{}, tree{};
  uint8_t out[32];
  for (auto _ : state) {
    auto t0 = Clock::now();
    SHA256(shard.data(), shard.size(), out);
    benchmark::DoNotOptimize(out);
    auto t1 = Clock::now();
    auto root = zelk::storage::ShardHash(shard);
    benchmark::DoNotOptimize(root);
    auto t2 = Clock::now();
    raw += t1 - t0;
    tree += t2 - t1;
  }
  double bytes = static_cast<double>(state.iterations()) * static_cast<double>(state.range(0));
  double raw_s = std::chrono::duration<double>(raw).count();
  double tree_s = std::chrono::duration<double>(tree).count();
  state.counters["raw_Bps"] = benchmark::Counter(bytes / raw_s);
  state.counters["shard_Bps"] = benchmark::Counter(bytes / tree_s);
  state.counters["ratio"] = benchmark::Counter(raw_s / tree_s);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 2);
}

BENCHMARK(BM_RawSha256)->Arg(4 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShardHash)->Arg(4 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShardHashOverRaw)->Arg(4 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
