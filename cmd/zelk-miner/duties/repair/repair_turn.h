// Whose turn a pending repair task is. Every miner reads the same pending tasks and the same
// registry; left to themselves they would claim the same tasks at once, one claim in a block
// taking and every other lost along with the claimant's time. So each task ranks the miners
// that could take it now by a hash of the task id and the miner's address, a different order
// for every task: the first miner claims the task as soon as it opens, the second
// kRepairTurnStep later, the third after twice that, and so on. A task whose first miner is
// busy, full, refused by the chain or gone still finds a taker, and the tasks of a lost holder
// spread evenly over the network instead of going to whoever scanned first. Pure functions of
// their inputs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/zelk/storage/query.zpb.h"
#include "proto/zelk/storage/storage.zpb.h"

namespace zelk::miner {

inline constexpr std::chrono::seconds kRepairTurnStep{5};

// A miner that could take a repair now, with its free assignable bytes.
struct RepairPeer {
  std::string address;
  uint64_t weight = 0;
};

// The miners of `miners` eligible for a repair at `now_unix` (RepairMinerEligibleAt with the
// parameters' announce TTL, and not draining), each with its weight.
std::vector<RepairPeer> RepairPeers(int64_t now_unix, const storage::Params& params,
                                    const std::vector<storage::MinerView>& miners);

// How many of `peers` come before this miner in the task's order, counting only those that
// could hold the shard: room for it, and neither the task's last assignee nor its drain miner.
// This miner itself is never counted, whether or not it is among the peers.
size_t RepairTaskRank(const storage::RepairTaskView& task, std::string_view own_address,
                      std::string_view own_address_hex, const std::vector<RepairPeer>& peers);

// Whether the miner of `rank` may claim a task opened at `created_at_unix` by `now_unix`: the
// first at once, each next one kRepairTurnStep later.
bool RepairTurnReached(size_t rank, int64_t created_at_unix, int64_t now_unix);

}  // namespace zelk::miner
