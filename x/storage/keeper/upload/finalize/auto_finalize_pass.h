// The per-block pass over the auto-finalize queue (auto_finalize_queue.h). At most `limit`
// due entries are examined per block, resuming just after the entry examined last (the cursor)
// and wrapping round, so entries that keep failing cannot starve the others. Each examined
// entry is dropped as stale (intent gone, not auto-finalising, not uploaded, or its summary
// not coverage-ready), dropped as expired (its upload deadline has passed), finalised with the
// economics of the host's resolver through the keeper's finalisation with settlement
// (finalization/finalize_with_economics.h), or, when its handling fails, moved to a
// later height: +1, +2, +4, +8, then +16 blocks; the 16th failed attempt drops it
// ("ostrel.storage.auto_finalize_retry_exhausted"). The finalised intents of one block hold at
// most `budget` committed receipts together.
//
// Each examined entry is handled on a branch of its own, so that a failure leaves nothing of
// that attempt behind and never stops the pass: no single entry may stop the chain. A failure
// the resolver marks as transient (auto_finalize_transient.h) is retried under its code; any
// other under the code of its registered error (0 for none), and is named as well: the pass
// logs an error line and emits "ostrel.storage.auto_finalize_blocked" ("intent_id", "height",
// "error"). A stored row the pass cannot read (a key of another width, a value that does not
// decode or breaks the queue's invariants, a second key of one intent, a damaged cursor) is
// parked at once (state/entry_backoff.h), value and all, and named in the block's events,
// "ostrel.storage.auto_finalize_row_parked" ("key" in hexadecimal, "error": the reader's text);
// the pass goes on with the rest. Only a failing store or reschedule ends the pass with an
// error, and then nothing of it but the parked rows remains.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/upload/finalize/finalize_economics.h"
#include "x/storage/types/records/state_intent.h"

namespace zelk::storage::keeper {

// Decides the economics of an automatic finalisation; supplied by the host application.
using AutoFinalizeResolver = std::function<core::Result<FinalizeEconomics>(
    chain::Context& ctx, const Hash& intent_id, const Intent& intent)>;

struct AutoFinalizeBlockResult {
  uint32_t QueueDepth = 0;
  uint16_t Checked = 0;
  uint16_t Finalized = 0;
  uint16_t FinalizedReceipts = 0;
  uint16_t Stale = 0;
  uint16_t Expired = 0;
  uint16_t Retried = 0;
  uint16_t Exhausted = 0;

  bool operator==(const AutoFinalizeBlockResult&) const = default;
};

inline constexpr uint8_t kAutoFinalizeExamineLimit = 4;
inline constexpr uint16_t kAutoFinalizeReceiptBudget = 512;

// The pass with the host's resolver, which it requires: the end-of-block work cannot be wired
// without it, so that a forgotten resolver fails at start-up instead of turning the queue off.
class AutoFinalizer {
 public:
  // "auto-finalize resolver is required" when it is empty.
  static core::Result<AutoFinalizer> New(AutoFinalizeResolver resolver);

  // The pass with the limit 4 and the budget 512.
  core::Result<AutoFinalizeBlockResult> ProcessBlock(const Keeper& k, chain::Context& ctx) const;
  // The pass with its own limits; a zero limit or budget gives the queue invariant error and
  // touches nothing.
  core::Result<AutoFinalizeBlockResult> processBlock(const Keeper& k, chain::Context& ctx,
                                                     uint8_t limit, uint16_t budget) const;

 private:
  explicit AutoFinalizer(AutoFinalizeResolver resolver) : resolver_(std::move(resolver)) {}

  AutoFinalizeResolver resolver_;
};

}  // namespace zelk::storage::keeper
