// One stream's throughput on loopback over QUIC (ngtcp2 with GnuTLS, QUIC streams), ours to
// ours, against our TCP with Noise and yamux in the same run; compare the bytes_per_second
// figures.
#include <benchmark/benchmark.h>

#include "bench/sink_pair.h"

namespace {

using namespace zelk;

void BM_OursQuic(benchmark::State& state) {
  static bench::SinkPair pair("/ip4/127.0.0.1/udp/0/quic-v1");
  bench::SendThroughSink(state, pair);
}
BENCHMARK(BM_OursQuic)->Arg(256 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OursTcpNoiseYamux(benchmark::State& state) {
  static bench::SinkPair pair("/ip4/127.0.0.1/tcp/0");
  bench::SendThroughSink(state, pair);
}
BENCHMARK(BM_OursTcpNoiseYamux)->Arg(256 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
