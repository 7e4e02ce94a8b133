// One stream's throughput over Noise and yamux on loopback, ours to ours, against the raw
// ChaCha20-Poly1305 rate of OpenSSL over the same bytes on one core, and js-libp2p to
// js-libp2p (testing/oracles/libp2p/bench.mjs, run once). Targets: at least 1 GB/s, at least
// 0.6 of the raw cipher rate, and well ahead of js-libp2p; compare the bytes_per_second
// figures, or read BM_StreamOverCipher's ratios (measured side by side in each iteration).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/round_spread.h"
#include "bench/sink_pair.h"
#include "bench/thread_cpu.h"
#include "platform/libp2p/noise/cipher_state.h"
#include "platform/libp2p/noise/noise_conn.h"

namespace {

using namespace zelk;
using namespace zelk::libp2p;
using bench::Added;
using bench::BusiestThreadNs;
using bench::CpuNs;
using bench::ThisThreadCpuNs;
using bench::ThreadCpuNs;
using bench::ThreadWaits;

// The bytes of `total` sealed in Noise-sized frames, as the raw benchmark does.
void SealAll(noise::CipherState& cipher, core::Bytes& frame, size_t total) {
  for (size_t done = 0; done < total; done += noise::kMaxPlaintext) {
    (void)cipher.EncryptInPlace(frame.data(), noise::kMaxPlaintext,
                                frame.data() + noise::kMaxPlaintext);
  }
  benchmark::DoNotOptimize(frame.data());
}

void BM_OursNoiseYamux(benchmark::State& state) {
  static bench::SinkPair pair("/ip4/127.0.0.1/tcp/0");
  bench::SendThroughSink(state, pair);
}
BENCHMARK(BM_OursNoiseYamux)->Arg(256 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cipher alone: the same bytes sealed in Noise-sized frames (65519 bytes of plaintext).
void BM_RawChaCha20Poly1305(benchmark::State& state) {
  noise::CipherState cipher;
  noise::CipherKey key;
  key.fill(3);
  cipher.InitializeKey(key);
  const size_t total = static_cast<size_t>(state.range(0));
  core::Bytes frame(noise::kMaxPlaintext + noise::kTagSize, 7);
  for (auto _ : state) SealAll(cipher, frame, total);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RawChaCha20Poly1305)->Arg(256 << 20)->Unit(benchmark::kMillisecond);

// The stream and the bare cipher over the same bytes, alternating in each iteration (a round)
// so that machine load hits both alike; each ratio is the median of the rounds' own, with the
// lowest and highest round beside it ("_low", "_high"), since on a shared machine one round
// that waited for processors says little about the stream. "ratio": the stream's throughput
// over the cipher's, both in wall-clock time (the target's figure). "cpu_ratio": the cipher's
// processor time over the processor time of the stream's busiest thread (sender, Noise reader
// or sink): what bounds the stream when each of its threads has a processor to itself, the
// figure that stays put on a loaded machine. "total_cpu_ratio": the cipher's processor time
// over the processor time of the whole process during the stream (both ends, so sealing and
// opening: at most 0.5): what bounds the stream on a machine with no processor to spare, where
// "ratio" tends to it. "stream_GBps" and "cipher_GBps" are over all rounds. "waits": the times
// the process's threads gave up their processor to wait during one stream (each costs a sleep
// and a wake).
void BM_StreamOverCipher(benchmark::State& state) {
  static bench::SinkPair pair("/ip4/127.0.0.1/tcp/0");
  const size_t total = static_cast<size_t>(state.range(0));
  noise::CipherState cipher;
  noise::CipherKey key;
  key.fill(3);
  cipher.InitializeKey(key);
  core::Bytes frame(noise::kMaxPlaintext + noise::kTagSize, 7);
  using Clock = std::chrono::steady_clock;
  double stream_s = 0, cipher_s = 0, waits = 0;
  std::vector<double> ratios, cpu_ratios, total_cpu_ratios;
  for (auto _ : state) {
    const auto waits_before = ThreadWaits();
    const uint64_t sink_before = pair.sink_waits;
    const auto before = ThreadCpuNs();
    const double p0 = CpuNs(CLOCK_PROCESS_CPUTIME_ID);
    auto t0 = Clock::now();
    if (auto error = bench::SendOnce(pair, total)) {
      state.SkipWithError(error->c_str());
      return;
    }
    auto t1 = Clock::now();
    const double total_ns = CpuNs(CLOCK_PROCESS_CPUTIME_ID) - p0;
    const double busiest_ns = BusiestThreadNs(before, ThreadCpuNs());
    // The sink's thread may have ended meanwhile: it counts its own.
    waits += Added(waits_before, ThreadWaits(), pair.sink_thread) +
             static_cast<double>(pair.sink_waits - sink_before);
    const double c0 = ThisThreadCpuNs();
    SealAll(cipher, frame, total);
    const double cipher_ns = ThisThreadCpuNs() - c0;
    auto t2 = Clock::now();
    const double round_stream_s = std::chrono::duration<double>(t1 - t0).count();
    const double round_cipher_s = std::chrono::duration<double>(t2 - t1).count();
    stream_s += round_stream_s;
    cipher_s += round_cipher_s;
    ratios.push_back(round_cipher_s / round_stream_s);
    cpu_ratios.push_back(cipher_ns / busiest_ns);
    total_cpu_ratios.push_back(cipher_ns / total_ns);
  }
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(total);
  state.counters["stream_GBps"] = benchmark::Counter(bytes / stream_s / 1e9);
  state.counters["cipher_GBps"] = benchmark::Counter(bytes / cipher_s / 1e9);
  auto put = [&](const std::string& name, std::vector<double> rounds, bool range) {
    const bench::Robust r = bench::RobustOf(std::move(rounds));
    state.counters[name] = benchmark::Counter(r.median);
    if (!range) return;
    state.counters[name + "_low"] = benchmark::Counter(r.low);
    state.counters[name + "_high"] = benchmark::Counter(r.high);
  };
  put("ratio", std::move(ratios), true);
  put("cpu_ratio", std::move(cpu_ratios), true);
  put("total_cpu_ratio", std::move(total_cpu_ratios), false);
  state.counters["waits"] = benchmark::Counter(waits / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_StreamOverCipher)->Arg(256 << 20)->Iterations(9)->Unit(benchmark::kMillisecond);

// js-libp2p to js-libp2p, once (node and the pinned packages are needed).
void BM_JsLibp2pNoiseYamux(benchmark::State& state) {
  const char* root = std::getenv("ZELK_SOURCE_DIR");
  const std::string dir = std::string(root != nullptr ? root : ".") + "/testing/oracles/libp2p";
  const std::string cmd = "cd '" + dir + "' && node bench.mjs " + std::to_string(state.range(0)) +
                          " 2>/dev/null";
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) out += buf;
    if (p != nullptr) pclose(p);
    auto j = nlohmann::json::parse(out, nullptr, false);
    if (j.is_discarded() || !j.value("ok", false)) {
      state.SkipWithError("the js-libp2p run failed (node and testing/oracles/libp2p needed)");
      return;
    }
    state.SetIterationTime(j["seconds"].get<double>());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_JsLibp2pNoiseYamux)
    ->Arg(256 << 20)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
