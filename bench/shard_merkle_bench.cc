// Shard hash (Merkle root over 4096-byte leaves) against plain single-stream SHA-256 over the
// same bytes, in one run. The shard hash hashes its leaves in groups side by side
// (core::Sha256ManyInto: pairs on the SHA extensions, else 16 or 8 vector lanes) and, for shards of more than one 1 MiB run of leaves, on the shared compute
// threads. Targets: on one thread at least 1.0 of the single stream ("ratio" of
// BM_ShardHashOverRaw/1), on every processor at least 6 times it on 8 processors for a 64 MiB
// shard (BM_ShardHashOverRaw/0, which also prints the processors it had).
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/pseudo_random_bytes.h"
#include "platform/core/parallel_for.h"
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

// Args: shard size, threads (0: every processor).
void BM_ShardHash(benchmark::State& state) {
  const auto& shard = Shard(static_cast<size_t>(state.range(0)));
  const size_t threads = state.range(1) == 0 ? zelk::core::ComputeThreads()
                                             : static_cast<size_t>(state.range(1));
  zelk::core::ScopedComputeLimit limit(threads);
  for (auto _ : state) {
    auto root = zelk::storage::ShardHash(shard);
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Both in each iteration, alternating, so that machine load hits them alike; reports the shard
// hash throughput over the raw single-stream throughput as "ratio". Arg: threads for the shard
// hash (0: every processor), on a 64 MiB shard.
void BM_ShardHashOverRaw(benchmark::State& state) {
  const auto& shard = Shard(64 << 20);
  const size_t threads = state.range(0) == 0 ? zelk::core::ComputeThreads()
                                             : static_cast<size_t>(state.range(0));
  zelk::core::ScopedComputeLimit limit(threads);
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
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(shard.size());
  const double raw_s = std::chrono::duration<double>(raw).count();
  const double tree_s = std::chrono::duration<double>(tree).count();
  state.counters["threads"] = static_cast<double>(threads);
  state.counters["raw_Bps"] = benchmark::Counter(bytes / raw_s);
  state.counters["shard_Bps"] = benchmark::Counter(bytes / tree_s);
  state.counters["ratio"] = benchmark::Counter(raw_s / tree_s);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(shard.size()) * 2);
}

BENCHMARK(BM_RawSha256)->Arg(4 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShardHash)
    ->Args({4 << 20, 1})
    ->Args({64 << 20, 1})
    ->Args({64 << 20, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShardHashOverRaw)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
