// One stream's throughput on loopback over QUIC (ngtcp2 with GnuTLS, QUIC streams), ours to
// ours, against our TCP with Noise and yamux in the same run; compare the bytes_per_second
// figures, or read BM_QuicOverTcpNoiseYamux's ratio (measured side by side in each iteration).
#include <benchmark/benchmark.h>

#include <chrono>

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

// The two transports over the same bytes, alternating in each iteration so that machine load
// hits both alike. "ratio": QUIC's throughput over TCP with Noise and yamux's (the target's
// figure).
void BM_QuicOverTcpNoiseYamux(benchmark::State& state) {
  static bench::SinkPair quic("/ip4/127.0.0.1/udp/0/quic-v1");
  static bench::SinkPair tcp("/ip4/127.0.0.1/tcp/0");
  const size_t total = static_cast<size_t>(state.range(0));
  using Clock = std::chrono::steady_clock;
  double quic_s = 0, tcp_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (auto error = bench::SendOnce(quic, total)) {
      state.SkipWithError(error->c_str());
      return;
    }
    const auto t1 = Clock::now();
    if (auto error = bench::SendOnce(tcp, total)) {
      state.SkipWithError(error->c_str());
      return;
    }
    const auto t2 = Clock::now();
    quic_s += std::chrono::duration<double>(t1 - t0).count();
    tcp_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(total);
  state.counters["quic_GBps"] = benchmark::Counter(bytes / quic_s / 1e9);
  state.counters["tcp_GBps"] = benchmark::Counter(bytes / tcp_s / 1e9);
  state.counters["ratio"] = benchmark::Counter(tcp_s / quic_s);
}
BENCHMARK(BM_QuicOverTcpNoiseYamux)->Arg(256 << 20)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
