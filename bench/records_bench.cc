// The canonical binary codec of the storage state records against our generated protobuf codec
// on a message of similar size, in one run: encoding and decoding of an Intent (a 64-byte file
// name, 459 bytes) next to an IntentView, of a 150-segment CommitSummary (354 bytes) next to a
// CommitSummaryView, and of a maximal Miner (2,957 bytes) next to a MinerView. Each benchmark
// does a batch of both in every iteration, alternating, so machine load hits them alike, and
// reports the time per operation of each, both sizes and their ratio as "speedup" (protobuf
// over canonical): the canonical form has no tags to parse.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "platform/core/bigint.h"
#include "proto/zelk/storage/query.zpb.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/records/state_miner.h"
#include "x/storage/types/records/state_receipt.h"

namespace {

namespace storage = zelk::storage;
using zelk::core::BigInt;
using zelk::core::Bytes;
using Clock = std::chrono::steady_clock;

// The value has 27 digits and needs 87 bits, more than any built-in 64-bit integer holds, hence
// the string. Both messages of the Intent and Miner pairs use it, so each codec handles the same
// big number.
const BigInt kFee("123456789012345678901234567");

storage::Intent CanonicalIntent() {
  storage::Intent i;
  i.Owner.fill(0x11);
  i.FileName.assign(64, 'f');
  i.FileSize = 1ull << 33;
  i.SegmentSize = 64u << 20;
  // Follows from the two lines above: 2^33 bytes in segments of 2^26 bytes make 2^7 = 128. Change
  // the three together.
  i.SegmentCount = 128;
  i.FileRoot.fill(0x22);
  i.DataShards = 4;
  i.ParityShards = 2;
  i.LeafSize = 4096;
  i.CommitMode = 1;
  i.Policy.DurationSeconds = 31'536'000;
  i.HasCollection = true;
  i.CollectionID.fill(0x33);
  i.DeadlineUnix = 1'800'000'000;
  i.CreatedHeight = 1'234'567;
  i.Status = storage::kIntentStatusFinalized;
  i.StorageStatus = storage::kStorageStatusActive;
  i.AccessStatus = storage::kAccessStatusPublic;
  // The deadline plus the policy's duration: 1,800,000,000 + 31,536,000 (365 days) =
  // 1,831,536,000.
  i.ExpiresAtUnix = 1'831'536'000;
  i.LockedFee = kFee;
  i.PaidFee = kFee;
  i.RefundedFee = BigInt(0);
  i.BurnedFee = BigInt(1000);
  i.HasSession = true;
  i.SessionID.fill(0x44);
  return i;
}

// Mirrors the values of CanonicalIntent where the view has a like field, but ids and the root are
// 64-character strings and states are words, so the pair is alike in content and not field for
// field.
zelk::storage::IntentView ProtoIntent() {
  zelk::storage::IntentView v;
  v.IntentId = std::string(64, 'a');
  v.User = "ostrel1qyqszqgpqyqszqgpqyqszqgpqyqszqgpjnp7du";
  v.FileName = std::string(64, 'f');
  // The shift is done in int64_t because 33 places would overflow a 32-bit int; 64 << 20 on the
  // next line is 67,108,864 and still fits.
  v.FileSize = int64_t{1} << 33;
  v.SegmentSize = 64 << 20;
  v.FileRoot = std::string(64, 'b');
  v.LockedFee = kFee;
  v.PaidFee = kFee;
  v.RefundedFee = BigInt(0);
  v.BurnedFee = BigInt(1000);
  v.CommittedSegments = 128;
  v.Status = "finalized";
  v.StorageStatus = "active";
  v.ExpiresAtUnix = 1'831'536'000;
  v.CreatedAtUnix = 1'700'000'000;
  v.DeadlineUnix = 1'800'000'000;
  v.AccessStatus = "public";
  v.CollectionId = std::string(64, 'c');
  v.SessionId = std::string(64, 'd');
  return v;
}

storage::CommitSummary CanonicalSummary() {
  storage::CommitSummary s;
  s.ReceiptBitmap.assign(storage::kReceiptBitmapBytes, 0xFF);
  s.CommittedReceipts = 900;
  // Six for each of the 150 segments gives the 900 receipts set above, and six is also the 4 data
  // plus 2 parity shards of CanonicalIntent.
  s.SegmentShardCounts.assign(150, 6);
  s.CoveredSegments = 150;
  s.DiversityReadySegments = 150;
  s.CoverageReady = true;
  s.DistinctMiners = 42;
  s.CommittedBytes = 1ull << 36;
  s.ReceiptRoot.fill(0x55);
  s.LastCommitHash.fill(0x66);
  s.UpdatedHeight = 7'654'321;
  return s;
}

// The view carries no per-segment counts; its bitmap holds as many more bytes, so that both
// values are of about the same size.
zelk::storage::CommitSummaryView ProtoSummary() {
  zelk::storage::CommitSummaryView v;
  v.ReceiptBitmap.assign(storage::kReceiptBitmapBytes + 150, 0xFF);
  v.CommittedReceipts = 900;
  v.CoveredSegments = 150;
  v.DiversityReadySegments = 150;
  v.CoverageReady = true;
  v.DistinctMiners = 42;
  v.CommittedBytes = 1ull << 36;
  v.ReceiptRoot.assign(32, 0x55);
  v.LastCommitHash.assign(32, 0x66);
  v.UpdatedHeight = 7'654'321;
  return v;
}

storage::Miner CanonicalMiner() {
  storage::Miner m;
  m.MinerID = 77;
  m.Address.fill(0x77);
  m.PublicKey.assign(65, 0x04);
  m.Endpoint.assign(512, 'e');
  m.Status = storage::kMinerStatusActive;
  m.RegisteredHeight = 1000;
  m.CapacityBytes = 1ull << 42;
  m.ReservedBytes = 1ull << 30;
  m.UsedBytes = 1ull << 40;
  m.StoredBytes = 1ull << 39;
  m.ActiveReceipts = 123'456;
  m.ActiveNextSeq = 200'000;
  m.Stake = kFee;
  m.ProofSuccess = 9999;
  m.LastAnnouncedAtUnix = 1'700'000'000;
  m.PeerId.assign(128, 'p');
  // Eight addresses of 256 bytes are 2,048 bytes; with the endpoint (512), peer id (128) and
  // public key (65) that makes 2,753 of the record's 2,957 bytes, so this pair mostly measures the
  // handling of strings.
  m.PeerAddrs.assign(8, std::string(256, 'a'));
  m.ChallengesAssigned = 10'000;
  m.LastChallengedAtUnix = 1'700'000'100;
  return m;
}

zelk::storage::MinerView ProtoMiner() {
  zelk::storage::MinerView v;
  v.MinerAddress = "ostrel1qyqszqgpqyqszqgpqyqszqgpqyqszqgpjnp7du";
  // Twice the 65 bytes of the canonical record's key, the length of its hex text.
  v.PublicKey = std::string(130, '4');
  v.Endpoint = std::string(512, 'e');
  v.CapacityBytes = 1ull << 42;
  v.UsedBytes = 1ull << 40;
  v.ReservedBytes = 1ull << 30;
  v.Stake = kFee;
  v.Status = "active";
  v.RegisteredAtUnix = 1'600'000'000;
  v.ProofSuccess = 9999;
  v.StoredBytes = 1ull << 39;
  v.LastChallengedAtUnix = 1'700'000'100;
  v.ChallengesAssigned = 10'000;
  v.PeerId = std::string(128, 'p');
  v.PeerAddrs.assign(8, std::string(256, 'a'));
  v.LastAnnouncedAtUnix = 1'700'000'000;
  v.MinerId = 77;
  return v;
}

// Operations timed together, so that reading the clock does not weigh on operations of tens of
// nanoseconds.
constexpr int kBatch = 32;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Takes the totals of a whole run and is called after the timing loop, when state.iterations() is
// the full count. With 1,000 iterations n is 32,000, so a total of 3.2 ms is reported as 100 ns
// per operation.
void Report(benchmark::State& state, Clock::duration canonical, Clock::duration proto,
            size_t canonical_bytes, size_t proto_bytes) {
  const double n = static_cast<double>(state.iterations()) * kBatch;
  state.counters["canonical_ns"] = benchmark::Counter(Seconds(canonical) * 1e9 / n);
  state.counters["proto_ns"] = benchmark::Counter(Seconds(proto) * 1e9 / n);
  state.counters["canonical_bytes"] = benchmark::Counter(static_cast<double>(canonical_bytes));
  state.counters["proto_bytes"] = benchmark::Counter(static_cast<double>(proto_bytes));
  // Both totals cover the same number of operations, so their ratio needs no division by n; above
  // 1 the canonical codec is the faster.
  state.counters["speedup"] = benchmark::Counter(Seconds(proto) / Seconds(canonical));
}

// Turns a failed result into empty Bytes, which EncodeBoth recognises by the size 0. The result is
// taken by value, so its bytes can be moved out without a copy.
Bytes Unwrap(zelk::core::Result<Bytes> r) { return r.has_value() ? std::move(*r) : Bytes(); }

// A batch of encodes of each per iteration.
template <typename Record, typename View, typename Encode>
void EncodeBoth(benchmark::State& state, const Record& record, const View& view, Encode encode) {
  // The library's own time column covers both codecs together, so each gets its own total here.
  Clock::duration canonical{}, proto{};
  size_t canonical_bytes = 0, proto_bytes = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      // The output is created and destroyed inside the timed stretch, here and in the protobuf
      // loop, so that cost counts for both.
      Bytes a = Unwrap(encode(record));
      canonical_bytes = a.size();
      benchmark::DoNotOptimize(a.data());
    }
    canonical += Clock::now() - t0;
    // Read afresh, so that adding up the canonical time is not charged to protobuf.
    t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      Bytes b = Unwrap(view.Marshal());
      proto_bytes = b.size();
      benchmark::DoNotOptimize(b.data());
    }
    proto += Clock::now() - t0;
  }
  // Checked after the loop to keep the test out of the timed code. SkipWithError does not leave
  // the function, so Report still runs, but the run is shown as failed.
  if (canonical_bytes == 0 || proto_bytes == 0) state.SkipWithError("encode failed");
  Report(state, canonical, proto, canonical_bytes, proto_bytes);
}

// A batch of decodes of each per iteration.
template <typename View, typename Decode>
void DecodeBoth(benchmark::State& state, const Bytes& canonical_value, const View& view,
                Decode decode) {
  // Encoded once before the loop, so that only decoding is timed; the caller does the same for the
  // canonical value.
  const Bytes proto_value = Unwrap(view.Marshal());
  Clock::duration canonical{}, proto{};
  bool ok = true;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      auto a = decode(canonical_value);
      ok = ok && a.has_value();
      benchmark::DoNotOptimize(a);
    }
    canonical += Clock::now() - t0;
    t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      // A new view for each pass, so no field is left over from the previous decode, just as
      // decode returns a new result each time.
      View b;
      // Once ok is false, the && skips Unmarshal from then on; the times mean nothing after that,
      // and the check below the loop marks the run as failed.
      ok = ok && b.Unmarshal(proto_value).has_value();
      benchmark::DoNotOptimize(b);
    }
    proto += Clock::now() - t0;
  }
  if (!ok) state.SkipWithError("decode failed");
  Report(state, canonical, proto, canonical_value.size(), proto_value.size());
}

void BM_Intent_Encode(benchmark::State& s) {
  // The temporaries live until the call returns, so the references EncodeBoth takes stay valid,
  // and building them is not timed.
  EncodeBoth(s, CanonicalIntent(), ProtoIntent(), storage::EncodeIntent);
}
void BM_Intent_Decode(benchmark::State& s) {
  DecodeBoth(s, Unwrap(storage::EncodeIntent(CanonicalIntent())), ProtoIntent(),
             storage::DecodeIntent);
}
void BM_CommitSummary150_Encode(benchmark::State& s) {
  EncodeBoth(s, CanonicalSummary(), ProtoSummary(), storage::EncodeCommitSummary);
}
void BM_CommitSummary150_Decode(benchmark::State& s) {
  // The decoder takes the segment count as an argument, which the lambda fixes at 150 so that it
  // fits DecodeBoth's one-argument call. It must match the counts assigned in CanonicalSummary.
  DecodeBoth(s, Unwrap(storage::EncodeCommitSummary(CanonicalSummary())), ProtoSummary(),
             [](zelk::core::ByteView v) { return storage::DecodeCommitSummary(v, 150); });
}
void BM_MaximalMiner_Encode(benchmark::State& s) {
  EncodeBoth(s, CanonicalMiner(), ProtoMiner(), storage::EncodeMiner);
}
void BM_MaximalMiner_Decode(benchmark::State& s) {
  DecodeBoth(s, Unwrap(storage::EncodeMiner(CanonicalMiner())), ProtoMiner(), storage::DecodeMiner);
}

}  // namespace

// Registration happens before main, and the main defined by BENCHMARK_MAIN runs what is
// registered, or the part picked by --benchmark_filter.
BENCHMARK(BM_Intent_Encode);
BENCHMARK(BM_Intent_Decode);
BENCHMARK(BM_CommitSummary150_Encode);
BENCHMARK(BM_CommitSummary150_Decode);
BENCHMARK(BM_MaximalMiner_Encode);
BENCHMARK(BM_MaximalMiner_Decode);
BENCHMARK_MAIN();
