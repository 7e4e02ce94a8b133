// The repairs of an unresponsive holder. A miner whose storage challenges expire unanswered
// kUnresponsiveHolderFailures times in a row, with no accepted proof between them, and that has
// proven nothing for one proof deadline since the first of them, is taken for gone: instead of
// waiting until the epochs' random challenges have asked for each of its shards, every slot it
// holds gets an automatic repair task (reason unavailable_miner) with a reward reserved from the
// epoch's mining budget. A miner that is only slow for a moment misses the challenges of that
// moment together, often several in one block: the wait gives a miner that is there the time to
// answer its next challenge before all its data is moved away. Meanwhile the first failure has
// opened the challenged shard's own task (scheduleAutomaticRepair).
//
// The first failure of a streak writes the holder's row; its walk over the holder's slots (its
// miner slot index, by intent and slot) runs at the end of blocks, a bounded number of slots a
// block, from the row's cursor:
//
//   0x91 0x04 | miner id u32  ->  0x01 | start time i64 [| intent id 32 | slot u16]
//
// a version byte, the block time from which the walk may run (the first failure's block time
// plus ProofDeadlineSeconds), then the last slot walked (absent before the first). The row goes
// when the walk has passed the holder's last slot, when the miner record is gone, or when the
// miner has proven again (ConsecutiveFailures back at 0), also before the walk started; a later
// failure starts a new wait and walk, which opens again the tasks that expired meanwhile.
// A task is opened only with a reward (miners leave tasks without one): when the epoch's budget
// has nothing left, as in the block that opens an epoch, the walk waits at that slot for a
// later block. An automatic task of the holder's that opened without a reward and was never
// claimed gets its reward when the walk meets it.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

inline constexpr uint64_t kUnresponsiveHolderFailures = 2;
// Slots walked a block, across every unresponsive holder.
inline constexpr uint32_t kHolderRepairSlotsPerBlock = 64;

// Called on each failure: starts the wait and walk of `miner_id`'s slots unless one is under
// way; the parameter reader's and the store's errors.
core::Status markUnresponsiveHolder(const Keeper& k, chain::Context& ctx, uint32_t miner_id);

// Walks at most `limit` slots of the unresponsive holders, in ascending miner id, and gives how
// many. Errors: "malformed holder repair row %x" (the key), "malformed miner slot key %x", and
// those of the readers, writers and openAutomaticRepair; nothing of a failed call is kept by a
// caller that drops its branch.
core::Result<uint32_t> AdvanceHolderRepairs(const Keeper& k, chain::Context& ctx, uint32_t limit);

}  // namespace zelk::storage::keeper
