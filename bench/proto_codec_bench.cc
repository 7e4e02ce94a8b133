// Our generated codec against stock libprotobuf code generated from the same schema: encoding
// and decoding of a filled Params and of a large ProofSubmission (8 leaves of 4096 bytes with
// 20-node paths), both in each benchmark, printing their times and the ratio ("speedup").
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "proto/zelk/storage/storage.zpb.h"
#include "platform/core/bigint.h"
#include "zelk/storage/stock_storage.pb.h"

namespace {

using zelk::core::BigInt;
using zelk::core::Bytes;

Bytes Filled(size_t n, uint8_t v) { return Bytes(n, v); }
std::string FilledText(size_t n, char v) { return std::string(n, v); }

zelk::storage::Params OurParams() {
  zelk::storage::Params p;
  p.ProofReward = BigInt("1000000000000000000");
  // Given as text because 10^20 does not fit in 64 bits (2^64 is about 1.8 * 10^19).
  p.MinMinerStake = BigInt("100000000000000000000");
  p.EpochChallenges = 64;
  p.MinIntentSize = 1;
  // The int64_t matters: shifting a 32-bit int by 34 would be undefined.
  p.MaxIntentSize = int64_t{1} << 34;
  p.BaseFeePerBytePerDay = BigInt(1);
  p.FixedFeePerIntent = BigInt("10000000000000000");
  p.DefaultDataShards = 4;
  p.DefaultParityShards = 2;
  p.MinerCooldownSeconds = 86400;
  p.EpochIntervalSeconds = 3600;
  p.ProofDeadlineSeconds = 600;
  p.FoundationShareBps = 1000;
  p.ValidatorShareBps = 500;
  p.RetrievalShareBps = 500;
  p.ServiceFees.Transfer = BigInt("1000000000000000");
  p.ServiceFees.CreateIntent = BigInt("2000000000000000");
  p.ServiceFees.BatchCommit = BigInt("300000000000000");
  p.ServiceFees.Finalize = BigInt("400000000000000");
  p.ServiceFees.MinerRegister = BigInt("5000000000000000000");
  p.RepairReward = BigInt("50000000000000000");
  p.CreateIntentFeePerGib = BigInt("1000000000000000");
  p.MinCancellationFee = BigInt(0);
  p.RewardCapacityBytesPerOst = 1000000000;
  p.RequireProofForRewards = true;
  p.MinMinerCapacityBytes = uint64_t{1} << 30;
  p.GatewayEndpoints = {"https://gw1.example.net", "https://gw2.example.net"};
  p.DeliveryReportGatewayPubkey = FilledText(66, 'a');
  p.TerminalTaskRetentionSeconds = 604800;
  p.RecoveryFeeAdvanceWei = BigInt("1000000000000000");
  p.EmissionRampStartUnix = 1700000000;
  return p;
}

// The hashes are fill bytes, not digests of the payloads, as the benchmarks only encode and decode
// them. The repeated fields carry 8 * (4096 + 32 + 20 * 32) = 38144 bytes before any framing, so
// copying bytes weighs far more here than in Params.
zelk::storage::ProofSubmission OurProof() {
  zelk::storage::ProofSubmission s;
  s.ShardHash = Filled(32, 1);
  s.ProofType = "merkle-por";
  s.ChallengeHash = Filled(32, 2);
  s.MinerPublicKey = Filled(33, 3);
  s.ShardSize = 4u << 20;
  s.SectorCommitment = Filled(32, 4);
  s.MinerSeal = Filled(32, 5);
  s.LeafSize = 4096;
  for (uint32_t i = 0; i < 8; ++i) {
    // Gives 3, 100, 197 and so on up to 682, all below the 1024 leaves that 4 MiB makes at 4096
    // bytes each.
    s.LeafIndices.push_back(i * 97 + 3);
    s.LeafHashes.push_back(Filled(32, static_cast<uint8_t>(i)));
    s.LeafPayloadsBase64.push_back(Filled(4096, static_cast<uint8_t>(i)));
    auto& path = s.MerklePaths.emplace_back();
    for (int k = 0; k < 20; ++k) path.Nodes.push_back(Filled(32, static_cast<uint8_t>(k)));
  }
  s.ProofHash = Filled(32, 6);
  return s;
}

// The stock message with the same contents, built by decoding our bytes.
template <typename Stock, typename Ours>
Stock StockCopy(const Ours& ours) {
  Stock stock;
  Bytes b = ours.Marshal().value();
  stock.ParseFromArray(b.data(), static_cast<int>(b.size()));
  return stock;
}

using Clock = std::chrono::steady_clock;

// Operations timed together, so that reading the clock does not weigh on operations of hundreds
// of nanoseconds.
constexpr int kBatch = 16;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Each iteration runs a batch of ours and then a batch of stock's, so that machine load hits
// both alike; "speedup" is stock's time over ours (above 1: ours is faster).
void Report(benchmark::State& state, Clock::duration ours, Clock::duration stock, size_t bytes) {
  // Turns totals into time per operation: 1000 iterations are 16000 operations, so 0.008 s in all
  // gives 500 ns.
  const double n = static_cast<double>(state.iterations()) * kBatch;
  state.counters["ours_ns"] = benchmark::Counter(Seconds(ours) * 1e9 / n);
  state.counters["stock_ns"] = benchmark::Counter(Seconds(stock) * 1e9 / n);
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(bytes));
  // A ratio of totals, as both sides ran the same number of operations: 0.012 s for stock against
  // 0.008 s for ours gives 1.5.
  state.counters["speedup"] = benchmark::Counter(Seconds(stock) / Seconds(ours));
}

template <typename Stock, typename Ours>
void EncodeBoth(benchmark::State& state, const Ours& ours) {
  // Built before the loop, so that this decoding is in neither side's time.
  const Stock stock = StockCopy<Stock>(ours);
  Clock::duration ours_time{}, stock_time{};
  size_t ours_bytes = 0, stock_bytes = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      // A new buffer for every encoding, so its allocation and release count in our time, as the
      // string's do in stock's.
      Bytes b = ours.Marshal().value();
      ours_bytes = b.size();
      // Makes the result count as used; otherwise the compiler could drop work whose output nobody
      // reads.
      benchmark::DoNotOptimize(b.data());
    }
    ours_time += Clock::now() - t0;
    // Restarted so that stock's time leaves out our batch. The library's own time column covers
    // both batches together; only the counters tell them apart.
    t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      std::string b = stock.SerializeAsString();
      stock_bytes = b.size();
      benchmark::DoNotOptimize(b.data());
    }
    stock_time += Clock::now() - t0;
  }
  // Compares the sizes of the last encodings, not their bytes. A difference marks the run as an
  // error, since the two sides would not have done the same work.
  if (ours_bytes != stock_bytes) state.SkipWithError("the encodings differ in size");
  Report(state, ours_time, stock_time, ours_bytes);
}

template <typename Stock, typename Ours>
void DecodeBoth(benchmark::State& state, const Ours& ours) {
  const Bytes bytes = ours.Marshal().value();
  // The same encoding as a std::string, which ParseFromString takes; copied here, outside the
  // timing.
  const std::string text(bytes.begin(), bytes.end());
  Clock::duration ours_time{}, stock_time{};
  bool ok = true;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      // A fresh message each time, so that building and destroying it is timed and no decode
      // reuses an earlier one's memory.
      Ours out;
      // Once a decode fails, && skips the remaining ones on both sides. The times then mean
      // nothing, which is why the check after the loop marks the run as an error.
      ok = ok && out.Unmarshal(bytes).has_value();
      benchmark::DoNotOptimize(out);
    }
    ours_time += Clock::now() - t0;
    t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      Stock out;
      ok = ok && out.ParseFromString(text);
      benchmark::DoNotOptimize(out);
    }
    stock_time += Clock::now() - t0;
  }
  if (!ok) state.SkipWithError("decode failed");
  Report(state, ours_time, stock_time, bytes.size());
}

void BM_Params_Encode(benchmark::State& s) {
  // Stock is named because no argument carries it; Ours is deduced from the message, which is
  // filled once per call, before the timed loop.
  EncodeBoth<zelk::storage::stock::Params>(s, OurParams());
}
void BM_Params_Decode(benchmark::State& s) {
  DecodeBoth<zelk::storage::stock::Params>(s, OurParams());
}
void BM_Proof_Encode(benchmark::State& s) {
  EncodeBoth<zelk::storage::stock::ProofSubmission>(s, OurProof());
}
void BM_Proof_Decode(benchmark::State& s) {
  DecodeBoth<zelk::storage::stock::ProofSubmission>(s, OurProof());
}

BENCHMARK(BM_Params_Encode);
BENCHMARK(BM_Params_Decode);
BENCHMARK(BM_Proof_Encode);
BENCHMARK(BM_Proof_Decode);

}  // namespace

// Stays outside the unnamed namespace, because it defines main, which must be global to be the
// program's entry point.
BENCHMARK_MAIN();
