// The base error of miner assignment: no set of active miners can hold a segment's six shards.
#pragma once

#include "platform/core/error.h"

namespace zelk::storage::keeper {

// "storage assignment has no feasible miner set"; detailed failures wrap it.
const core::Error& ErrNoFeasibleMinerSet();

}  // namespace zelk::storage::keeper
