/*
 * Reads, appends and deletes the numbered tranches of a deal's miner fee along with the time-index
 * rows that point at them. The intent's ReleaseTrancheCount ties it together: reading trusts it as
 * the exact number of tranches, appending uses it as the next number, and deletion takes it from
 * the caller. Nothing here opens a branch, so a caller that needs all or nothing must pass a
 * branched context.
 */
#include "x/storage/keeper/deal/lifecycle/deal_release_state.h"

#include <limits>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/keys/prefixes.h"
#include "x/storage/keeper/core/state/intent_records.h"

namespace zelk::storage::keeper {

core::Result<std::vector<DealReleaseTranche>> dealReleaseTranches(const Keeper& k,
                                                                  chain::Context& ctx,
                                                                  const Hash& intent_id) {
  auto intent = GetIntent(k, ctx, intent_id);
  if (!intent || !intent->found) return core::Fail(ErrReleaseTrancheInvariant());
  std::vector<DealReleaseTranche> tranches;
  // A count of 3 reads numbers 0, 1 and 2; a gap at 1 fails the call instead of giving a shorter
  // list.
  for (uint32_t i = 0; i < intent->value.ReleaseTrancheCount; ++i) {
    ASSIGN_OR_RETURN(Found<DealReleaseTranche> t, GetDealReleaseTranche(k, ctx, intent_id, i));
    if (!t.found) return core::Fail(ErrReleaseTrancheInvariant());
    tranches.push_back(std::move(t.value));
  }
  return tranches;
}

// Collects the index keys first and deletes afterwards, because the keys are worked out from the
// tranches that are about to go.
core::Status deleteDealReleaseState(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                    uint32_t count) {
  auto store = k.store(ctx);
  // Each tranche's first release and its window's end: where finalisation and a renewal put
  // the intent's rows, unless a sweep has moved them since.
  std::vector<core::Bytes> rows;
  for (uint32_t i = 0; i < count; ++i) {
    ASSIGN_OR_RETURN(Found<DealReleaseTranche> t, GetDealReleaseTranche(k, ctx, intent_id, i));
    if (!t.found) continue;
    const int64_t epoch = t.value.ReleaseEpochSeconds;
    // Tested by subtraction so that the sum cannot overflow, and epoch >= 0 keeps the subtraction
    // itself in range. A start of 1000 with an epoch of 3600 gives the row at 4600.
    if (epoch >= 0 && t.value.StartUnix <= std::numeric_limits<int64_t>::max() - epoch) {
      rows.push_back(DeferredReleaseKey(t.value.StartUnix + epoch, intent_id));
    }
    rows.push_back(PermanentSubsidyKey(t.value.EndUnix, intent_id));
  }
  // The rows the sweeps moved, listed under the intent.
  {
    const core::Bytes listed = MovedReleaseRowsPrefix(intent_id);
    ASSIGN_OR_RETURN(auto it, store.PrefixAscending(listed));
    for (; it->Valid(); it->Next()) {
      core::ByteView key = it->Key();
      // After the listed prefix come one index byte and eight time bytes; keys of another length
      // are passed over.
      if (key.size() != listed.size() + 9) continue;
      const uint8_t index = key[listed.size()];
      const auto time = static_cast<int64_t>(ReadBigEndian(key, listed.size() + 1, 8));
      // Turns the listing back into the index row's own key, where the time stands before the
      // intent id: 0x9A with time 500 becomes 0x9A, 500, id.
      rows.push_back(KeyBytes({index}).Time(time).Id(intent_id));
    }
    RETURN_IF_ERROR(it->Close());
  }
  // The tranche keys share their 33-byte head; only the number after it changes.
  core::Bytes key = ReleaseTranchePrefix(intent_id);
  const size_t head = key.size();
  key.resize(head + 4);
  for (uint32_t i = 0; i < count; ++i) {
    // Writes the number big-endian: 258 becomes the bytes 0, 0, 1, 2.
    for (int b = 0; b < 4; ++b) key[head + b] = static_cast<uint8_t>(i >> (24 - 8 * b));
    RETURN_IF_ERROR(store.Delete(key));
  }
  // The list is not deduplicated and may name rows a sweep has already moved, so DeleteReleaseRow
  // has to accept an absent key.
  for (const core::Bytes& row : rows) RETURN_IF_ERROR(DeleteReleaseRow(k, ctx, row));
  return {};
}

core::Result<CommittedReceiptCounts> committedReceiptCounts(const Keeper& k, chain::Context& ctx,
                                                            const Hash& intent_id) {
  ASSIGN_OR_RETURN(auto aggregates, aggregatesForIntent(k, ctx, intent_id));
  CommittedReceiptCounts counts;
  // Aggregates of 2, 0 and 4 receipts give two entries and a total of 6.
  for (const auto& [miner, agg] : aggregates) {
    if (agg.CommittedReceipts == 0) continue;
    counts.per_miner[miner] = agg.CommittedReceipts;
    counts.total += agg.CommittedReceipts;
  }
  return counts;
}

core::Status appendDeferredTranche(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                   Intent& intent, const DealReleaseTranche& t) {
  if (intent.ReleaseTrancheCount == std::numeric_limits<uint32_t>::max() ||
      t.StartUnix > std::numeric_limits<int64_t>::max() - t.ReleaseEpochSeconds) {
    return core::Fail(ErrReleaseTrancheInvariant());
  }
  auto store = k.store(ctx);
  const core::Bytes key = DeferredReleaseKey(t.StartUnix + t.ReleaseEpochSeconds, intent_id);
  ASSIGN_OR_RETURN(auto held, store.Get(key));
  // A marker already there is accepted: the key holds time and intent but no tranche number, so
  // two tranches of one intent can share a row.
  if (held && (held->empty() || (*held)[0] != prefix::kMarker)) {
    return core::Fail(ErrReleaseTrancheInvariant());
  }
  RETURN_IF_ERROR(SetDealReleaseTranche(k, ctx, intent_id, intent.ReleaseTrancheCount, t));
  RETURN_IF_ERROR(store.Set(key, core::Bytes{prefix::kMarker}));
  // Raised last, so a failed write leaves the caller's intent as it was. With a count of 2 the
  // tranche is stored as number 2 and the count becomes 3.
  ++intent.ReleaseTrancheCount;
  return {};
}

}  // namespace zelk::storage::keeper
