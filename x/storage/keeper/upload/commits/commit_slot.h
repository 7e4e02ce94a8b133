// The commit of one receipt slot of an intent: the receipt is stored, its bit set in the
// commit summary with the coverage, diversity and miner counters, the receipt root updated,
// the receipt indexed under its miner and queued for activation, and the shard's bytes moved
// from the miner's reservation to its used space. The commit that makes the intent's coverage
// ready moves it to uploaded, and an auto-finalising intent then enters the auto-finalize queue
// for the next height.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/upload/commits/commit_work.h"
#include "x/storage/types/records/state_receipt.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// Commits one slot against the batch's working set (commit_work.h): the slot's own rows (its
// receipt, its miner index entry, its pending activation) are written to `ctx` at once, the
// intent, summary, segment, aggregate, miner and shard reference change in `work` and reach
// the store with FlushCommitWork. The caller runs the batch in a branch it drops on any error.
// Errors: "slot %d outside intent geometry", "segment %d not found", "receipt miner %d does not
// match assignment %d", "receipt slot already holds different content", "capacity counter
// overflow", "miner intent aggregate not found", the receipt tree's, the transfer's, the
// queue's.
// True when committed; false, changing nothing, when the slot already held exactly this
// receipt.
core::Result<bool> CommitSlot(const Keeper& k, chain::Context& ctx, CommitWork& work, uint16_t slot,
                              const Receipt& receipt, uint64_t size, const Hash& commit_hash);

}  // namespace zelk::storage::keeper
