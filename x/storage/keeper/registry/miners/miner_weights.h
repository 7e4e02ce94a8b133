// The two weights of a miner that the network aggregates sum, functions of one record and the
// parameters (of which only RewardCapacityBytesPerOst matters). Both start from the reward
// weight: StoredBytes, capped by the bytes the whole staked tokens cover when the parameter is
// not 0 (and 0 when the stake covers nothing).
#pragma once

#include <cstdint>

#include "proto/zelk/storage/storage.zpb.h"
#include "x/storage/types/records/state_miner.h"

namespace zelk::storage::keeper {

// The reward weight of an active miner without consecutive failures, else 0; at most 2^64 - 1.
uint64_t networkMinerWeight(const Miner& m, const Params& p);
// The reward weight, at least 1, of an active miner that stores anything, else 0: a miner that
// stores bytes can be drawn for a challenge even when its stake covers nothing.
uint64_t auditCandidateWeight(const Miner& m, const Params& p);

}  // namespace zelk::storage::keeper
