/*
 * Converts the receipt records and the commit summary to and from their stored bytes. Each decoder
 * reads the fields in its encoder's order and leaves the check for leftover bytes to Finish at the
 * end. The receipt fields are shared through two templates, so a receipt and a pending activation
 * start with the same layout. Only the summary has variable length, and its decoder needs the
 * segment count from the caller.
 */
#include "x/storage/types/records/state_receipt.h"

#include <utility>

#include "platform/core/status_macros.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage {

namespace {

core::Error SegmentCountError(size_t n) {
  return Errorf("segment count %d exceeds %d", {Dec(n), Dec(kMaxIntentSegments)});
}

// The receipt fields, with which a pending activation starts too.
template <typename R>
void WriteReceiptFields(Encoder& e, const R& r) {
  // R needs only these four members. A change of order or width here alters both stored records
  // and must be matched in ReadReceiptFields.
  e.U32(r.MinerID);
  e.Bytes(r.ShardHash);
  e.U64(r.CommittedHeight);
  e.Bytes(r.EvidenceHash);
}

template <typename R>
void ReadReceiptFields(Decoder& d, R& r) {
  r.MinerID = d.U32();
  d.Fill(r.ShardHash);
  r.CommittedHeight = d.U64();
  d.Fill(r.EvidenceHash);
}

}  // namespace

core::Bytes EncodeReceipt(const Receipt& r) {
  // The four fields take 4 + 32 + 8 + 32 = 76 bytes.
  Encoder e(kReceiptBytes);
  WriteReceiptFields(e, r);
  return std::move(e).Take();
}

core::Result<Receipt> DecodeReceipt(core::ByteView value) {
  Decoder d(value);
  Receipt r;
  ReadReceiptFields(d, r);
  // The reads above return no status. Finish is the one place where this decoder can fail, so r
  // must not be returned before it.
  RETURN_IF_ERROR(
      d.Finish([](size_t) { return core::Error::New("receipt value has trailing bytes"); }));
  return r;
}

core::Bytes EncodePendingActivation(const PendingActivation& p) {
  Encoder e(kPendingActivationBytes);
  WriteReceiptFields(e, p);
  e.U64(p.ShardSize);
  return std::move(e).Take();
}

core::Result<PendingActivation> DecodePendingActivation(core::ByteView value) {
  Decoder d(value);
  PendingActivation p;
  ReadReceiptFields(d, p);
  p.ShardSize = d.U64();
  RETURN_IF_ERROR(d.Finish(
      [](size_t) { return core::Error::New("pending activation value has trailing bytes"); }));
  return p;
}

core::Bytes EncodeMinerIntentAggregate(const MinerIntentAggregate& a) {
  Encoder e(kMinerIntentAggregateBytes);
  e.U64(a.ReservedBytes);
  e.U64(a.UsedBytes);
  e.U64(a.ActiveBytes);
  e.U64(a.RewardBytes);
  e.U16(a.CommittedReceipts);
  e.U16(a.ActiveReceipts);
  return std::move(e).Take();
}

core::Result<MinerIntentAggregate> DecodeMinerIntentAggregate(core::ByteView value) {
  Decoder d(value);
  MinerIntentAggregate a;
  a.ReservedBytes = d.U64();
  a.UsedBytes = d.U64();
  a.ActiveBytes = d.U64();
  a.RewardBytes = d.U64();
  a.CommittedReceipts = d.U16();
  a.ActiveReceipts = d.U16();
  RETURN_IF_ERROR(d.Finish(
      [](size_t) { return core::Error::New("miner intent aggregate has trailing bytes"); }));
  return a;
}

core::Bytes EncodeShardRef(const ShardRef& s) {
  Encoder e(kShardRefBytes);
  e.U16(s.TotalRefs);
  e.U16(s.ActiveRefs);
  e.U64(s.ShardSize);
  return std::move(e).Take();
}

core::Result<ShardRef> DecodeShardRef(core::ByteView value) {
  Decoder d(value);
  ShardRef s;
  s.TotalRefs = d.U16();
  s.ActiveRefs = d.U16();
  s.ShardSize = d.U64();
  RETURN_IF_ERROR(
      d.Finish([](size_t) { return core::Error::New("shard ref has trailing bytes"); }));
  return s;
}

core::Result<core::Bytes> EncodeCommitSummary(const CommitSummary& s) {
  // The bitmap has one bit per slot: 900 slots need 112.5 bytes, rounded up to 113. Slot 899 falls
  // in byte 112 under the mask 0x10.
  if (s.ReceiptBitmap.size() != kReceiptBitmapBytes) {
    return core::Fail(Errorf("receipt bitmap width %d, want %d",
                             {Dec(s.ReceiptBitmap.size()), Dec(kReceiptBitmapBytes)}));
  }
  if (s.SegmentShardCounts.size() > kMaxIntentSegments) {
    return core::Fail(SegmentCountError(s.SegmentShardCounts.size()));
  }
  // The largest summary, with 150 segments, takes 204 + 150 = 354 bytes.
  Encoder e(kCommitSummaryFixedBytes + s.SegmentShardCounts.size());
  e.U16(kSchemaVersion);
  e.Bytes(s.ReceiptBitmap);
  e.U16(s.CommittedReceipts);
  e.U16(s.CoveredSegments);
  e.U16(s.DiversityReadySegments);
  e.U16(s.DistinctMiners);
  e.Bool(s.CoverageReady);
  e.U64(s.CommittedBytes);
  e.Bytes(s.ReceiptRoot);
  e.Bytes(s.LastCommitHash);
  e.U64(s.UpdatedHeight);
  e.Bytes(s.SegmentShardCounts);
  return std::move(e).Take();
}

core::Result<CommitSummary> DecodeCommitSummary(core::ByteView value, uint16_t segment_count) {
  if (segment_count > kMaxIntentSegments) return core::Fail(SegmentCountError(segment_count));
  Decoder d(value);
  if (const uint16_t v = d.U16(); v != kSchemaVersion) {
    return core::Fail(
        Errorf("commit summary schema version %d, want %d", {Dec(v), Dec(kSchemaVersion)}));
  }
  CommitSummary s;
  // Fill takes its length from its target, so the bitmap is sized first. Left empty, it would
  // consume nothing and shift the fields after it.
  s.ReceiptBitmap.assign(kReceiptBitmapBytes, 0);
  d.Fill(s.ReceiptBitmap);
  s.CommittedReceipts = d.U16();
  s.CoveredSegments = d.U16();
  s.DiversityReadySegments = d.U16();
  s.DistinctMiners = d.U16();
  ASSIGN_OR_RETURN(s.CoverageReady, d.ReadBool());
  s.CommittedBytes = d.U64();
  d.Fill(s.ReceiptRoot);
  d.Fill(s.LastCommitHash);
  s.UpdatedHeight = d.U64();
  // A wrong count shows up in Finish: for a stored 207 bytes with 3 segments, a count of 2 leaves
  // one byte over and a count of 4 runs one byte short.
  s.SegmentShardCounts.assign(segment_count, 0);
  d.Fill(s.SegmentShardCounts);
  RETURN_IF_ERROR(
      d.Finish([](size_t) { return core::Error::New("commit summary has trailing bytes"); }));
  s.SchemaVersion = kSchemaVersion;
  return s;
}

}  // namespace zelk::storage
