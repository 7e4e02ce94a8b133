// 4 + 2 Reed-Solomon over one segment against ISA-L's bare kernel computing the same two parity
// shards from already split data with tables built once (the limit), in one run:
// - the segment encoder without a copy (EncodeSegmentShards: parity over views of the segment),
//   and the one that hands back owned shards (EncodeSegmentInto: every byte copied once);
// - the parity of split shards (Code::Encode);
// - the rebuild of two lost data shards into the buffers they had (as a caller rebuilding
//   segment after segment keeps them), and into empty entries (which also grows, and so writes,
//   every rebuilt byte once), with the growth of those entries alone, whose "bound" is the best
//   ratio that growth leaves the rebuild into empty entries.
// The *OverBare benchmarks run both in each iteration, alternating, so machine load hits them
// alike, and print "ratio" (their throughput over the bare kernel's). Target: at least 0.9 for
// the view encoder and the kept-buffer rebuild.
#include <benchmark/benchmark.h>
#include <isa-l/erasure_code.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "bench/pseudo_random_bytes.h"
#include "erasure/code.h"
#include "erasure/segment.h"

namespace {

using zelk::erasure::Code;

std::vector<uint8_t> Segment(size_t size) { return zelk::bench::PseudoRandomBytes(size); }

// ISA-L's kernel over four split shards of a segment of `size` bytes, tables built once.
class BareKernel {
 public:
  explicit BareKernel(size_t size) : length_(size / 4), shards_(6, Segment(size / 4)) {
    const Code code = *Code::New(4, 2);
    std::vector<uint8_t> parity(code.Generator().cells.begin() + 16,
                                code.Generator().cells.end());
    ec_init_tables(4, 2, parity.data(), tables_);
  }
  void Run() {
    uint8_t* in[4] = {shards_[0].data(), shards_[1].data(), shards_[2].data(), shards_[3].data()};
    uint8_t* out[2] = {shards_[4].data(), shards_[5].data()};
    ec_encode_data(static_cast<int>(length_), 4, 2, tables_, in, out);
    benchmark::DoNotOptimize(out[0][0]);
  }

 private:
  size_t length_;
  std::vector<std::vector<uint8_t>> shards_;
  uint8_t tables_[32 * 4 * 2];
};

void BM_BareIsalParity(benchmark::State& state) {
  BareKernel bare(static_cast<size_t>(state.range(0)));
  for (auto _ : state) bare.Run();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Alternates `ours` with the bare kernel on a segment of `size` bytes and reports the ratio.
void OverBare(benchmark::State& state, size_t size, const std::function<void()>& ours) {
  BareKernel bare(size);
  using Clock = std::chrono::steady_clock;
  Clock::duration bare_time{}, our_time{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    bare.Run();
    auto t1 = Clock::now();
    ours();
    auto t2 = Clock::now();
    bare_time += t1 - t0;
    our_time += t2 - t1;
  }
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(size);
  const double bare_s = std::chrono::duration<double>(bare_time).count();
  const double our_s = std::chrono::duration<double>(our_time).count();
  state.counters["bare_Bps"] = benchmark::Counter(bytes / bare_s);
  state.counters["ours_Bps"] = benchmark::Counter(bytes / our_s);
  state.counters["ratio"] = benchmark::Counter(bare_s / our_s);
}

// Fresh pages cost a fault each (dearly on a virtual machine); an upload pays that once for its
// buffers, not per segment, so every benchmark encodes once before its timing.
void BM_EncodeSegmentViewsOverBare(benchmark::State& state) {
  const std::vector<uint8_t> segment = Segment(static_cast<size_t>(state.range(0)));
  const Code code = *Code::New(4, 2);
  zelk::erasure::SegmentShards shards;
  (void)zelk::erasure::EncodeSegmentShards(code, segment, shards);
  OverBare(state, segment.size(), [&] {
    auto status = zelk::erasure::EncodeSegmentShards(code, segment, shards);
    benchmark::DoNotOptimize(status);
  });
}

void BM_EncodeSegmentCopiesOverBare(benchmark::State& state) {
  const std::vector<uint8_t> segment = Segment(static_cast<size_t>(state.range(0)));
  const Code code = *Code::New(4, 2);
  std::vector<zelk::core::Bytes> shards;
  (void)zelk::erasure::EncodeSegmentInto(code, segment, shards);
  OverBare(state, segment.size(), [&] {
    auto status = zelk::erasure::EncodeSegmentInto(code, segment, shards);
    benchmark::DoNotOptimize(status);
  });
}

void BM_EncodeShardsOverBare(benchmark::State& state) {
  const Code code = *Code::New(4, 2);
  std::vector<zelk::core::Bytes> shards =
      *zelk::erasure::EncodeSegment(code, Segment(static_cast<size_t>(state.range(0))));
  OverBare(state, static_cast<size_t>(state.range(0)), [&] {
    auto status = code.Encode(shards);
    benchmark::DoNotOptimize(status);
  });
}

void BM_RebuildIntoKeptBuffersOverBare(benchmark::State& state) {
  const Code code = *Code::New(4, 2);
  std::vector<zelk::core::Bytes> shards =
      *zelk::erasure::EncodeSegment(code, Segment(static_cast<size_t>(state.range(0))));
  const bool lost[6] = {true, false, true, false, false, false};
  OverBare(state, static_cast<size_t>(state.range(0)), [&] {
    auto status = code.ReconstructInto(shards, lost);
    benchmark::DoNotOptimize(status);
  });
}

void BM_RebuildIntoEmptyEntriesOverBare(benchmark::State& state) {
  const Code code = *Code::New(4, 2);
  std::vector<zelk::core::Bytes> shards =
      *zelk::erasure::EncodeSegment(code, Segment(static_cast<size_t>(state.range(0))));
  OverBare(state, static_cast<size_t>(state.range(0)), [&] {
    shards[0].clear();
    shards[2].clear();
    auto status = code.Reconstruct(shards);
    benchmark::DoNotOptimize(status);
  });
}

// What growing the two empty entries alone costs beside the bare kernel (a byte vector grows only
// by writing its new bytes, zeros): "bound", the bare kernel's time over its time plus the
// growth's, is the best ratio a rebuild into empty entries can reach.
void BM_GrowEmptyEntriesOverBare(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0)) / 4;
  zelk::core::Bytes grown[2] = {zelk::core::Bytes(length), zelk::core::Bytes(length)};
  OverBare(state, static_cast<size_t>(state.range(0)), [&] {
    for (zelk::core::Bytes& entry : grown) {
      entry.clear();
      entry.resize(length);
      benchmark::DoNotOptimize(entry.data());
    }
  });
  const double ratio = state.counters["ratio"].value;
  state.counters["bound"] = benchmark::Counter(ratio / (1.0 + ratio));
}

BENCHMARK(BM_BareIsalParity)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_EncodeSegmentViewsOverBare)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_EncodeSegmentCopiesOverBare)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_EncodeShardsOverBare)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_RebuildIntoKeptBuffersOverBare)->Arg(1 << 20)->Arg(64 << 20);
BENCHMARK(BM_RebuildIntoEmptyEntriesOverBare)->Arg(1 << 20)->Arg(64 << 20);
// Only where the rebuild grows its entries whole too: longer ones it grows by pieces in the
// first-level cache, dearer to reproduce apart than the growth costs it.
BENCHMARK(BM_GrowEmptyEntriesOverBare)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
