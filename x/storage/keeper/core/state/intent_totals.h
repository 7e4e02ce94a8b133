// The chain's running totals of intents, kept by the writes of the intent records and their
// commit summaries so that the chain's statistics need no walk of every intent:
//
//   0xCB  32 bytes: intents u64 | finalised u64 | committed bytes u128 (all big-endian)
//
// intents counts the intent records (never removed), finalised those whose status is
// finalised, committed bytes the sum of the CommittedBytes of every stored commit summary. A
// chain begun without the row (genesis writes it) has none, and its readers walk instead.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/records/state_receipt.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

struct IntentTotals {
  uint64_t intents = 0;
  uint64_t finalized = 0;
  unsigned __int128 committed_bytes = 0;

  bool operator==(const IntentTotals&) const = default;
};

// Nothing when the totals are not kept; "intent totals width %d, want 32" for another width.
core::Result<std::optional<IntentTotals>> GetIntentTotals(const Keeper& k, chain::Context& ctx);
core::Status SetIntentTotals(const Keeper& k, chain::Context& ctx, const IntentTotals& t);

// Where the totals are kept, counts the intent record about to be written over whatever is
// stored under its id; the stored record's decoder's error when it does not decode.
core::Status CountIntentWrite(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                              const Intent& next);
// Where the totals are kept, counts the commit summary about to be written (`next`) or
// deleted (nothing) over the stored one; the stored summary's decoder's error.
core::Status CountSummaryWrite(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                               uint16_t segment_count, const std::optional<CommitSummary>& next);

}  // namespace zelk::storage::keeper
