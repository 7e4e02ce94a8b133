// The commit of one receipt slot of an intent: the receipt is stored, its bit set in the
// commit summary with the coverage, diversity and miner counters, the receipt root rebuilt,
// the receipt indexed under its miner and queued for activation, and the shard's bytes moved
// from the miner's reservation to its used space. The commit that makes the intent's coverage
// ready moves it to uploaded, and an auto-finalising intent then enters the auto-finalize queue
// for the next height.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/base/keeper.h"
#include "x/storage/types/records/state_receipt.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

struct CommittedSlot {
  CommitSummary summary;
  bool committed = false;  // false: the slot already held exactly this receipt
};

// Atomic: a failure leaves none of the slot's writes. Errors: "intent %x not found", "slot %d
// outside intent geometry", "segment %d not found", "receipt miner %d does not match assignment
// %d", "commit summary for %x not found", "commit summary shape does not match intent
// geometry", "receipt slot already holds different content", "capacity counter overflow",
// "miner intent aggregate not found", the receipt root's, the queue's, the transfer's.
core::Result<CommittedSlot> CommitSlot(const Keeper& k, chain::Context& ctx,
                                       const Hash& intent_id, uint16_t slot,
                                       const Receipt& receipt, uint64_t size,
                                       const Hash& commit_hash);

}  // namespace zelk::storage::keeper
