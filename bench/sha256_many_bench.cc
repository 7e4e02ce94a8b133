// SHA-256 of many equal-length inputs side by side (core::Sha256ManyInto) against OpenSSL one
// input at a time, on inputs in cache: 64 leaves of 4096 bytes (a 256 KiB piece of a shard, as
// a proof's scan holds one) and 64 Merkle parent texts of 128 bytes. BM_Way/<way>/<size> runs
// one way (a way this processor lacks is skipped, said so); BM_ChosenOverOneByOne alternates
// the way chosen here with OpenSSL one by one in each iteration, so load hits both alike, and
// reports the chosen way's throughput over OpenSSL's as "ratio". BM_OneLargeInput/<way>: one
// input of 1 MiB, as a proof's piece of one large leaf is (a group that small goes one by one).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/pseudo_random_bytes.h"
#include "platform/core/sha256_many.h"

namespace {

using zelk::core::Sha256Digest;
using zelk::core::internal::Sha256Way;

constexpr size_t kInputs = 64;

struct Inputs {
  std::vector<uint8_t> bytes;
  std::vector<const uint8_t*> at;
  std::vector<Sha256Digest> out;
  explicit Inputs(size_t size)
      : bytes(zelk::bench::PseudoRandomBytes(kInputs * size)), at(kInputs), out(kInputs) {
    for (size_t i = 0; i < kInputs; ++i) at[i] = bytes.data() + i * size;
  }
};

// Args: the way (its enumerator's value), the input size.
void BM_Way(benchmark::State& state) {
  const auto way = static_cast<Sha256Way>(state.range(0));
  const auto size = static_cast<size_t>(state.range(1));
  state.SetLabel(std::string(zelk::core::internal::Sha256WayName(way)));
  if (!zelk::core::internal::Sha256WaySupported(way)) {
    state.SkipWithError("not on this processor");
    return;
  }
  Inputs in(size);
  for (auto _ : state) {
    zelk::core::internal::Sha256ManyIntoBy(way, in.at, size, in.out);
    benchmark::DoNotOptimize(in.out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInputs * size));
}

// Arg: the way.
void BM_OneLargeInput(benchmark::State& state) {
  const auto way = static_cast<Sha256Way>(state.range(0));
  state.SetLabel(std::string(zelk::core::internal::Sha256WayName(way)));
  if (!zelk::core::internal::Sha256WaySupported(way)) {
    state.SkipWithError("not on this processor");
    return;
  }
  const std::vector<uint8_t> bytes = zelk::bench::PseudoRandomBytes(size_t{1} << 20);
  const uint8_t* at[1] = {bytes.data()};
  Sha256Digest out[1];
  for (auto _ : state) {
    zelk::core::internal::Sha256ManyIntoBy(way, at, bytes.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Arg: the input size.
void BM_ChosenOverOneByOne(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto size = static_cast<size_t>(state.range(0));
  const Sha256Way chosen = zelk::core::internal::Sha256ChosenWay();
  state.SetLabel(std::string(zelk::core::internal::Sha256WayName(chosen)));
  Inputs in(size);
  Clock::duration lanes{}, one{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    zelk::core::internal::Sha256ManyIntoBy(chosen, in.at, size, in.out);
    benchmark::DoNotOptimize(in.out.data());
    const auto t1 = Clock::now();
    zelk::core::internal::Sha256ManyIntoBy(Sha256Way::kOneByOne, in.at, size, in.out);
    benchmark::DoNotOptimize(in.out.data());
    one += Clock::now() - t1;
    lanes += t1 - t0;
  }
  state.counters["ratio"] = std::chrono::duration<double>(one).count() /
                            std::chrono::duration<double>(lanes).count();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kInputs * size * 2));
}

void WayArgs(benchmark::internal::Benchmark* b) {
  for (Sha256Way way : {Sha256Way::kOneByOne, Sha256Way::kShaPairs, Sha256Way::kAvx2Lanes,
                        Sha256Way::kAvx512Lanes}) {
    for (int64_t size : {4096, 128}) b->Args({static_cast<int64_t>(way), size});
  }
}

}  // namespace

BENCHMARK(BM_Way)->Apply(WayArgs);
BENCHMARK(BM_OneLargeInput)->DenseRange(0, 3);
BENCHMARK(BM_ChosenOverOneByOne)->Arg(4096)->Arg(128);
BENCHMARK_MAIN();
