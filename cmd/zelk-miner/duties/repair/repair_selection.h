// Which pending repair tasks this miner takes: the cheap local tests of a task, and the tests of
// the miner's own chain record (routable, eligible now, free assignable bytes). Pure functions
// of their inputs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/query.zpb.h"
#include "proto/zelk/storage/storage.zpb.h"

namespace zelk::miner {

// The miner's own record and the storage parameters, read at most once per scan.
struct RepairEligibility {
  storage::MinerView rec;
  storage::Params params;
};

// Other parties can reach the miner: status "active" and an address, and either a usable
// endpoint or an announced peer (a peer id that the public key derives, valid addresses).
bool RepairMinerRoutable(const storage::MinerView& v);

// Routable, no consecutive failures, no delivery suspension running at `now_unix`, and (for a
// positive `announce_ttl`) announced within the TTL.
bool RepairMinerEligibleAt(int64_t now_unix, int64_t announce_ttl, const storage::MinerView& v);

// The free assignable bytes: the declared capacity, capped by what the stake covers, less the
// used, reserved and penalty bytes (saturating); 1 for a miner with no capacity and nothing
// used, 0 with something used.
uint64_t RepairAssignmentWeightBytes(const RepairEligibility& e);

// What the task tests read besides the task.
struct RepairSelectionInputs {
  std::string own_address, own_address_hex;
  core::BigInt min_reward;
  int64_t now_unix = 0;
  // The free bytes of the data directory; nothing when no directory is set (the test is
  // skipped). An error rejects the task.
  std::function<std::optional<core::Result<uint64_t>>()> disk_free;
  // The scan's lazy eligibility: read on the first task that passes the local tests and kept,
  // success or failure, for the rest of the scan.
  std::function<const std::optional<RepairEligibility>&()> eligibility;
};

// Whether the task's reward meets `min_reward`, or is above zero when `min_reward` is not.
bool RepairRewardMet(const core::BigInt& min_reward, const storage::RepairTaskView& task);

// The tests in order, the first failure rejecting: status "pending"; a known reason; the
// fields present; not expired; not this miner's drain nor assigned to it; the reward; twice
// the shard's size free on disk; the eligibility read; no own drain; eligible now; weight.
bool WantRepairTask(const RepairSelectionInputs& in, const storage::RepairTaskView& task);

// Where this miner's walk of `count` candidates begins (0 for none): a position fixed by its
// address. Every miner reads the pending tasks in the chain's one order; from the same first
// task, all of them would claim the same few tasks at once, one claim in each block taking and
// the others refused and cooled down, while the rest of the list waited.
size_t RepairScanStart(std::string_view own_address, size_t count);

}  // namespace zelk::miner
