/*
 * Keeps one row of running counts by differences: a count function loads the row, works out what
 * the coming write changes against the record still in the store, and saves the row only if a
 * number moved. It must therefore run before that write. Without the row, counting does nothing
 * and creates none, since a row begun midway would miss the intents already stored.
 */
#include "x/storage/keeper/core/state/intent_totals.h"

#include <string>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/keys/prefixes.h"

namespace zelk::storage::keeper {

namespace {

constexpr size_t kWidth = 32;

core::Bytes TotalsKey() { return KeyBytes({prefix::kIntentTotals}); }

core::Status Counted(const Keeper& k, chain::Context& ctx, IntentTotals t) {
  return SetIntentTotals(k, ctx, t);
}

}  // namespace

core::Result<std::optional<IntentTotals>> GetIntentTotals(const Keeper& k, chain::Context& ctx) {
  ASSIGN_OR_RETURN(std::optional<core::Bytes> raw, k.store(ctx).Get(TotalsKey()));
  if (!raw) return std::optional<IntentTotals>();
  if (raw->size() != kWidth) {
    return core::Fail("intent totals width " + std::to_string(raw->size()) + ", want 32");
  }
  IntentTotals t;
  t.intents = ReadBigEndian(*raw, 0, 8);
  t.finalized = ReadBigEndian(*raw, 8, 8);
  // The high word is stored first: words 1 and 5 give 2^64 + 5. The cast must precede the shift,
  // because shifting a 64-bit value by 64 is undefined.
  t.committed_bytes = (static_cast<unsigned __int128>(ReadBigEndian(*raw, 16, 8)) << 64) |
                      ReadBigEndian(*raw, 24, 8);
  return std::optional<IntentTotals>(t);
}

core::Status SetIntentTotals(const Keeper& k, chain::Context& ctx, const IntentTotals& t) {
  const core::Bytes value = KeyBytes({})
                                .U64(t.intents)
                                .U64(t.finalized)
                                .U64(static_cast<uint64_t>(t.committed_bytes >> 64))
                                .U64(static_cast<uint64_t>(t.committed_bytes))
                                .Bytes();
  return k.store(ctx).Set(TotalsKey(), value);
}

core::Status CountIntentWrite(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                              const Intent& next) {
  ASSIGN_OR_RETURN(std::optional<IntentTotals> totals, GetIntentTotals(k, ctx));
  if (!totals) return {};
  IntentTotals t = *totals;
  ASSIGN_OR_RETURN(std::optional<core::Bytes> raw, k.store(ctx).Get(IntentKey(intent_id)));
  bool was_finalized = false;
  if (raw) {
    ASSIGN_OR_RETURN(Intent stored, DecodeIntent(*raw));
    was_finalized = stored.Status == kIntentStatusFinalized;
  } else {
    // No record under this id yet, so the write adds an intent; a rewrite leaves this number
    // alone.
    ++t.intents;
  }
  const bool is_finalized = next.Status == kIntentStatusFinalized;
  // Only a change across the finalised status counts: pending to finalised adds one, finalised
  // written again as finalised adds nothing, and leaving that status takes one off.
  if (was_finalized && !is_finalized) --t.finalized;
  if (!was_finalized && is_finalized) ++t.finalized;
  if (t == *totals) return {};
  return Counted(k, ctx, t);
}

core::Status CountSummaryWrite(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                               uint16_t segment_count, const std::optional<CommitSummary>& next) {
  ASSIGN_OR_RETURN(std::optional<IntentTotals> totals, GetIntentTotals(k, ctx));
  if (!totals) return {};
  IntentTotals t = *totals;
  ASSIGN_OR_RETURN(std::optional<core::Bytes> raw, k.store(ctx).Get(CommitSummaryKey(intent_id)));
  // An empty value counts as no summary, as it does in GetCommitSummary, so nothing is subtracted
  // for it.
  if (raw && !raw->empty()) {
    ASSIGN_OR_RETURN(CommitSummary stored, DecodeCommitSummary(*raw, segment_count));
    t.committed_bytes -= stored.CommittedBytes;
  }
  // With a total of 100 and a stored summary of 30, a new one of 50 gives 120, and a deletion
  // gives 70.
  if (next) t.committed_bytes += next->CommittedBytes;
  if (t == *totals) return {};
  return Counted(k, ctx, t);
}

}  // namespace zelk::storage::keeper
