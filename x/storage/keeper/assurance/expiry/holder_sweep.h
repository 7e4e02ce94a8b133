// The challenges of a holder whose proof failed. One random challenge an epoch finds a lost
// shard among a miner's many only by chance, and a miner that lost its store (a wiped disk)
// still proves the shards it has rebuilt or received since, so its streak of failures keeps
// going back to 0 and the walk of holder_repairs.h never runs for it: its lost shards would
// be found one random challenge at a time. Instead, the failure of a shard that had no live
// repair task sweeps the holder: every other active receipt of the miner without a live task
// gets a challenge of its own, due kHolderSweepDeadlines proof deadlines later: the time a
// miner that was only down a moment needs to come back and answer them all. The shards the
// miner still has are proven; each one it lost fails and opens its own automatic repair
// (scheduleAutomaticRepair). A retrieval probe that the miner misses, counted against it, sweeps
// it the same way, the probed shard included: an epoch's probes reach far more miners than its
// storage challenges, so a holder gone is most often first seen missing a probe. A probe
// blames no storage counter; only the sweep's own challenges that fail do.
// Failures until the sweep's challenges are due start no other sweep (a miner down a moment
// misses many challenges, and the sweep has asked for every shard already), nor do those of
// the sweep's own challenges that expire in the block the row goes. Each of them opens its
// slot's task, so a sweep started later asks only for the shards proven the time before, and
// the sweeps end.
//
// The sweep's row, written at the failure and walked at the end of blocks, a bounded number of
// receipts a block, from its cursor in the miner's active sequence:
//
//   0x91 0x05 | miner id u32  ->  0x01 | seed u64 | held until i64 [| active sequence u64]
//
// a version byte, the seed of the sweep's challenges (from the failed challenge's id), the
// block time until which the row stays (the failure's plus the sweep's challenge deadline),
// then the sequence of the last receipt walked (absent before the first; 2^64 - 1 once the
// walk has passed the miner's last active receipt). The row goes when the walk is done and the
// time held is over, or when the miner record is gone; a failure while the row stays starts no
// sweep.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// The proof deadlines a sweep's challenge gives.
inline constexpr int64_t kHolderSweepDeadlines = 2;
// Receipts walked a block, across every holder being swept.
inline constexpr uint32_t kHolderSweepReceiptsPerBlock = 64;

// Called on a failure of `miner_id` whose shard had no live repair task, or on a retrieval
// probe it missed: starts a sweep, seeded from `failed_challenge`, unless one is under way.
// The store's errors.
core::Status markHolderSweep(const Keeper& k, chain::Context& ctx, uint32_t miner_id,
                             const Hash& failed_challenge);

// Walks at most `limit` active receipts of the holders being swept, in ascending miner id, and
// gives how many challenges it made. Errors: "malformed holder sweep row %x" (the key), and
// those of the readers and writers; nothing of a failed call is kept by a caller that drops
// its branch.
core::Result<uint32_t> AdvanceHolderSweeps(const Keeper& k, chain::Context& ctx, uint32_t limit);

}  // namespace zelk::storage::keeper
