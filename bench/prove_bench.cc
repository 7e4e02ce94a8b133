// Answering one storage challenge: 8 leaves of a 64 MiB stored shard at leaf size 4096, from
// the shard file to a signed transaction (read the shard, hash its leaves, build the tree and
// the paths, the proof hash, the storage rules' self-check, encode and sign). Each iteration
// answers a challenge of other leaves; the per-iteration times give the median and P99
// (counters p50_ms and p99_ms, in milliseconds), and the median of each answer's processor time
// over all the process's threads (cpu_p50_ms); the CPU column is the answer's own thread's. Run
// with --benchmark_min_time=15 for some 1,000 challenges.
//
// How the helpers took part, to tell a slow run's cause (helpers that start late, against work
// that itself runs slower, which cpu_p50_ms shows): the medians over the answers of how many
// helpers took a piece (helpers_p50), how many of the shard's pieces they took
// (helper_pieces_p50; the answer's own thread took the rest, and hashed again any a helper
// held), and how long after the answer's start the first and the last of them took their first
// piece (first_helper_p50_ms, last_helper_p50_ms).
//
// The limit it is compared with, in the same run: streaming the same file through one plain
// SHA-256 on one core (BM_ReadAndRawSha256), the least work any proof of possession of the
// whole shard must do; the answer reads and hashes on up to sixteen threads (as many as there
// are processors), its leaves several at a time in vector lanes where the processor has them
// (each benchmark's label names the way core::Sha256ManyInto takes here), so it can beat it.
// The parts of the answer are measured apart to say where the time goes (BM_Part*: the store's
// whole-file read, the leaf hashes of bytes in memory on one core, the tree and eight paths,
// one signature).
#include <benchmark/benchmark.h>
#define OPENSSL_SUPPRESS_DEPRECATED  // the low-level SHA256_* calls, as platform/core uses them
#include <openssl/sha.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/pseudo_random_bytes.h"
#include "cmd/zelk-miner/duties/proofs/leaf_proof.h"
#include "cmd/zelk-miner/duties/prove/proof_builder.h"
#include "cmd/zelk-miner/duties/prove/shard_leaves.h"
#include "cmd/zelk-miner/store/hex_values.h"
#include "cmd/zelk-miner/store/shard_store.h"
#include "cmd/zelk-miner/txclient/tx_envelope.h"
#include "config/address_conversion.h"
#include "platform/core/hex.h"
#include "platform/core/sha256_many.h"
#include "platform/eth/address.h"
#include "platform/eth/private_key.h"
#include "platform/os/file_system.h"
#include "x/storage/types/rules/merkle.h"
#include "x/storage/types/rules/miner_seal.h"
#include "x/storage/types/rules/shard_hash.h"

namespace {

using namespace zelk;
using Clock = std::chrono::steady_clock;

constexpr size_t kShardSize = size_t{64} << 20;
constexpr uint32_t kLeafSize = 4096;
constexpr uint32_t kLeaves = kShardSize / kLeafSize;

// One stored shard in a temporary data directory, and a miner key, for the whole run.
struct World {
  std::filesystem::path dir;
  std::unique_ptr<miner::ShardStore> store;
  eth::PrivateKey key = *eth::PrivateKey::FromHex(std::string(63, '0') + "5");
  miner::ProverAccount who;
  std::string data;
  storage::Hash commitment{};
  storage::ChallengeView view;

  World() {
    dir = std::filesystem::temp_directory_path() / ("prove-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "shards");
    store = std::make_unique<miner::ShardStore>((dir / "shards").string(), os::LocalFileSystem(),
                                                [](std::string_view) {});
    const auto bytes = bench::PseudoRandomBytes(kShardSize);
    data.assign(bytes.begin(), bytes.end());
    const auto address = eth::AddressOf(key);
    who.address_hex = eth::LowerHex(address);
    who.address = *config::LegacyAddressToBech32(who.address_hex);
    commitment = *storage::SectorCommitment(core::AsBytes(data), kLeafSize);
    view.IntentId = std::string(64, 'a');
    view.ShardHash = core::HexEncode(storage::ShardHash(core::AsBytes(data)));
    view.ChallengeId = std::string(64, 'c');
    view.ChallengeHash = std::string(64, 'd');
    view.Nonce = 42;
    view.ShardSize = static_cast<int64_t>(kShardSize);
    view.SectorCommitment = core::HexEncode(commitment);
    storage::Address addr{};
    std::copy(address.begin(), address.end(), addr.begin());
    view.MinerSeal = core::HexEncode(storage::MinerSeal(commitment, addr));
    view.LeafSize = kLeafSize;
    view.SampleCount = 8;
    if (!store->PutShard(view.IntentId, view.ShardHash, core::AsBytes(data))) std::abort();
  }
  ~World() { std::filesystem::remove_all(dir); }

  // The eight leaves of challenge number n, spread over the shard.
  static std::vector<int32_t> Indices(uint64_t n) {
    std::vector<int32_t> out;
    uint64_t x = 0x2545f4914f6cdd1dull * (n + 1);
    for (int i = 0; i < 8; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      out.push_back(static_cast<int32_t>(x % kLeaves));
    }
    return out;
  }
};

World& TheWorld() {
  static World w;
  return w;
}

// What the helpers did in the answer under way, noted by the hook each helper calls before it
// reads a piece: each helper's pieces, and when it took its first one.
struct HelperWatch {
  static constexpr int kSlots = 16;
  std::atomic<int64_t> answer{0};
  std::atomic<Clock::rep> start{0};
  std::atomic<int> slots{0};
  std::atomic<int64_t> seen[kSlots] = {};
  std::atomic<int> pieces[kSlots] = {};
  std::atomic<Clock::rep> first[kSlots] = {};

  // A new answer starts now.
  void Start() {
    start = Clock::now().time_since_epoch().count();
    ++answer;
  }
  void OnPiece() {
    thread_local int slot = -1;
    if (slot < 0) slot = slots++;
    if (slot >= kSlots) return;
    const int64_t a = answer.load();
    if (seen[slot].exchange(a) != a) {
      pieces[slot] = 0;
      first[slot] = Clock::now().time_since_epoch().count();
    }
    ++pieces[slot];
  }
  struct Part {
    int helpers = 0, pieces = 0;
    double first_ms = 0, last_ms = 0;
  };
  // The helpers' part in the answer just ended.
  Part Ended() const {
    Part p;
    const int64_t a = answer.load();
    for (int s = 0; s < std::min(slots.load(), kSlots); ++s) {
      if (seen[s].load() != a) continue;
      const Clock::duration after(first[s].load() - start.load());
      const double ms = std::chrono::duration<double, std::milli>(after).count();
      p.first_ms = p.helpers == 0 ? ms : std::min(p.first_ms, ms);
      p.last_ms = std::max(p.last_ms, ms);
      ++p.helpers;
      p.pieces += pieces[s].load();
    }
    return p;
  }
};

HelperWatch& Watch() {
  static HelperWatch w;
  return w;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void ReportPercentiles(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = ms.back();
}

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The processor time of every thread of the process so far, in milliseconds.
double ProcessCpuMillis() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The whole answer, as the proving loop gives it: BuildProof over the store, then the signed
// transaction of that one proof.
void BM_AnswerOneChallenge(benchmark::State& state) {
  World& w = TheWorld();
  const miner::ShardReader read = [&w](std::string_view intent, std::string_view shard) {
    return w.store->Open(intent, shard);
  };
  std::vector<double> ms, cpu, helpers, helper_pieces, first_helper, last_helper;
  state.SetLabel(std::string(core::internal::Sha256WayName(core::internal::Sha256ChosenWay())));
  miner::internal::SetHelperPieceHook([] { Watch().OnPiece(); });
  uint64_t n = 0;
  for (auto _ : state) {
    storage::ChallengeView view = w.view;
    view.LeafIndices = World::Indices(n++);
    Watch().Start();
    const double c0 = ProcessCpuMillis();
    const auto t0 = Clock::now();
    auto proof = miner::BuildProof(view, read, w.who);
    const HelperWatch::Part part = Watch().Ended();
    if (!proof) {
      state.SkipWithError(proof.error().Text().c_str());
      return;
    }
    auto msg = miner::ProofTxMessage(*proof);
    miner::UnsignedTx tx;
    tx.messages.push_back(std::move(*msg));
    tx.public_key = w.key.ToPublicKey().Compressed();
    tx.sequence = n;
    tx.fee = miner::FeeCoin{"wei", core::BigInt(1)};
    tx.gas_limit = 1'000'000;
    auto parts = miner::EncodeUnsignedTx(tx);
    auto doc = miner::EncodeSignDoc(*parts, "zelk-testnet-v2", 3);
    const eth::Signature sig = miner::SignDirect(w.key, *doc);
    auto raw = miner::EncodeTxRaw(*parts, {core::Bytes(sig.begin(), sig.end())});
    benchmark::DoNotOptimize(raw);
    ms.push_back(Millis(Clock::now() - t0));
    cpu.push_back(ProcessCpuMillis() - c0);
    helpers.push_back(part.helpers);
    helper_pieces.push_back(part.pieces);
    if (part.helpers > 0) {
      first_helper.push_back(part.first_ms);
      last_helper.push_back(part.last_ms);
    }
  }
  miner::internal::SetHelperPieceHook(nullptr);
  ReportPercentiles(state, ms);
  if (!cpu.empty()) {
    state.counters["cpu_p50_ms"] = Median(cpu);
    state.counters["helpers_p50"] = Median(helpers);
    state.counters["helper_pieces_p50"] = Median(helper_pieces);
    state.counters["first_helper_p50_ms"] = Median(first_helper);
    state.counters["last_helper_p50_ms"] = Median(last_helper);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t{kShardSize});
}

// The limit of one core: the file streamed through one reused 1 MiB buffer into one SHA-256.
void BM_ReadAndRawSha256(benchmark::State& state) {
  World& w = TheWorld();
  std::vector<double> ms;
  std::vector<uint8_t> buf(size_t{1} << 20);
  uint8_t out[32];
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto shard = w.store->Open(w.view.IntentId, w.view.ShardHash);
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    for (uint64_t at = 0; at < shard->size; at += buf.size()) {
      const size_t n = *shard->file.ReadInto(at, buf);
      SHA256_Update(&ctx, buf.data(), n);
    }
    SHA256_Final(out, &ctx);
    benchmark::DoNotOptimize(out);
    ms.push_back(Millis(Clock::now() - t0));
  }
  ReportPercentiles(state, ms);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * int64_t{kShardSize});
}

// The parts.
void BM_PartReadShard(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) {
    auto bytes = w.store->ReadShard(w.view.IntentId, w.view.ShardHash);
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_PartLeafHashes(benchmark::State& state) {
  World& w = TheWorld();
  state.SetLabel(std::string(core::internal::Sha256WayName(core::internal::Sha256ChosenWay())));
  for (auto _ : state) {
    auto leaves = storage::LeafHashes(core::AsBytes(w.data), kLeafSize);
    benchmark::DoNotOptimize(leaves);
  }
}

void BM_PartTreeAndPaths(benchmark::State& state) {
  World& w = TheWorld();
  const auto leaves = *storage::LeafHashes(core::AsBytes(w.data), kLeafSize);
  uint64_t n = 0;
  for (auto _ : state) {
    const auto idx = World::Indices(n++);
    const std::vector<int64_t> wide(idx.begin(), idx.end());
    auto paths = storage::BuildMerklePaths(leaves, wide);
    benchmark::DoNotOptimize(paths);
  }
}

void BM_PartSign(benchmark::State& state) {
  World& w = TheWorld();
  const core::Bytes doc(4096, 7);
  for (auto _ : state) {
    auto sig = miner::SignDirect(w.key, doc);
    benchmark::DoNotOptimize(sig);
  }
}

BENCHMARK(BM_AnswerOneChallenge)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndRawSha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartReadShard)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartLeafHashes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartTreeAndPaths)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartSign)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
