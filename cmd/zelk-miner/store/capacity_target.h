// The capacity a miner should declare: what it holds plus the free space beyond the reserve,
// bounded by the volume less the reserve, the stake's coverage and the configured maximum,
// but never below the chain's floor nor below what the chain already counts as used or
// reserved on it. All values are bytes; sums saturate at the largest value.
#pragma once

#include <cstdint>

namespace zelk::miner {

struct CapacityInputs {
  uint64_t total = 0, free = 0, reserve = 0;  // the volume
  uint64_t ceiling = 0, max = 0, floor = 0;   // 0 for ceiling and max: no bound
  uint64_t used = 0, reserved = 0;            // the chain's record of the miner
};

uint64_t CapacityScaleTarget(const CapacityInputs& in);

// Whether a declaration of `current` moves to `target`: only for a difference of 10^10 bytes
// or more, and a decrease only when it is also at least current / 20 (5 %).
bool ShouldAdjustCapacity(uint64_t current, uint64_t target);

}  // namespace zelk::miner
