// The records of committed receipts: one slot's receipt, its pending activation, one miner's
// counters within an intent, the references to one shard hash on one miner, and the intent's
// commit summary. A slot is segment index * 6 + shard index (0 to 899).
//
// Receipt value            := MinerID u32 | ShardHash [32] | CommittedHeight u64 |
//                             EvidenceHash [32]                                    (76 bytes)
// PendingActivation value  := the Receipt fields | ShardSize u64                   (84 bytes)
// MinerIntentAggregate     := ReservedBytes u64 | UsedBytes u64 | ActiveBytes u64 |
//   value                     RewardBytes u64 | CommittedReceipts u16 | ActiveReceipts u16
//                                                                                  (36 bytes)
// ShardRef value           := TotalRefs u16 | ActiveRefs u16 | ShardSize u64       (12 bytes)
// CommitSummary value      := schema u16 (=2) | ReceiptBitmap [113] | CommittedReceipts u16 |
//   CoveredSegments u16 | DiversityReadySegments u16 | DistinctMiners u16 |
//   CoverageReady bool | CommittedBytes u64 | ReceiptRoot [32] | LastCommitHash [32] |
//   UpdatedHeight u64 | SegmentShardCounts [n]             (204 + n bytes, n segments <= 150)
// The summary does not carry n: its reader passes the intent's segment count. The bit of slot
// s is in bitmap byte s / 8 under the mask 0x80 >> (s % 8).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/core/shard_geometry.h"
#include "x/storage/types/records/codec.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

inline constexpr size_t kReceiptBytes = 76;
inline constexpr size_t kPendingActivationBytes = 84;
inline constexpr size_t kMinerIntentAggregateBytes = 36;
inline constexpr size_t kShardRefBytes = 12;
inline constexpr size_t kReceiptBitmapBytes = 113;
inline constexpr size_t kCommitSummaryFixedBytes = 204;
inline constexpr size_t kMaxIntentSegments = core::kMaxSegments;
inline constexpr size_t kShardsPerSegment = core::kShardsPerSegment;

struct Receipt {
  uint32_t MinerID = 0;
  Hash ShardHash{};
  uint64_t CommittedHeight = 0;
  Hash EvidenceHash{};

  bool operator==(const Receipt&) const = default;
};

struct PendingActivation {
  uint32_t MinerID = 0;
  Hash ShardHash{};
  uint64_t CommittedHeight = 0;
  Hash EvidenceHash{};
  uint64_t ShardSize = 0;

  bool operator==(const PendingActivation&) const = default;
};

struct MinerIntentAggregate {
  uint64_t ReservedBytes = 0;
  uint64_t UsedBytes = 0;
  uint64_t ActiveBytes = 0;
  uint64_t RewardBytes = 0;
  uint16_t CommittedReceipts = 0;
  uint16_t ActiveReceipts = 0;

  bool operator==(const MinerIntentAggregate&) const = default;
};

struct ShardRef {
  uint16_t TotalRefs = 0;
  uint16_t ActiveRefs = 0;
  uint64_t ShardSize = 0;

  bool operator==(const ShardRef&) const = default;
};

struct CommitSummary {
  uint16_t SchemaVersion = 0;
  core::Bytes ReceiptBitmap;  // exactly 113 bytes
  uint16_t CommittedReceipts = 0;
  core::Bytes SegmentShardCounts;  // one byte per segment
  uint16_t CoveredSegments = 0;
  uint16_t DiversityReadySegments = 0;
  bool CoverageReady = false;
  uint16_t DistinctMiners = 0;
  uint64_t CommittedBytes = 0;
  Hash ReceiptRoot{};
  Hash LastCommitHash{};
  uint64_t UpdatedHeight = 0;

  bool operator==(const CommitSummary&) const = default;
};

// The bitmap byte and mask of a slot.
inline size_t ReceiptBitmapByte(uint16_t slot) { return slot / 8; }
inline uint8_t ReceiptBitmapMask(uint16_t slot) {
  return static_cast<uint8_t>(0x80u >> (slot % 8));
}

core::Bytes EncodeReceipt(const Receipt& r);
// Errors: "truncated canonical value", "receipt value has trailing bytes".
core::Result<Receipt> DecodeReceipt(core::ByteView value);

core::Bytes EncodePendingActivation(const PendingActivation& p);
// Errors: "truncated canonical value", "pending activation value has trailing bytes".
core::Result<PendingActivation> DecodePendingActivation(core::ByteView value);

core::Bytes EncodeMinerIntentAggregate(const MinerIntentAggregate& a);
// Errors: "truncated canonical value", "miner intent aggregate has trailing bytes".
core::Result<MinerIntentAggregate> DecodeMinerIntentAggregate(core::ByteView value);

core::Bytes EncodeShardRef(const ShardRef& s);
// Errors: "truncated canonical value", "shard ref has trailing bytes".
core::Result<ShardRef> DecodeShardRef(core::ByteView value);

// Errors, in this order: "receipt bitmap width %d, want %d", "segment count %d exceeds %d".
core::Result<core::Bytes> EncodeCommitSummary(const CommitSummary& s);
// Decodes a summary of `segment_count` segments. Errors: "segment count %d exceeds %d" (before
// anything is read), "commit summary schema version %d, want %d",
// "canonical boolean must be 0 or 1", "truncated canonical value",
// "commit summary has trailing bytes".
core::Result<CommitSummary> DecodeCommitSummary(core::ByteView value, uint16_t segment_count);

}  // namespace zelk::storage
