// Capacity scaling: once an interval the miner derives the capacity it should declare from
// its volume and the chain's record of it, and sends a capacity adjustment when the change is
// large enough (store/capacity_target.h has the rules).
#pragma once

#include <cstdint>

#include "cmd/zelk-miner/core/context.h"
#include "cmd/zelk-miner/core/disk_guard.h"
#include "cmd/zelk-miner/core/reconnect.h"
#include "platform/core/error.h"

namespace zelk::miner {

class Miner;

inline constexpr std::string_view kMsgAdjustCapacityTypeURL = "/zelk.storage.MsgAdjustCapacity";

// The chain's record of the miner as the gateway gives it (GET /miners/<0x address>).
struct OnChainCapacity {
  uint64_t capacity = 0, used = 0, reserved = 0;
  std::string status;
};

// Failures: "miner record: HTTP %d" for a status other than 200, "decode miner record: %w",
// and the transport's errors unchanged.
core::Result<OnChainCapacity> FetchOnChainCapacity(const Context& ctx, const Miner& m);

// One pass: no change unless the record's status is exactly "active" and the target differs
// enough; otherwise one MsgAdjustCapacity transaction, after which the miner's `capacity` is
// the target and "capacity scaling: %s the declaration %.1f GB -> %.1f GB (volume %.1f GB,
// free %.1f GB, used %.1f GB, reserved %.1f GB)" is logged. A transaction whose inclusion was
// not seen changes nothing here (it is logged as submitted, inclusion not confirmed): the
// next pass reads the chain's record again. Gives the declaration in force.
core::Result<uint64_t> ScaleCapacityOnce(const Context& ctx, Miner& m, DiskGuards& disks,
                                         uint64_t reserve);

// Every `interval` (the first after one interval) one pass, logging "capacity scaling: %v
// (keeping the on-chain declaration)" on a failure, until the context ends. Returns at once
// when the interval is not positive or the reserve is 0.
void CapacityScaleLoop(const Context& ctx, Miner& m, DiskGuards& disks, Duration interval,
                       uint64_t reserve);

}  // namespace zelk::miner
