// One stream's throughput over Noise and yamux on loopback, ours to ours, against the raw
// ChaCha20-Poly1305 rate of OpenSSL over the same bytes on one core, and js-libp2p to
// js-libp2p (testing/oracles/libp2p/bench.mjs, run once). Targets: at least 1 GB/s, at least
// 0.6 of the raw cipher rate, and well ahead of js-libp2p; compare the bytes_per_second
// figures.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/sink_pair.h"
#include "platform/libp2p/noise/cipher_state.h"
#include "platform/libp2p/noise/noise_conn.h"

namespace {

using namespace zelk;
using namespace zelk::libp2p;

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
  for (auto _ : state) {
    for (size_t done = 0; done < total; done += noise::kMaxPlaintext) {
      (void)cipher.EncryptInPlace(frame.data(), noise::kMaxPlaintext,
                                  frame.data() + noise::kMaxPlaintext);
    }
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RawChaCha20Poly1305)->Arg(256 << 20)->Unit(benchmark::kMillisecond);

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
