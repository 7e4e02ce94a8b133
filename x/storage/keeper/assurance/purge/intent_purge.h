// The purge of closed intents. Closing an intent's storage for good queues it (0x8E | intent
// id -> PurgeProgress, the next receipt slot); the end-of-block lifecycle sweep then takes at
// most 64 queued intents, in ascending intent id, and removes up to `limit` receipt slots of
// each: the receipt and its index rows, the shard reference count, the miner's and the
// aggregate's committed bytes, and the slot's pending activations, with a delete task for the
// miner that held the shard. After the last slot the intent's segments, commit summary,
// aggregates, collection records, key envelopes and delete generations go, and its storage
// status becomes deleted. Each intent's share of a block is one branch: all or nothing.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/assurance_keeper.h"
#include "x/storage/keeper/core/ports/found.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/records/state_purge_progress.h"

namespace zelk::storage::keeper {

// An absent or empty value is not found; "decode purge progress %x: %w".
core::Result<Found<PurgeProgress>> GetPurgeProgress(const Keeper& k, chain::Context& ctx,
                                                    const Hash& intent_id);
// Gives the number of queue entries handled (finished, advanced or dropped for a missing
// intent), taking at most 64 due entries in key order. Each entry runs on a branch of its own;
// one that fails (an intent that is not terminating or deleted, "intent lifecycle transition
// is invalid: purge of intent %x in storage status %d"; a cursor past the last slot, "...: purge
// of intent %x at slot %d of %d"; the errors of the slot purge and the finish) leaves nothing
// behind, is backed off (state/entry_backoff.h) and named in the block's events,
// "ostrel.storage.purge_retry" ("intent_id", "attempts", "next_height", "error"), and after its
// 16th failure parked, "ostrel.storage.purge_parked" ("intent_id", "attempts", "error").
// A row the sweep cannot read is parked at once (state/entry_backoff.h) and named,
// "ostrel.storage.purge_row_parked" ("key": the row's whole key in hexadecimal, "error"): a
// queue key of another width ("intent lifecycle transition is invalid: purge queue key length
// %d"), or an entry's back-off row that is not 10 bytes ("entry back-off of %d bytes"; its entry
// is then handled as due). Errors: the store's.
core::Result<uint32_t> SweepPurges(const Keeper& k, chain::Context& ctx, uint32_t limit);
core::Status purgeReceiptSlot(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                              uint16_t slot);
core::Status finishPurge(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                         const Intent& intent);

// The keeper's AssuranceKeeper port: the purge sweep over a copy of the keeper. It must
// outlive every keeper that points at it.
class KeeperAssurance final : public AssuranceKeeper {
 public:
  explicit KeeperAssurance(const Keeper& keeper) : keeper_(keeper.WithAssurance(this)) {}
  KeeperAssurance(const KeeperAssurance&) = delete;
  KeeperAssurance& operator=(const KeeperAssurance&) = delete;

  core::Result<uint32_t> SweepPurges(chain::Context& ctx, uint32_t limit) override;

  const Keeper& keeper() const { return keeper_; }

 private:
  Keeper keeper_;
};

}  // namespace zelk::storage::keeper
