/*
 * Reads one page of a miner's forward active rows and joins each row to its receipt. The walk
 * stays within the miner's key prefix and starts just past the cursor, and each row's intent id
 * and slot lead to the receipt. A row that disagrees with the miner, the cursor or its receipt
 * fails the whole call instead of being skipped, so a returned page has no silent gaps.
 */
#include "x/storage/keeper/upload/receipts/active_listing.h"

#include <algorithm>
#include <limits>

#include "platform/chain/store/prefix_end.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/upload/receipts/active_row.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

core::Result<ActiveReceiptPage> ListActiveReceipts(const Keeper& k, chain::Context& ctx,
                                                   uint32_t miner_id, uint64_t cursor,
                                                   uint32_t limit) {
  if (limit < 1 || limit > kActiveReceiptListLimit) {
    return core::Fail(Wrapf(ErrActiveIndexInvariant(),
                            "active receipt limit must be between 1 and %d",
                            {Dec(kActiveReceiptListLimit)}));
  }
  ASSIGN_OR_RETURN(RegistryKeeper * registry, k.requireRegistry());
  ASSIGN_OR_RETURN(auto miner, registry->GetMiner(ctx, miner_id));
  if (!miner.found) {
    return core::Fail(Wrapf(ErrMinerRecordInvalid(), "miner %d not found", {Dec(miner_id)}));
  }
  ActiveReceiptPage page;
  page.next_cursor = cursor;
  page.total = miner.value.ActiveReceipts;
  // The largest cursor must leave here, because cursor + 1 below would wrap to 0 and start the
  // listing over.
  if (page.total == 0 || cursor == std::numeric_limits<uint64_t>::max()) return page;

  // The start key is inclusive, hence the + 1: cursor 7 starts at sequence 8 and row 7 is not
  // repeated.
  const core::Bytes start = ForwardActiveKey(miner_id, cursor + 1);
  const std::optional<core::Bytes> end = chain::PrefixEnd(ForwardActivePrefix(miner_id));
  auto st = k.store(ctx);
  ASSIGN_OR_RETURN(auto it,
                   st.Ascending(start, end ? std::optional<core::ByteView>(*end) : std::nullopt));
  uint64_t last = cursor;
  for (; it->Valid() && page.rows.size() < limit; it->Next()) {
    ASSIGN_OR_RETURN(ActiveRow row, [&]() -> core::Result<ActiveRow> {
      auto parsed = ParseForwardRow(it->Key(), it->Value());
      if (!parsed || parsed->miner != miner_id) {
        return core::Fail(
            Wrapf(ErrActiveIndexInvariant(), "forward index shape or miner mismatch"));
      }
      return *parsed;
    }());
    // Keeps next_cursor above the cursor passed in whenever the page has rows, so a caller that
    // pages on cannot loop.
    if (row.seq <= cursor) {
      return core::Fail(Wrapf(ErrActiveIndexInvariant(), "forward sequence did not advance"));
    }
    ASSIGN_OR_RETURN(auto receipt, GetReceipt(k, ctx, row.intent_id, row.slot));
    if (!receipt.found || receipt.value.MinerID != miner_id) {
      return core::Fail(
          Wrapf(ErrActiveIndexInvariant(), "active row points to a missing or foreign receipt"));
    }
    page.rows.push_back(ActiveReceiptOf(row, receipt.value));
    last = row.seq;
  }
  RETURN_IF_ERROR(it->Close());
  page.next_cursor = last;
  return page;
}

}  // namespace zelk::storage::keeper
