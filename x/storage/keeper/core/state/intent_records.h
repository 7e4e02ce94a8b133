// The typed accessors of an intent's core records in the module store: the Intent, its
// per-segment SegmentState, its per-slot Receipt, its CommitSummary, its per-miner
// MinerIntentAggregate and the ShardRef a miner holds for one of its shards (keys:
// keys/intent_keys.h and keys/commit_keys.h; values: the canonical records).
//
// Readers give Found: an absent key (and, where said, an empty value) is found false with a
// zero record and no error. A stored value that does not decode is the decoder's error; the
// caller aborts its operation on it (the store is broken and nothing repairs it). Writers
// encode first: an encoding error is given back and nothing is written. No accessor compares
// anything in a record with its key. Store errors (out of gas) pass through everywhere.
#pragma once

#include <cstdint>
#include <map>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/found.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/records/state_receipt.h"
#include "x/storage/types/records/state_segment.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// Whether an intent of `status` still has its locked fee in the module's escrow: pending,
// committing or uploaded, not yet finalised, expired or ended.
bool HoldsEscrow(uint8_t status);

// Writes the record and its owner and file-root index entries (an entry of an earlier owner or
// root stays; readers of the indexes compare the record's Owner and FileRoot), and keeps its
// entry in the index of escrow-holding intents exactly while its status holds escrow (the
// solvency check reads that index instead of every intent ever made), and counts it in the
// intent totals (intent_totals.h).
core::Status SetIntent(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                       const Intent& intent);
core::Result<Found<Intent>> GetIntent(const Keeper& k, chain::Context& ctx, const Hash& intent_id);

// `pinned`: the six shard hashes are stored, exactly when the intent's CommitMode is 1.
core::Status SetSegmentState(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                             uint16_t segment_index, bool pinned, const SegmentState& state);
// An absent or empty value is found false.
core::Result<Found<SegmentState>> GetSegmentState(const Keeper& k, chain::Context& ctx,
                                                  const Hash& intent_id, uint16_t segment_index,
                                                  bool pinned);

// Insert-once: true when written; false, writing nothing, when the slot already holds exactly
// this receipt's bytes; "receipt slot already holds different content" when it holds other
// bytes (the stored receipt stays).
core::Result<bool> PutReceipt(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                              uint16_t slot, const Receipt& receipt);
// The shard index entry of a receipt written to (intent, slot); every writer of a slot receipt
// calls it (PutReceipt does). An entry of a receipt replaced or deleted later stays; readers of
// the index compare the receipt's ShardHash.
core::Status IndexReceiptShard(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                               uint16_t slot, const Receipt& receipt);
core::Result<Found<Receipt>> GetReceipt(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                        uint16_t slot);

// Counts the summary in the intent totals (intent_totals.h) as it writes it.
core::Status SetCommitSummary(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                              const CommitSummary& summary);
// `segment_count` is the intent's SegmentCount, which the decoder checks the widths against.
// An absent or empty value is found false.
core::Result<Found<CommitSummary>> GetCommitSummary(const Keeper& k, chain::Context& ctx,
                                                    const Hash& intent_id, uint16_t segment_count);

core::Status SetMinerIntentAggregate(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                     uint32_t miner_id, const MinerIntentAggregate& aggregate);
// An absent or empty value is found false with all counters 0.
core::Result<Found<MinerIntentAggregate>> GetMinerIntentAggregate(const Keeper& k,
                                                                  chain::Context& ctx,
                                                                  const Hash& intent_id,
                                                                  uint32_t miner_id);
// Every aggregate of an intent by miner id (ascending). Errors: "aggregate key length %d" for
// a row of another width, the decoder's.
core::Result<std::map<uint32_t, MinerIntentAggregate>> aggregatesForIntent(const Keeper& k,
                                                                           chain::Context& ctx,
                                                                           const Hash& intent_id);

core::Result<Found<ShardRef>> GetShardRef(const Keeper& k, chain::Context& ctx, uint32_t miner_id,
                                          const Hash& intent_id, const Hash& shard_hash);

}  // namespace zelk::storage::keeper
