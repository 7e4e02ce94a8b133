/*
 * Moves `size` bytes of one shard from reserved to used in two places, the miner's aggregate for
 * the intent and the miner's registry record, and counts one more reference to the shard. The
 * three records are read and checked before the first write, so a transfer refused by a check
 * leaves them as they were. The writes follow in the order aggregate, miner, shard reference,
 * straight on `ctx`.
 */
#include "x/storage/keeper/commits/reserved_transfer.h"

#include <limits>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/base/keeper_errors.h"
#include "x/storage/keeper/keys/commit_keys.h"
#include "x/storage/keeper/state/intent_records.h"

namespace zelk::storage::keeper {

namespace {

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

// The reservation and used space of one holder, checked for the move of `size` bytes.
core::Status CheckMovable(uint64_t reserved, uint64_t used, uint64_t size) {
  if (reserved < size) return core::Fail("aggregate reservation is insufficient");
  // Compares against the remainder so that the test cannot wrap: with used = 2^64 - 3 and size = 4
  // the limit is 2^64 - 5 and the move is refused, whereas used + size would wrap to 1.
  if (used > kMax64 - size) return core::Fail(ErrCapacityOverflow());
  return {};
}

}  // namespace

core::Status TransferReservedToUsed(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                    uint32_t miner_id, uint64_t size, const Hash& shard_hash) {
  if (size == 0) return core::Fail("shard ref size mismatch");
  ASSIGN_OR_RETURN(auto agg, GetMinerIntentAggregate(k, ctx, intent_id, miner_id));
  if (!agg.found) return core::Fail("miner intent aggregate not found");
  RETURN_IF_ERROR(CheckMovable(agg.value.ReservedBytes, agg.value.UsedBytes, size));

  ASSIGN_OR_RETURN(RegistryKeeper * registry, k.requireRegistry());
  ASSIGN_OR_RETURN(auto miner, registry->GetMiner(ctx, miner_id));
  if (!miner.found) return core::Fail(ErrMinerRecordInvalid());
  RETURN_IF_ERROR(CheckMovable(miner.value.ReservedBytes, miner.value.UsedBytes, size));

  ASSIGN_OR_RETURN(auto ref, GetShardRef(k, ctx, miner_id, intent_id, shard_hash));
  ShardRef next{1, 0, size};
  if (ref.found) {
    if (ref.value.ShardSize != size) return core::Fail("shard ref size mismatch");
    if (ref.value.TotalRefs == std::numeric_limits<uint16_t>::max()) {
      return core::Fail("shard ref count overflow");
    }
    // A known shard keeps its stored fields and gains one reference; the bytes still move on each
    // call.
    next = ref.value;
    ++next.TotalRefs;
  }

  MinerIntentAggregate a = agg.value;
  // Cannot go below zero, since CheckMovable passed on these same values.
  a.ReservedBytes -= size;
  a.UsedBytes += size;
  RETURN_IF_ERROR(SetMinerIntentAggregate(k, ctx, intent_id, miner_id, a));
  Miner m = miner.value;
  m.ReservedBytes -= size;
  m.UsedBytes += size;
  RETURN_IF_ERROR(registry->SetMiner(ctx, m));
  return k.store(ctx).Set(ShardRefKey(miner_id, intent_id, shard_hash), EncodeShardRef(next));
}

}  // namespace zelk::storage::keeper
