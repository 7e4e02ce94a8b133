// The per-block pass over the auto-finalize queue (auto_finalize_queue.h). At most `limit`
// due entries are examined per block, resuming just after the entry examined last (the cursor)
// and wrapping round, so entries that keep failing cannot starve the others. Each examined
// entry is dropped as stale (intent gone, not auto-finalising, not uploaded, or its summary
// not coverage-ready), dropped as expired (its upload deadline has passed), finalised with the
// economics of the host's resolver through the keeper's finalisation with settlement
// (finalization/finalize_with_economics.h), or, on a transient failure, moved to a
// later height: +1, +2, +4, +8, then +16 blocks; the 16th failed attempt drops it. The
// finalised intents of one block hold at most `budget` committed receipts together.
//
// Any other failure ends the pass and rolls all of it back. Since every node must agree, no
// entry is skipped: the failing entry stops the end-of-block work each block until it can be
// handled. So that it does not do so silently, each such block the pass logs an error line and
// emits "ostrel.storage.auto_finalize_blocked" ("intent_id", "height", "error") on the
// caller's context, outside the rolled-back pass.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/base/keeper.h"
#include "x/storage/keeper/finalize/finalize_economics.h"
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
