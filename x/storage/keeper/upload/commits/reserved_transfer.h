// The capacity bookkeeping of one committed shard: its bytes move from the miner's reservation
// to its used space, both in the miner's aggregate for the intent and in the miner record, and
// the (miner, intent, shard hash) shard reference counts one more slot. Slots of one intent
// whose shards have the same hash on one miner share that reference.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/upload/commits/commit_work.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// Changes the working copies of `work` (written back by FlushCommitWork); all checks precede
// all changes. Errors: "shard ref size mismatch" (size 0, or a reference of
// another size), "miner intent aggregate not found", "aggregate reservation is insufficient",
// "capacity counter overflow", "miner record is invalid" (no miner), "shard ref count
// overflow", the registry's and the store's.
core::Status TransferReservedToUsed(const Keeper& k, chain::Context& ctx, CommitWork& work,
                                    uint32_t miner_id, uint64_t size, const Hash& shard_hash);

}  // namespace zelk::storage::keeper
