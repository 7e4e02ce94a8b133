// Whose turn a pending repair task is. Every miner reads the same pending tasks and the same
// registry; left to themselves they would claim the same tasks at once, one claim in a block
// taking and every other lost along with the claimant's time. So each task ranks the miners
// that could take it now by a hash of the task id and the miner's address, a different order
// for every task: the first miner claims the task as soon as its turns begin, the second
// kRepairTurnStep later, and each next one a step later again, every step a quarter shorter
// than the one before down to kRepairTurnMinStep: a miner ranked before that does not claim
// (down, busy, refused by the chain or reading another registry) costs a task less the longer
// it waited. Miners the chain has not heard from lately, and those the segment's diversity
// would refuse, take their turns after the others. A task whose first miner cannot take it still finds a taker, and the tasks of a
// lost holder spread evenly over the network instead of going to whoever scanned first. Pure
// functions of their inputs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/zelk-miner/core/announce_every.h"
#include "proto/zelk/storage/query.zpb.h"
#include "proto/zelk/storage/storage.zpb.h"

namespace zelk::miner {

inline constexpr std::chrono::seconds kRepairTurnStep{5};
inline constexpr std::chrono::seconds kRepairTurnMinStep{2};

// A miner whose last announcement on the chain is older than this has missed two of the
// announcements a serving miner sends (kAnnounceEvery) and is likely down: it keeps its turns,
// after every miner heard from since.
inline constexpr std::chrono::seconds kRepairPeerQuietAfter =
    2 * kAnnounceEvery + std::chrono::seconds(60);

// A miner that could take a repair now, with its free assignable bytes.
struct RepairPeer {
  std::string address;
  uint64_t weight = 0;
  bool quiet = false;  // last announced more than kRepairPeerQuietAfter ago, or never
};

// The miners of `miners` eligible for a repair at `now_unix` (RepairMinerEligibleAt with the
// parameters' announce TTL, and not draining), each with its weight and whether it is quiet.
std::vector<RepairPeer> RepairPeers(int64_t now_unix, const storage::Params& params,
                                    const std::vector<storage::MinerView>& miners);

// The miners that the segment's diversity would likely refuse the task's shard, as the intent's
// `receipts` show: the holder of the task's own slot, and those holding as many of the segment's
// other slots as its most loaded holder (a segment spreads its shards evenly, a miner holding
// its share at most). Their claims would pass the fee check and fail in the block.
std::vector<std::string> RepairSegmentFullHolders(const storage::RepairTaskView& task,
                                                  const std::vector<storage::MinerReceipt>& receipts);

// How many of `peers` come before this miner in the task's order, counting only those that
// could hold the shard: room for it, and neither the task's last assignee nor its drain miner.
// Quiet miners come after the others, and the miners of `full` (RepairSegmentFullHolders) after
// every other, each group in the task's order: this miner too when it is one of them (quiet as
// the peers list it). This miner itself is never counted, whether or not it is among the peers.
size_t RepairTaskRank(const storage::RepairTaskView& task, std::string_view own_address,
                      std::string_view own_address_hex, const std::vector<RepairPeer>& peers,
                      const std::vector<std::string>& full = {});

// How long after its turns begin the miner of `rank` may claim a task: 0 for the first, then
// kRepairTurnStep, then each step three quarters of the one before, never below
// kRepairTurnMinStep; the largest duration for a rank too far to count.
std::chrono::milliseconds RepairTurnWait(size_t rank);

// Whether the miner of `rank` may claim, at `now_unix`, a task whose turns began at
// `turns_start_unix` (RepairTurnClock).
bool RepairTurnReached(size_t rank, int64_t turns_start_unix, int64_t now_unix);

}  // namespace zelk::miner
