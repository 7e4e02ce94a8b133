// The writes of a new intent, in one branch written only when every write succeeded: the
// intent record, its upload deadline index entry (when DeadlineUnix > 0), its segment records
// (with the shard hashes under commit mode 1), an empty commit summary, and for every miner
// that reserves bytes a per-intent aggregate and its record with ReservedBytes raised.
// Every check comes first: a refused plan leaves the store as it was.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/records/state_segment.h"

namespace zelk::storage::keeper {

struct SegmentWrite {
  uint16_t Index = 0;
  SegmentState State;
};

struct CreateIntentPlan {
  storage::Intent Intent;
  std::vector<SegmentWrite> Segments;  // one per segment, any order
  std::map<uint32_t, uint64_t> Reservations;  // bytes per miner id
};

// Errors, in this order: "segment count %d outside 1..%d", "auto-finalize intent exceeds
// receipt cap", "segment plan does not match intent geometry", "unsupported commit mode %d",
// "intent already exists", then per reserving miner in ascending id: "miner %d not found",
// "miner is not active", "miner capacity is insufficient", "capacity counter overflow",
// "aggregate for miner %d already exists"; the accessors' and the registry's errors unchanged.
core::Status CreateIntent(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                          const CreateIntentPlan& plan);

}  // namespace zelk::storage::keeper
