/*
 * Reads one bounded window of a miner's numbered rows by direct key lookups, so the work depends
 * on the numbers tried and not on the rows found. sampleActiveReceipts loads the miner record,
 * opens a pass or resumes the stored one, checks each row met against its receipt and intent, and
 * then moves the position on. The miner record is both the input and the memory of the pass, and
 * it is written once, after the last read has succeeded. SampleActiveReceipts is a thin wrapper
 * over the same step.
 */
#include "x/storage/keeper/upload/receipts/active_sampling.h"

#include <algorithm>
#include <limits>

#include "platform/core/sha256.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/upload/receipts/active_projection.h"
#include "x/storage/keeper/upload/receipts/active_row.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

uint64_t activeScanSeedOrdinal(uint64_t seed, uint32_t miner_id, uint64_t limit) {
  const core::Bytes input = KeyBytes({}).U64(seed).U32(miner_id);
  const core::Sha256Digest d = core::Sha256(input);
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | d[i];
  // The remainder lies in [0, limit), as the cursor checks of later calls require.
  return v % limit;
}

core::Result<ActiveSample> sampleActiveReceipts(const Keeper& k, chain::Context& ctx,
                                                uint32_t miner_id, uint64_t seed, int64_t time) {
  ASSIGN_OR_RETURN(RegistryKeeper * registry, k.requireRegistry());
  ASSIGN_OR_RETURN(auto found, registry->GetMiner(ctx, miner_id));
  if (!found.found) {
    return core::Fail(Wrapf(ErrMinerRecordInvalid(), "miner %d not found", {Dec(miner_id)}));
  }
  Miner miner = found.value;
  ActiveSample out;
  // This return comes before any scan field changes, so an open pass keeps its position while the
  // miner has nothing active.
  if (miner.ActiveReceipts == 0) return out;
  const uint64_t next = miner.ActiveNextSeq;
  if (next == 0) {
    return core::Fail(Wrapf(ErrActiveIndexInvariant(),
                            "miner %d has active receipts but no sequence allocator",
                            {Dec(miner_id)}));
  }
  if (next == std::numeric_limits<uint64_t>::max()) {
    return core::Fail(Wrapf(ErrCapacityOverflow(), "miner %d active sequence allocator exhausted",
                            {Dec(miner_id)}));
  }

  const bool starting = !miner.ActiveScanInitialized;
  uint64_t limit, cursor, start;
  // The seed counts only here. A call that resumes a pass ignores its seed and goes on from the
  // stored cursor.
  if (starting) {
    limit = next;
    start = activeScanSeedOrdinal(seed, miner_id, limit);
    cursor = start;
  } else {
    limit = miner.ActiveScanLimit;
    cursor = miner.ActiveScanCursor;
    start = miner.ActiveScanStart;
    if (limit == 0 || cursor >= limit || start >= limit) {
      return core::Fail(Wrapf(ErrActiveIndexInvariant(),
                              "miner %d initialized scan has limit %d cursor %d start %d",
                              {Dec(miner_id), Dec(limit), Dec(cursor), Dec(start)}));
    }
  }
  // With limit 100 and start 90, the first call covers 90 to 99 and 0 to 53 and leaves the cursor
  // at 54. The second has 90 - 54 = 36 numbers left, 54 to 89, and ends the pass.
  uint64_t remaining = cursor <= start ? start - cursor : limit - cursor + start;
  // Cursor equal to start means a pass that has not moved yet, since a pass that comes back to its
  // start is closed below. The whole circle is therefore still to do.
  if (remaining == 0) remaining = limit;
  const uint64_t window = std::min(remaining, kActiveScanWindow);

  auto st = k.store(ctx);
  for (uint64_t i = 0; i < window; ++i) {
    // Comparing i with limit - cursor, instead of cursor + i with limit, keeps the test free of
    // overflow.
    const uint64_t ordinal = i < limit - cursor ? cursor + i : cursor + i - limit;
    ASSIGN_OR_RETURN(auto value, st.Get(ForwardActiveKey(miner_id, ordinal)));
    // Gaps are normal, as removed rows leave their numbers empty for good. They still use up the
    // window.
    if (!value) continue;
    std::optional<ActiveRow> row = ParseForwardValue(*value);
    if (!row) {
      return core::Fail(Wrapf(ErrActiveIndexInvariant(), "forward index shape %d at ordinal %d",
                              {Dec(value->size()), Dec(ordinal)}));
    }
    row->miner = miner_id;
    row->seq = ordinal;
    ASSIGN_OR_RETURN(auto receipt, GetReceipt(k, ctx, row->intent_id, row->slot));
    if (!receipt.found || receipt.value.MinerID != miner_id) continue;
    ASSIGN_OR_RETURN(auto intent, GetIntent(k, ctx, row->intent_id));
    if (!intent.found || !ActiveMembership(intent.value, miner, miner_id, time)) continue;
    out.rows.push_back(ActiveReceiptOf(*row, receipt.value));
  }
  out.examined = window;

  // A window that ends exactly at limit gives cursor 0, never limit, which the check on resuming
  // would refuse.
  miner.ActiveScanCursor = window < limit - cursor ? cursor + window : window - (limit - cursor);
  if (window == remaining) {
    miner.ActiveScanInitialized = false;
    miner.ActiveScanLimit = 0;
    miner.ActiveScanStart = 0;
  } else if (starting) {
    // Limit and start are fixed by the first call and stay as they are until the pass ends.
    miner.ActiveScanInitialized = true;
    miner.ActiveScanLimit = limit;
    miner.ActiveScanStart = start;
  }
  RETURN_IF_ERROR(registry->SetMiner(ctx, miner));
  return out;
}

core::Result<std::vector<ActiveReceipt>> SampleActiveReceipts(const Keeper& k, chain::Context& ctx,
                                                              uint32_t miner_id, uint64_t seed,
                                                              int64_t time) {
  ASSIGN_OR_RETURN(ActiveSample s, sampleActiveReceipts(k, ctx, miner_id, seed, time));
  return std::move(s.rows);
}

}  // namespace zelk::storage::keeper
