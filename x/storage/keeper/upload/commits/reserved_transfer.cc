/*
 * Moves a committed shard's bytes from reserved to used in two working copies, the miner's
 * aggregate for the intent and the miner itself, and counts the slot in a shard reference.
 * Everything is validated before the first counter changes.
 */
#include "x/storage/keeper/upload/commits/reserved_transfer.h"

#include <limits>
#include <optional>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/base/keeper_errors.h"
#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"

namespace zelk::storage::keeper {

namespace {

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

// The reservation and used space of one holder, checked for the move of `size` bytes.
core::Status CheckMovable(uint64_t reserved, uint64_t used, uint64_t size) {
  if (reserved < size) return core::Fail("aggregate reservation is insufficient");
  // Compares against the room left, because used + size could itself wrap around.
  if (used > kMax64 - size) return core::Fail(ErrCapacityOverflow());
  return {};
}

}  // namespace

core::Status TransferReservedToUsed(const Keeper& k, chain::Context& ctx, CommitWork& work,
                                    uint32_t miner_id, uint64_t size, const Hash& shard_hash) {
  if (size == 0) return core::Fail("shard ref size mismatch");
  ASSIGN_OR_RETURN(MinerIntentAggregate * a, workAggregate(k, ctx, work, miner_id));
  RETURN_IF_ERROR(CheckMovable(a->ReservedBytes, a->UsedBytes, size));
  ASSIGN_OR_RETURN(Miner * m, workMiner(k, ctx, work, miner_id));
  RETURN_IF_ERROR(CheckMovable(m->ReservedBytes, m->UsedBytes, size));

  core::Bytes key = ShardRefKey(miner_id, work.intent_id, shard_hash);
  std::optional<ShardRef> ref;
  // The working copy comes first: an earlier slot of this batch may have added a reference that
  // the store does not hold until the flush.
  if (auto it = work.shard_refs.find(key); it != work.shard_refs.end()) {
    ref = it->second;
  } else {
    ASSIGN_OR_RETURN(auto stored, GetShardRef(k, ctx, miner_id, work.intent_id, shard_hash));
    if (stored.found) ref = stored.value;
  }
  // A first use starts at one reference; a known one keeps its fields and gains one, after the
  // size and the 16-bit limit are checked.
  ShardRef next{1, 0, size};
  if (ref) {
    if (ref->ShardSize != size) return core::Fail("shard ref size mismatch");
    if (ref->TotalRefs == std::numeric_limits<uint16_t>::max()) {
      return core::Fail("shard ref count overflow");
    }
    next = *ref;
    ++next.TotalRefs;
  }

  // No step from here on can return an error, so the aggregate, the miner and the reference change
  // together.
  a->ReservedBytes -= size;
  a->UsedBytes += size;
  m->ReservedBytes -= size;
  m->UsedBytes += size;
  work.shard_refs[std::move(key)] = next;
  return {};
}

}  // namespace zelk::storage::keeper
