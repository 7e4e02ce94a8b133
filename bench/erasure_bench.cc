// 4 + 2 Reed-Solomon over one segment: our parity of split shards (Code::Encode), our encoder of
// a whole segment (split plus parity) and our rebuild of two lost data shards, against ISA-L's
// bare kernel computing the same two parity shards from already split data with tables built
// once (the limit). Compare the bytes_per_second figures of one size: Encode and the rebuild
// should stay within 0.9 of the bare kernel; the segment encoder also copies every byte once,
// and a rebuild into empty entries also grows (and so writes) every rebuilt byte once.
#include <benchmark/benchmark.h>
#include <isa-l/erasure_code.h>

#include <cstdint>
#include <vector>

#include "bench/pseudo_random_bytes.h"
#include "erasure/code.h"
#include "erasure/segment.h"

namespace {

using zelk::erasure::Code;

std::vector<uint8_t> Segment(size_t size) { return zelk::bench::PseudoRandomBytes(size); }

void BM_BareIsalParity(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const Code code = *Code::New(4, 2);
  const size_t length = size / 4;
  std::vector<std::vector<uint8_t>> shards(6, Segment(length));
  std::vector<uint8_t> tables(32 * 4 * 2);
  std::vector<uint8_t> parity(code.Generator().cells.begin() + 16, code.Generator().cells.end());
  ec_init_tables(4, 2, parity.data(), tables.data());
  uint8_t* in[4] = {shards[0].data(), shards[1].data(), shards[2].data(), shards[3].data()};
  uint8_t* out[2] = {shards[4].data(), shards[5].data()};
  for (auto _ : state) {
    ec_encode_data(static_cast<int>(length), 4, 2, tables.data(), in, out);
    benchmark::DoNotOptimize(out[0][0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_EncodeSegment(benchmark::State& state) {
  const std::vector<uint8_t> segment = Segment(static_cast<size_t>(state.range(0)));
  const Code code = *Code::New(4, 2);
  std::vector<zelk::core::Bytes> shards;  // reused, as an upload encoding segment after segment
  // Fresh pages cost a fault each (dearly on a virtual machine); an upload pays that once for
  // its buffers, not per segment, so the first encode stays out of the timing.
  (void)zelk::erasure::EncodeSegmentInto(code, segment, shards);
  for (auto _ : state) {
    auto status = zelk::erasure::EncodeSegmentInto(code, segment, shards);
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The parity of already split shards through Code::Encode: the bare kernel's own work, with the
// code's checks and buffer handling around it.
void BM_EncodeShards(benchmark::State& state) {
  const Code code = *Code::New(4, 2);
  std::vector<zelk::core::Bytes> shards =
      *zelk::erasure::EncodeSegment(code, Segment(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    auto status = code.Encode(shards);
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_RebuildTwoDataShards(benchmark::State& state) {
  const Code code = *Code::New(4, 2);
  const std::vector<zelk::core::Bytes> whole =
      *zelk::erasure::EncodeSegment(code, Segment(static_cast<size_t>(state.range(0))));
  std::vector<zelk::core::Bytes> shards = whole;
  for (auto _ : state) {
    shards[0].clear();
    shards[2].clear();
    auto status = code.Reconstruct(shards);
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The same rebuild into the buffers the lost shards had, as a caller rebuilding segment after
// segment keeps them: the kernel's work alone.
void BM_RebuildIntoKeptBuffers(benchmark::State& state) {
  const Code code = *Code::New(4, 2);
  std::vector<zelk::core::Bytes> shards =
      *zelk::erasure::EncodeSegment(code, Segment(static_cast<size_t>(state.range(0))));
  const bool lost[6] = {true, false, true, false, false, false};
  for (auto _ : state) {
    auto status = code.ReconstructInto(shards, lost);
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_BareIsalParity)->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20);
BENCHMARK(BM_EncodeShards)->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20);
BENCHMARK(BM_EncodeSegment)->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20);
BENCHMARK(BM_RebuildTwoDataShards)->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20);
BENCHMARK(BM_RebuildIntoKeptBuffers)->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20);

}  // namespace

BENCHMARK_MAIN();
