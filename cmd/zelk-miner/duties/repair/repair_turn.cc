/*
 * Orders the miners that could take a task and turns a miner's place into a waiting time.
 * RepairPeers filters the registry, RepairSegmentFullHolders names the miners to put last,
 * RepairTaskRank counts who comes first, and RepairTurnReached compares the wait with the clock.
 * No message passes between miners, so the order agrees only as far as they read the same records
 * and hash the same bytes.
 */
#include "cmd/zelk-miner/duties/repair/repair_turn.h"

#include <algorithm>
#include <limits>
#include <map>

#include "cmd/zelk-miner/duties/repair/repair_selection.h"
#include "cmd/zelk-miner/text/account_forms.h"
#include "cmd/zelk-miner/text/lower_text.h"
#include "platform/core/sha256.h"

namespace zelk::miner {
namespace {

constexpr std::string_view kTurnTag = "zelk/miner/repair-turn";

// One form of an address for every miner: bech32, lower case.
std::string AddressKey(std::string_view address) { return LowerAscii(CanonicalAccount(address)); }

// The task's order of a miner: the first 8 bytes of SHA-256 over the tag, the task id, a zero
// byte and the miner's address key; lower goes first.
uint64_t TurnScore(std::string_view task_id, std::string_view address) {
  core::Bytes data(kTurnTag.begin(), kTurnTag.end());
  data.insert(data.end(), task_id.begin(), task_id.end());
  // Marks where the task id ends, so that moving characters between id and address cannot give the
  // same input.
  data.push_back(0);
  data.insert(data.end(), address.begin(), address.end());
  const core::Sha256Digest d = core::Sha256(data);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | d[static_cast<size_t>(i)];
  return v;
}

}  // namespace

std::vector<RepairPeer> RepairPeers(int64_t now_unix, const storage::Params& params,
                                    const std::vector<storage::MinerView>& miners) {
  std::vector<RepairPeer> out;
  for (const storage::MinerView& v : miners) {
    if (v.Drain.Active) continue;
    if (!RepairMinerEligibleAt(now_unix, params.MinerAnnounceTtlSeconds, v)) continue;
    // A miner that never announced gets this far only when the announce TTL is zero or less; with
    // a positive TTL the eligibility test has already dropped it.
    const bool quiet = v.LastAnnouncedAtUnix <= 0 ||
                       now_unix - v.LastAnnouncedAtUnix > kRepairPeerQuietAfter.count();
    out.push_back(
        {v.MinerAddress, RepairAssignmentWeightBytes(RepairEligibility{v, params}), quiet});
  }
  return out;
}

std::vector<std::string> RepairSegmentFullHolders(const storage::RepairTaskView& task,
                                                  const std::vector<storage::MinerReceipt>& receipts) {
  std::map<std::string, int> held;  // address key -> the segment's other slots held
  std::vector<std::string> out;
  for (const storage::MinerReceipt& r : receipts) {
    if (r.SegmentIndex != task.SegmentIndex || r.MinerAddress.empty()) continue;
    const std::string key = AddressKey(r.MinerAddress);
    if (r.ShardIndex == task.ShardIndex) {
      out.push_back(key);
      continue;
    }
    ++held[key];
  }
  int most = 0;
  for (const auto& [key, n] : held) most = std::max(most, n);
  // If A holds two other slots of the segment and B one, only A is listed. If each holds one, both
  // are, since both match the maximum. A key may appear twice in the result, which does no harm to
  // a membership search.
  for (const auto& [key, n] : held) {
    if (n == most) out.push_back(key);
  }
  return out;
}

size_t RepairTaskRank(const storage::RepairTaskView& task, std::string_view own_address,
                      std::string_view own_address_hex, const std::vector<RepairPeer>& peers,
                      const std::vector<std::string>& full) {
  const std::string own_key = AddressKey(own_address);
  const uint64_t own = TurnScore(task.TaskId, own_key);
  const auto is_full = [&](const std::string& key) {
    return std::find(full.begin(), full.end(), key) != full.end();
  };
  // The group a miner goes in: 0 heard from lately, 1 quiet, 2 refused by the segment.
  const auto group = [&](bool full_holder, bool quiet) { return full_holder ? 2 : quiet ? 1 : 0; };
  // Stays false when this miner is not in the list, which ranks it with the miners heard from
  // lately unless it is a full holder.
  bool own_quiet = false;
  for (const RepairPeer& p : peers) {
    if (SameMinerAddress(p.address, own_address, own_address_hex)) own_quiet = p.quiet;
  }
  const int own_group =
      group(is_full(own_key) || is_full(AddressKey(own_address_hex)), own_quiet);
  const uint64_t size = task.ShardSize > 0 ? static_cast<uint64_t>(task.ShardSize) : 0;
  size_t rank = 0;
  for (const RepairPeer& p : peers) {
    if (SameMinerAddress(p.address, own_address, own_address_hex)) continue;
    if (p.weight < size) continue;
    if (!task.Assignee.empty() && SameMinerAddress(task.Assignee, p.address, p.address)) continue;
    if (!task.DrainMinerAddress.empty() &&
        SameMinerAddress(task.DrainMinerAddress, p.address, p.address)) {
      continue;
    }
    const std::string key = AddressKey(p.address);
    const int p_group = group(is_full(key), p.quiet);
    // Groups outrank scores: a quiet miner waits behind each counted peer of group 0 whatever the
    // hashes say, and scores are compared only within a group.
    if (p_group != own_group) {
      rank += p_group < own_group ? 1 : 0;
      continue;
    }
    const uint64_t score = TurnScore(task.TaskId, key);
    // Equal scores fall back to the address key, so two different miners in one group cannot both
    // place themselves first.
    if (score < own || (score == own && key < own_key)) ++rank;
  }
  return rank;
}

std::chrono::milliseconds RepairTurnWait(size_t rank) {
  using std::chrono::milliseconds;
  const int64_t floor = milliseconds(kRepairTurnMinStep).count();
  int64_t wait = 0;
  int64_t step = milliseconds(kRepairTurnStep).count();
  size_t counted = 0;
  // The steps run 5000, 3750, 2812 and 2109 ms, then stay at 2000, so rank 3 waits 11562 ms and
  // rank 5 waits 15671 ms. The loop ends once the step reaches the floor, and the remaining ranks
  // are multiplied out below, so a huge rank costs no more time.
  for (; counted < rank && step > floor; ++counted) {
    wait += step;
    step = std::max(floor, step * 3 / 4);
  }
  const size_t left = rank - counted;
  // Dividing the room left by the floor tests for overflow without multiplying first.
  if (left > static_cast<size_t>((std::numeric_limits<int64_t>::max() - wait) / floor)) {
    return milliseconds::max();
  }
  return milliseconds(wait + static_cast<int64_t>(left) * floor);
}

bool RepairTurnReached(size_t rank, int64_t turns_start_unix, int64_t now_unix) {
  if (rank == 0) return true;
  const std::chrono::milliseconds wait = RepairTurnWait(rank);
  if (wait == std::chrono::milliseconds::max()) return false;
  // Whole seconds of the wait, rounded up: a turn never comes before its time.
  const int64_t seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
  // Keeps the sum below from overflowing; a start that late counts as not reached.
  if (turns_start_unix > std::numeric_limits<int64_t>::max() - seconds) return false;
  return now_unix >= turns_start_unix + seconds;
}

}  // namespace zelk::miner
