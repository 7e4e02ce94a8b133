/*
 * Turns a set of receipt rows into one digest that does not depend on the order they came in. The
 * rows are copied and sorted, checked for range and duplicates in sorted order, then written to a
 * buffer and hashed with Keccak-256.
 */
#include "x/storage/types/rules/receipt_batch.h"

#include <algorithm>
#include <bitset>
#include <string>
#include <vector>

#include "platform/core/sha256.h"
#include "platform/core/shard_geometry.h"
#include "x/storage/types/rules/errors.h"
#include "x/storage/types/rules/preimage.h"

namespace zelk::storage {

core::Result<Hash> BatchHash(std::string_view chain_id, uint32_t miner_id,
                             std::span<const ReceiptRow> rows, const Address& contract,
                             const Hash& intent_id) {
  constexpr uint16_t kSegmentLimit = core::kMaxSegments;
  constexpr uint8_t kShardLimit = core::kShardsPerSegment;
  if (chain_id.empty() || chain_id.size() > 64) return RulesFail(RulesReason::kChainIdLength);
  if (rows.empty() || rows.size() > kMaxBatchReceipts) {
    return RulesFail(RulesReason::kReceiptCount,
                     {std::to_string(rows.size()), std::to_string(kMaxBatchReceipts)});
  }
  // Sorting a copy leaves the caller's rows alone; with several bad rows, the error is the one met
  // first in sorted order.
  std::vector<ReceiptRow> sorted(rows.begin(), rows.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const ReceiptRow& a, const ReceiptRow& b) {
    if (a.SegmentIndex != b.SegmentIndex) return a.SegmentIndex < b.SegmentIndex;
    return a.ShardIndex < b.ShardIndex;
  });
  std::bitset<kSegmentLimit * kShardLimit> seen;
  for (const ReceiptRow& row : sorted) {
    if (row.SegmentIndex >= kSegmentLimit) {
      return RulesFail(RulesReason::kReceiptSegmentRange,
                       {std::to_string(row.SegmentIndex), std::to_string(kSegmentLimit - 1)});
    }
    if (row.ShardIndex >= kShardLimit) {
      return RulesFail(RulesReason::kReceiptShardRange,
                       {std::to_string(row.ShardIndex), std::to_string(kShardLimit - 1)});
    }
    // Both range checks must come first: shard 6 of segment 0 would otherwise share slot 6 with
    // shard 0 of segment 1. Segment 2, shard 3 gives 2 * 6 + 3 = 15.
    size_t slot = size_t{row.SegmentIndex} * kShardLimit + row.ShardIndex;
    if (seen.test(slot)) return RulesFail(RulesReason::kDuplicateReceiptSlot);
    seen.set(slot);
  }
  // The fixed fields take 132 bytes, and each row 2 + 1 + 32 = 35.
  internal::Preimage p(132 + 35 * sorted.size());
  p.Tag("ostrel/storage/receipt-batch")
      .Raw(core::Sha256(core::AsBytes(chain_id)))
      .Zeros(12)
      .Raw(contract)
      .U16(2)
      .U32(miner_id)
      .Raw(intent_id)
      .U16(static_cast<uint16_t>(sorted.size()));
  for (const ReceiptRow& row : sorted)
    p.U16(row.SegmentIndex).U8(row.ShardIndex).Raw(row.ShardHash);
  return eth::Keccak256(p.View());
}

}  // namespace zelk::storage
