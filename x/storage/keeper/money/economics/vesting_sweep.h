// The vesting liability's rebuild and the prune index of settled mining reward buckets.
//
//   0xA5 | due day u64 | miner address [20] | bucket day u64   the byte 0x01 (37-byte key)
//
// A claim that pays a bucket out in full indexes it for day Day + V + 7; the end-of-block
// sweep handles at most 200 due entries per block (a limit of 0 or less), deleting the buckets
// that are still settled ("ostrel.storage_vesting_bucket_pruned": miner, day, total_wei),
// moving an entry whose due day a raised V pushed later, and dropping entries whose bucket is
// gone or no longer settled. The rebuild sums Total - Released over every bucket, indexes the
// settled ones, writes the liability and its marker and emits
// "ostrel.storage_vesting_liability_built" (unclaimed_wei, settled_buckets_indexed).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_mining.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

inline constexpr int kVestingPruneDefaultLimit = 200;
inline constexpr uint64_t kVestingPruneGraceDays = 7;

// Day + V + 7 (unsigned 64-bit).
uint64_t vestingPruneDay(uint64_t bucket_day, uint32_t vesting_days);
bool bucketSettled(const MiningRewardBucket& b);

struct VestingPruneKeyParts {
  uint64_t due_day = 0;
  Address miner{};
  uint64_t bucket_day = 0;
};
std::optional<VestingPruneKeyParts> ParseVestingPruneKey(core::ByteView key);

// Writes the entry for day vestingPruneDay(bucket_day, V) and gives that day.
core::Result<uint64_t> indexVestingPrune(const Keeper& k, chain::Context& ctx,
                                         const Address& miner, uint64_t bucket_day,
                                         uint32_t vesting_days);
core::Status indexVestingPruneAt(const Keeper& k, chain::Context& ctx, const Address& miner,
                                 uint64_t bucket_day, uint64_t due_day);

struct VestingPruneEntry {
  core::Bytes key;
  Address addr{};
  uint64_t day = 0;
};
// The entries due on or before `today`, at most `limit`. Errors: "vesting prune: malformed
// index key %x", "vesting prune: malformed index marker for key %x".
core::Result<std::vector<VestingPruneEntry>> dueVestingPruneEntries(const Keeper& k,
                                                                    chain::Context& ctx,
                                                                    uint64_t today, int limit);

// The end-of-block sweep at `now` (unix seconds) with `vesting_days`; gives the number of
// buckets pruned. Errors: the index's, "vesting prune: decode bucket %x day %d: %w",
// "vesting prune: bucket day %d does not match index day %d".
core::Result<uint32_t> SweepVestingBuckets(const Keeper& k, chain::Context& ctx, int64_t now,
                                           uint32_t vesting_days, int64_t limit);

// Recomputes the liability from all buckets (see above). Errors: the parameters', the
// buckets', "vesting rebuild: close bucket iterator: %w", the writer's.
core::Result<core::BigInt> RebuildVestingLiability(const Keeper& k, chain::Context& ctx);
// The liability when its marker exists (0 without an aggregate, no error), else the rebuild.
core::Result<core::BigInt> EnsureVestingLiability(const Keeper& k, chain::Context& ctx);

}  // namespace zelk::storage::keeper
