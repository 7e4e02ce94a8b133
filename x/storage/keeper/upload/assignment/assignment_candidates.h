// Miner assignment on the module store: the candidates are read afresh from the miner records
// (0x84 + miner id) on every call; nothing is written, the caller books the result.
#pragma once

#include <span>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/upload/assignment/assign_segments.h"

namespace zelk::storage::keeper {

// The active miners with free bytes (capacity above reserved + used, the sum within 64 bits),
// by ascending miner id. Errors: "miner record is invalid: miner key length %d", the miner
// decoder's, the walk's.
core::Result<std::vector<AssignmentCandidate>> ActiveAssignmentCandidates(const Keeper& k,
                                                                          chain::Context& ctx);

// The miners of every segment of an intent and the intent's reservations (assign_segments.h).
core::Result<IntentAssignment> AssignSegments(const Keeper& k, chain::Context& ctx,
                                              std::span<const uint32_t> segment_sizes,
                                              const Hash& intent_id);

}  // namespace zelk::storage::keeper
