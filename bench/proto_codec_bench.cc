// Our generated codec against stock libprotobuf code generated from the same schema: encoding
// and decoding of a filled Params and of a large ProofSubmission (8 leaves of 4096 bytes with
// 20-node paths). Run with --benchmark_counters_tabular=true; compare Ours/* with Stock/*.
#include <benchmark/benchmark.h>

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
  p.MinMinerStake = BigInt("100000000000000000000");
  p.EpochChallenges = 64;
  p.MinIntentSize = 1;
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

template <typename Ours>
void OursEncode(benchmark::State& state, const Ours& m) {
  size_t n = 0;
  for (auto _ : state) {
    Bytes b = m.Marshal().value();
    n = b.size();
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

template <typename Ours>
void OursDecode(benchmark::State& state, const Ours& m) {
  const Bytes b = m.Marshal().value();
  for (auto _ : state) {
    Ours out;
    if (!out.Unmarshal(b).has_value()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}

template <typename Stock>
void StockEncode(benchmark::State& state, const Stock& m) {
  size_t n = 0;
  for (auto _ : state) {
    std::string b = m.SerializeAsString();
    n = b.size();
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

template <typename Stock>
void StockDecode(benchmark::State& state, const Stock& m) {
  const std::string b = m.SerializeAsString();
  for (auto _ : state) {
    Stock out;
    if (!out.ParseFromString(b)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}

void BM_Ours_Params_Encode(benchmark::State& s) { OursEncode(s, OurParams()); }
void BM_Stock_Params_Encode(benchmark::State& s) {
  StockEncode(s, StockCopy<zelk::storage::stock::Params>(OurParams()));
}
void BM_Ours_Params_Decode(benchmark::State& s) { OursDecode(s, OurParams()); }
void BM_Stock_Params_Decode(benchmark::State& s) {
  StockDecode(s, StockCopy<zelk::storage::stock::Params>(OurParams()));
}
void BM_Ours_Proof_Encode(benchmark::State& s) { OursEncode(s, OurProof()); }
void BM_Stock_Proof_Encode(benchmark::State& s) {
  StockEncode(s, StockCopy<zelk::storage::stock::ProofSubmission>(OurProof()));
}
void BM_Ours_Proof_Decode(benchmark::State& s) { OursDecode(s, OurProof()); }
void BM_Stock_Proof_Decode(benchmark::State& s) {
  StockDecode(s, StockCopy<zelk::storage::stock::ProofSubmission>(OurProof()));
}

BENCHMARK(BM_Ours_Params_Encode);
BENCHMARK(BM_Stock_Params_Encode);
BENCHMARK(BM_Ours_Params_Decode);
BENCHMARK(BM_Stock_Params_Decode);
BENCHMARK(BM_Ours_Proof_Encode);
BENCHMARK(BM_Stock_Proof_Encode);
BENCHMARK(BM_Ours_Proof_Decode);
BENCHMARK(BM_Stock_Proof_Decode);

}  // namespace

BENCHMARK_MAIN();
