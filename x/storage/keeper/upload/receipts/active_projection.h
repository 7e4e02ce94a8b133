// The active receipts of finalised deals and the working set through which an intent's active
// rows change.
//
//   forward 0x86 | miner u32 | sequence u64   -> intent id | slot u16   (per miner, by age)
//   reverse 0x9E | intent id | slot u16       -> miner u32 | sequence u64
//   by intent 0xBE 0x03 | miner u32 | intent id | sequence u64 -> marker, beside each forward
//             row, so that the checks of one intent's rows walk that intent's rows only
//
// A receipt is active while its intent is finalised (status 5) with active storage (3), no
// access reason, not expired, and its miner is not the intent's owner. Each miner numbers its
// rows from its ActiveNextSeq, never reusing a number. Miner ActiveReceipts and StoredBytes,
// the intent aggregates' ActiveReceipts, ActiveBytes and RewardBytes, and the shard
// references' ActiveRefs move with the rows; a shard hash held twice by one miner in one
// intent counts twice in ActiveBytes but once in RewardBytes and StoredBytes.
//
// Changes are gathered in an ActiveProjection by the operations below, which never write the
// store, and written at once by commitActiveProjection. A projection serves one intent and one
// call; a caller that gets an error drops it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/records/state_miner.h"
#include "x/storage/types/records/state_receipt.h"

namespace zelk::storage::keeper {

struct ActiveIndexEdge {
  uint32_t miner = 0;
  uint64_t seq = 0;
  uint16_t slot = 0;
};

struct ActiveProjection {
  std::map<uint32_t, Miner> miners;
  std::map<uint32_t, MinerIntentAggregate> aggregates;
  std::map<core::Bytes, ShardRef> shardRefs;  // by shard reference key
  std::vector<ActiveIndexEdge> removed;
  std::vector<ActiveIndexEdge> added;
};

struct ActiveChange {
  uint16_t receipts = 0;
  uint64_t bytes = 0;
};

// Whether the receipt of `miner` in `intent` may be active at `time`.
bool ActiveMembership(const Intent& intent, const Miner& miner, uint32_t miner_id, int64_t time);

// The working copies, read through the projection once.
core::Result<Miner> activeMiner(const Keeper& k, chain::Context& ctx, ActiveProjection& p,
                                uint32_t miner_id);
core::Result<MinerIntentAggregate> activeAggregate(const Keeper& k, chain::Context& ctx,
                                                   ActiveProjection& p, uint32_t miner_id,
                                                   const Hash& intent_id);
core::Result<ShardRef> activeShardRef(const Keeper& k, chain::Context& ctx, ActiveProjection& p,
                                      uint32_t miner_id, const Hash& intent_id,
                                      const Hash& shard_hash);

// Every aggregate of the intent (the working copy where there is one) holds no active state.
core::Status assertActiveProjectionZero(const Keeper& k, chain::Context& ctx,
                                        const ActiveProjection& p, const Hash& intent_id);
// Checks the intent's forward and reverse rows against each other; true when any exists.
core::Result<bool> validateActiveIndexes(const Keeper& k, chain::Context& ctx,
                                         const Hash& intent_id, const Intent& intent);
core::Status ensureNoActiveIndexes(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                   const Intent& intent);
// Gathers the removal of every active row of the intent.
core::Result<ActiveChange> deactivateActiveReceipts(const Keeper& k, chain::Context& ctx,
                                                    ActiveProjection& p, const Hash& intent_id,
                                                    const Intent& intent);
// Gathers a row for every committed receipt eligible at `time` under `intent` as passed in;
// the intent must have no active rows.
core::Result<ActiveChange> activateEligibleReceipts(const Keeper& k, chain::Context& ctx,
                                                    ActiveProjection& p, int64_t time,
                                                    const Hash& intent_id, const Intent& intent);
// Writes the rows, every record of the projection and the intent, all or nothing.
core::Status commitActiveProjection(const Keeper& k, chain::Context& ctx,
                                    const ActiveProjection& p, const Hash& intent_id,
                                    const Intent& intent);

}  // namespace zelk::storage::keeper
