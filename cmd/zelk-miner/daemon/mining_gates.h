// The admission gates: from the chain's mining parameters, the operator's flags and the free
// disk, the stake and capacity the miner may declare, or why it may not start at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/zelk-miner/gateway/mining_params.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"

namespace zelk::miner {

struct AdmissionResult {
  core::BigInt stake;           // wei
  uint64_t capacity = 0;        // declared capacity, bytes
  uint64_t free_disk_floor = 0;  // bytes; 0 = none
  std::vector<std::string> notes;  // in the order they arose
};

struct GateInputs {
  core::BigInt stake;             // the -stake flag
  uint64_t capacity_flag = 0;     // -capacity; 0 = from the free disk
  int64_t min_free_disk = -1;     // -min-free-disk; negative = the chain minimum
  uint64_t free_bytes = 0;        // free bytes of the data volume
};

// The gates in their order (stake floor, free-disk floor, covered and declared capacity,
// clamp to the free disk, chain minimum, excess note). Errors: "insufficient free disk: %d
// bytes free, %d required to start mining", "declared capacity %d bytes below the chain
// minimum %d". The floor is disabled when min_free_disk is 0.
core::Result<AdmissionResult> ApplyStartupGates(const GateInputs& in,
                                                const ChainMiningParams& params);

// Whole tokens of the stake times the per-token bytes: 0 for no or a non-positive stake, a
// per-token count of 0 or less than one whole token; the largest 64-bit value for a product
// beyond 64 bits.
uint64_t CapacityForStake(const core::BigInt* stake, uint64_t bytes_per_token);

// The bounds of capacity scaling.
struct CapacityBounds {
  uint64_t floor = 0;    // the chain minimum capacity
  uint64_t ceiling = 0;  // what the declared stake covers
  uint64_t max = 0;      // 0 = no bound
};

// floor = MinCapacityBytes, ceiling = CapacityForStake(stake), max = capacity_max when > 0,
// the capacity flag when capacity_max < 0 and the flag is not 0, else 0.
CapacityBounds ComputeCapacityBounds(const ChainMiningParams& params, const core::BigInt& stake,
                                     int64_t capacity_max, uint64_t capacity_flag);

// The disk reserve the disk guard keeps free: the -disk-reserve flag when it is >= 1; for a
// negative flag a tenth of the declared capacity within [1 GiB, 20 GiB], or 0 for a declared
// capacity of 0; 0 for a flag of 0 (no guard, no capacity scaling).
uint64_t DiskReserve(int64_t disk_reserve_flag, uint64_t declared_capacity);

}  // namespace zelk::miner
