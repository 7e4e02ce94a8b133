// MsgReassignShards: while an intent is pending, committing or uploaded, its owner moves every
// slot that has no receipt yet to a miner that can take it. An assigned miner that is still
// active, has room and (for a data shard while distinct miners are wanted) is not yet used in
// the segment keeps its slot; otherwise the slot goes to a candidate picked deterministically
// (candidates by miner id, a rotation by intent and segment). Each touched segment's rules and
// diversity flag are recomputed, the intent's reservations are replaced by reservations for
// exactly the undelivered shards, and an intent that becomes fully covered turns uploaded and
// is queued for automatic finalisation. All or nothing; no event.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/upload/assignment/segment_miners.h"

namespace zelk::storage::keeper {

// Errors in the order of the steps: the pause, the owner checks, "%w: intent status %d cannot
// be reassigned" and "%w: upload deadline passed" (over "intent lifecycle transition is
// invalid"), "commit summary shape does not match intent geometry", "%w: no active miner with
// free capacity to reassign to" and the placement failure (over "storage assignment has no
// feasible miner set"), "segment %d not found", "capacity counter overflow", "miner is not
// active", "miner capacity is insufficient", and the readers' and writers'.
core::Result<MsgReassignShardsResponse> ReassignShards(const Keeper& k, chain::Context& ctx,
                                                       const MsgReassignShards& msg);
// The same without the pause check, for callers of the keeper outside the Msg service.
core::Result<MsgReassignShardsResponse> ReassignStorageShards(const Keeper& k,
                                                              chain::Context& ctx,
                                                              const MsgReassignShards& msg);

// The candidate position for one shard: the candidates under the segment's cap with room for
// the shard (and, when `distinct`, not yet used in the segment; all of them again when none
// is), the rotation's pick among them. "%w: segment %d cannot place shard %d within cap %d
// (candidates: %d)".
core::Result<size_t> pickReassignCandidate(const std::vector<AssignmentCandidate>& candidates,
                                           const std::map<size_t, uint32_t>& placements,
                                           const std::set<size_t>& used,
                                           const std::vector<uint64_t>& free,
                                           uint64_t shard_size, uint32_t cap, bool distinct,
                                           const Hash& intent_id, uint16_t segment,
                                           uint8_t shard);

}  // namespace zelk::storage::keeper
