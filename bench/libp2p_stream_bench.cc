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

#include "platform/libp2p/host/host.h"
#include "platform/libp2p/noise/cipher_state.h"
#include "platform/libp2p/noise/noise_conn.h"
#include "platform/libp2p/stream_io.h"

namespace {

using namespace zelk;
using namespace zelk::libp2p;

constexpr size_t kChunk = 256 * 1024;

struct Pair {
  std::shared_ptr<Host> a, b;
  Pair() {
    HostConfig c;
    c.listen_addrs = {"/ip4/127.0.0.1/tcp/0"};
    a = Host::New(c).value();
    c.identity = PrivateKey::GenerateEd25519();
    b = Host::New(c).value();
    // The sink reads everything and answers with one byte at the end.
    b->SetStreamHandler("/bench/sink/1.0.0", [](std::shared_ptr<Stream> s) {
      core::Bytes buf(kChunk);
      for (;;) {
        auto n = s->Read(buf);
        if (!n || *n == 0) break;
      }
      const uint8_t ack = 1;
      (void)s->Write(core::ByteView(&ack, 1));
      s->Close();
    });
    a->peerstore().AddAddrs(b->ID(), b->Addrs());
  }
  ~Pair() {
    a->Close();
    b->Close();
  }
};

void BM_OursNoiseYamux(benchmark::State& state) {
  static Pair pair;
  const size_t total = static_cast<size_t>(state.range(0));
  const core::Bytes chunk(kChunk, 7);
  for (auto _ : state) {
    auto s = pair.a->NewStream(pair.b->ID(), {"/bench/sink/1.0.0"}, After(std::chrono::seconds(10)));
    if (!s) {
      state.SkipWithError(s.error().Text().c_str());
      return;
    }
    for (size_t sent = 0; sent < total; sent += kChunk) {
      if (!(*s)->Write(chunk)) {
        state.SkipWithError("write failed");
        return;
      }
    }
    (void)(*s)->CloseWrite();
    uint8_t ack = 0;
    if (!ReadFull(**s, std::span<uint8_t>(&ack, 1))) state.SkipWithError("no ack");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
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
