/*
 * Decides whether a pending task is worth claiming. WantRepairTask goes from tests on the task
 * alone, through the disk reading, to the miner's chain record, so the costlier reads happen only
 * for tasks that survive. The eligibility and weight functions also take any other miner's record,
 * which lets the turn ranking judge peers by the same rules.
 */
#include "cmd/zelk-miner/duties/repair/repair_selection.h"

#include <limits>
#include <string_view>

#include "cmd/zelk-miner/text/account_forms.h"
#include "platform/core/sha256.h"
#include "platform/core/strconv.h"
#include "x/storage/types/params/stake_capacity.h"
#include "x/storage/types/peer/endpoint.h"
#include "x/storage/types/peer/peer_addrs.h"
#include "x/storage/types/peer/peer_identity.h"

namespace zelk::miner {
namespace {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// Stops at the maximum instead of wrapping; a wrapped sum would make an overcommitted miner look
// nearly empty.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

bool KnownReason(std::string_view reason) {
  return reason == "unavailable_miner" || reason == "missing_shard" ||
         reason == "proof_timeout" || reason == "miner_drain";
}

}  // namespace

bool RepairMinerRoutable(const storage::MinerView& v) {
  if (v.Status != "active" || v.MinerAddress.empty()) return false;
  if (storage::EndpointUsable(v.Endpoint)) return true;
  const std::string_view peer_id = core::TrimSpace(v.PeerId);
  if (peer_id.empty() || v.PeerAddrs.empty()) return false;
  // The announced peer id counts only if the record's own public key yields the same id; a failed
  // derivation makes the miner unroutable.
  auto derived = storage::PeerIDForPublicKey(v.PublicKey);
  if (!derived || *derived != peer_id) return false;
  return storage::ValidatePeerAddrs(v.PeerAddrs).has_value();
}

bool RepairMinerEligibleAt(int64_t now_unix, int64_t announce_ttl, const storage::MinerView& v) {
  if (!RepairMinerRoutable(v) || v.ConsecutiveFailures != 0) return false;
  // The suspension ends at its timestamp: a miner suspended until 100 is refused at 99 and passes
  // this test at 100.
  if (v.DeliverySuspendUntilUnix > 0 && now_unix < v.DeliverySuspendUntilUnix) return false;
  if (announce_ttl <= 0) return true;
  return v.LastAnnouncedAtUnix > 0 && now_unix - v.LastAnnouncedAtUnix <= announce_ttl;
}

// For example, with 1000 bytes declared, stake covering 600, and 300 used, 100 reserved and 50 in
// penalties, the result is 600 - 450 = 150. With no stake or a zero per-stake rate the declared
// 1000 stands and the result is 550.
uint64_t RepairAssignmentWeightBytes(const RepairEligibility& e) {
  const storage::MinerView& v = e.rec;
  if (v.CapacityBytes == 0) return v.UsedBytes == 0 ? 1 : 0;
  uint64_t effective = v.CapacityBytes;
  const uint64_t per_ost = e.params.RewardCapacityBytesPerOst;
  if (v.Stake.has_value() && *v.Stake > 0 && per_ost > 0) {
    auto cap = storage::CapacityBytesForStake(v.Stake, per_ost);
    // A capacity beyond the amount range does not fit 64 bits and leaves the declared one.
    if (cap) {
      if (*cap <= 0) return 0;
      // Stake can only lower the declared capacity, and the 64-bit bound is tested before the cast
      // so that no large value is truncated.
      if (*cap <= core::BigInt(kU64Max) && *cap < core::BigInt(v.CapacityBytes)) {
        effective = static_cast<uint64_t>(*cap);
      }
    }
  }
  const uint64_t committed =
      SaturatingAdd(SaturatingAdd(v.UsedBytes, v.ReservedBytes), v.CapacityPenaltyBytes);
  return effective > committed ? effective - committed : 0;
}

bool RepairRewardMet(const core::BigInt& min_reward, const storage::RepairTaskView& task) {
  const core::BigInt reward = task.Reward.value_or(core::BigInt(0));
  return min_reward > 0 ? reward >= min_reward : reward > 0;
}

bool WantRepairTask(const RepairSelectionInputs& in, const storage::RepairTaskView& task) {
  if (task.Status != "pending") return false;
  if (!KnownReason(task.Reason)) return false;
  if (task.TaskId.empty() || task.IntentId.empty() || task.ShardHash.empty() ||
      task.ShardSize <= 0 || task.SegmentIndex < 0 || task.ShardIndex < 0) {
    return false;
  }
  // A deadline of zero or less means none, and a task whose deadline is exactly now is still
  // taken.
  if (task.DeadlineUnix > 0 && task.DeadlineUnix < in.now_unix) return false;
  if (SameMinerAddress(task.DrainMinerAddress, in.own_address, in.own_address_hex) ||
      SameMinerAddress(task.Assignee, in.own_address, in.own_address_hex)) {
    return false;
  }
  if (!RepairRewardMet(in.min_reward, task)) return false;
  if (in.disk_free) {
    if (auto free = in.disk_free()) {
      // Halving the free bytes rather than doubling the shard size avoids overflow: a shard of
      // 1000 bytes needs at least 2000 free.
      if (!*free || **free / 2 < static_cast<uint64_t>(task.ShardSize)) return false;
    }
  }
  // Placed after the local tests because the first call may read the chain; a scan whose tasks all
  // fail earlier never needs it.
  const std::optional<RepairEligibility>& e = in.eligibility();
  if (!e) return false;
  if (e->rec.Drain.Active) return false;
  if (!RepairMinerEligibleAt(in.now_unix, e->params.MinerAnnounceTtlSeconds, e->rec)) return false;
  return RepairAssignmentWeightBytes(*e) >= static_cast<uint64_t>(task.ShardSize);
}

size_t RepairScanStart(std::string_view own_address, size_t count) {
  if (count == 0) return 0;
  const core::Sha256Digest d = core::Sha256(core::ByteView(
      reinterpret_cast<const uint8_t*>(own_address.data()), own_address.size()));
  uint64_t v = 0;
  // Reads the first 8 digest bytes as a big-endian number, so the start is the same on every
  // platform; a value of 17 over 5 candidates starts at index 2.
  for (int i = 0; i < 8; ++i) v = (v << 8) | d[static_cast<size_t>(i)];
  return static_cast<size_t>(v % count);
}

}  // namespace zelk::miner
