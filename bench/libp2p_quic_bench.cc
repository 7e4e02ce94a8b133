// One stream's throughput on loopback over QUIC (ngtcp2 with GnuTLS, QUIC streams), ours to
// ours, against our TCP with Noise and yamux in the same run; compare the bytes_per_second
// figures, or read BM_QuicOverTcpNoiseYamux's ratio (measured side by side in each iteration).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "bench/sink_pair.h"
#include "bench/thread_cpu.h"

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

// What one transport's streams took in processor time, summed over the iterations.
struct Spent {
  double wall_s = 0, busiest_ns = 0, process_ns = 0;

  // Sends one stream through `pair`, adding its wall time, the processor time of the busiest
  // thread and that of the whole process (both ends); the error's text on a failure.
  std::optional<std::string> Send(bench::SinkPair& pair, size_t total) {
    using Clock = std::chrono::steady_clock;
    const auto threads = bench::ThreadCpuNs();
    const double p0 = bench::CpuNs(CLOCK_PROCESS_CPUTIME_ID);
    const auto t0 = Clock::now();
    if (auto error = bench::SendOnce(pair, total)) return error;
    wall_s += std::chrono::duration<double>(Clock::now() - t0).count();
    process_ns += bench::CpuNs(CLOCK_PROCESS_CPUTIME_ID) - p0;
    busiest_ns += bench::BusiestThreadNs(threads, bench::ThreadCpuNs());
    return std::nullopt;
  }
};

// The two transports over the same bytes, alternating in each iteration so that machine load
// hits both alike. "ratio": QUIC's throughput over TCP with Noise and yamux's (the target's
// figure). Where each transport's time goes: "*_busiest", the processor time of its busiest
// thread over the wall time (1 would be one core saturated; a QUIC connection seals on one
// thread at a time and opens on its endpoint's thread, TCP with Noise and yamux seals and
// opens on threads of their own); "*_cores", the whole process's processor time over the wall
// time (the cores both ends kept busy). On a loaded machine both fall below what the
// transport would use alone.
void BM_QuicOverTcpNoiseYamux(benchmark::State& state) {
  static bench::SinkPair quic_pair("/ip4/127.0.0.1/udp/0/quic-v1");
  static bench::SinkPair tcp_pair("/ip4/127.0.0.1/tcp/0");
  const size_t total = static_cast<size_t>(state.range(0));
  Spent quic, tcp;
  for (auto _ : state) {
    auto error = quic.Send(quic_pair, total);
    if (!error) error = tcp.Send(tcp_pair, total);
    if (error) {
      state.SkipWithError(error->c_str());
      return;
    }
  }
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(total);
  state.counters["quic_GBps"] = benchmark::Counter(bytes / quic.wall_s / 1e9);
  state.counters["tcp_GBps"] = benchmark::Counter(bytes / tcp.wall_s / 1e9);
  state.counters["ratio"] = benchmark::Counter(tcp.wall_s / quic.wall_s);
  state.counters["quic_busiest"] = benchmark::Counter(quic.busiest_ns / 1e9 / quic.wall_s);
  state.counters["tcp_busiest"] = benchmark::Counter(tcp.busiest_ns / 1e9 / tcp.wall_s);
  state.counters["quic_cores"] = benchmark::Counter(quic.process_ns / 1e9 / quic.wall_s);
  state.counters["tcp_cores"] = benchmark::Counter(tcp.process_ns / 1e9 / tcp.wall_s);
}
BENCHMARK(BM_QuicOverTcpNoiseYamux)->Arg(256 << 20)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
