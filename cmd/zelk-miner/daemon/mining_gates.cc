/*
 * Turns the chain's mining parameters, the operator's flags and the free disk into the stake, disk
 * floor and capacity to declare, or an error that stops the start-up. The stake is settled first,
 * because the capacity it covers is computed from the raised amount, and the declared capacity is
 * then chosen, clamped and checked against that. Parameters the chain leaves unset fall back to
 * built-in values, so the later steps work with a non-zero minimum capacity. Capacity scaling
 * takes its bounds from the same conversions.
 */
#include "cmd/zelk-miner/daemon/mining_gates.h"

#include <algorithm>
#include <limits>

#include "cmd/zelk-miner/text/amount_text.h"
#include "platform/core/status_macros.h"
#include "platform/core/strconv.h"
#include "platform/proto/bigint_field.h"
#include "x/storage/types/params/params_defaults.h"
#include "x/storage/types/params/stake_capacity.h"

namespace zelk::miner {
namespace {

constexpr uint64_t kDefaultMinCapacityBytes = 300'000'000'000;
constexpr uint64_t kDefaultCapacityPerOst = 1'000'000'000;

}  // namespace

// The lambda runs once, on the first call, and later calls copy the stored value. A missing
// default gives 0, which leaves the stake without a floor.
core::BigInt BuiltinMinStakeWei() {
  static const core::BigInt stake = [] {
    const auto p = storage::DefaultParams();
    return p.MinMinerStake ? *p.MinMinerStake : core::BigInt(0);
  }();
  return stake;
}

core::BigInt ChainMiningParams::MinStakeWei() const {
  // A decimal integer as given: white space around it is not part of one.
  if (core::TrimSpace(MinMinerStake) == MinMinerStake) {
    // Zero and negative amounts fall through to the built-in floor, just as text that does not
    // parse does.
    if (auto v = ParseWeiString(MinMinerStake); v && *v > 0) return *v;
  }
  return BuiltinMinStakeWei();
}

uint64_t ChainMiningParams::MinCapacityBytes() const {
  return MinMinerCapacityBytes != 0 ? MinMinerCapacityBytes : kDefaultMinCapacityBytes;
}

uint64_t ChainMiningParams::CapacityPerOst() const {
  return RewardCapacityBytesPerOst != 0 ? RewardCapacityBytesPerOst : kDefaultCapacityPerOst;
}

uint64_t CapacityForStake(const core::BigInt* stake, uint64_t bytes_per_token) {
  if (stake == nullptr) return 0;
  const proto::BigIntField field = *stake;
  auto cap = storage::CapacityBytesForStake(field, bytes_per_token);
  // The product of an amount and a 64-bit count can pass the amount range only when it is
  // far beyond 64 bits.
  if (!cap) return std::numeric_limits<uint64_t>::max();
  if (*cap <= 0) return 0;
  if (*cap > std::numeric_limits<uint64_t>::max()) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(*cap);
}

core::Result<AdmissionResult> ApplyStartupGates(const GateInputs& in,
                                                const ChainMiningParams& params) {
  AdmissionResult out;
  out.stake = in.stake;
  const core::BigInt min_stake = params.MinStakeWei();
  if (out.stake < min_stake) {
    out.stake = min_stake;
    out.notes.push_back("stake raised to the chain floor of " + core::ToDecimal(min_stake) +
                        " wei");
  }
  const uint64_t c = params.MinCapacityBytes();
  const bool floor_disabled = in.min_free_disk == 0;
  uint64_t f = 0;
  // A flag of 0 leaves f at 0 and also switches off the clamp and the chain minimum check below.
  // With a minimum of 300 GB, a negative flag gives 300 GB, 100 GB is raised to 300 GB with a
  // note, and 350 GB stays.
  if (!floor_disabled) {
    if (in.min_free_disk < 0) {
      f = c;
    } else {
      f = static_cast<uint64_t>(in.min_free_disk);
      if (f < c) {
        out.notes.push_back("free-disk floor " + std::to_string(f) + " raised to the chain minimum " +
                            std::to_string(c));
        f = c;
      }
    }
  }
  out.free_disk_floor = f;
  if (f > 0 && in.free_bytes < f) {
    return core::Fail("insufficient free disk: " + std::to_string(in.free_bytes) +
                      " bytes free, " + std::to_string(f) + " required to start mining");
  }
  const uint64_t d = CapacityForStake(&out.stake, params.CapacityPerOst());
  uint64_t k = in.capacity_flag;
  // Without a flag the lesser of the covered and the free bytes is declared: 500 tokens at 1 GB
  // each with 2 TB free give 500 GB. A d of 0 is not taken as a limit.
  if (k == 0) {
    k = in.free_bytes;
    if (d > 0 && d < in.free_bytes) k = d;
  }
  if (!floor_disabled && in.free_bytes > 0 && k > in.free_bytes) {
    out.notes.push_back("declared capacity " + std::to_string(k) + " bytes exceeds the " +
                        std::to_string(in.free_bytes) +
                        " bytes free on the volume; clamped to the free disk");
    k = in.free_bytes;
  }
  // With the floor on, free_bytes is already at least c, so only a small flag or a stake that
  // covers too little can bring k below the minimum here.
  if (!floor_disabled && k < c) {
    return core::Fail("declared capacity " + std::to_string(k) + " bytes below the chain minimum " +
                      std::to_string(c));
  }
  // Too little stake is only noted, not refused. It takes an explicit flag to get here with a
  // covering stake, since the automatic choice stops at d.
  if (d > 0 && d < k) {
    out.notes.push_back("declared capacity " + std::to_string(k) +
                        " exceeds what the stake covers (" + std::to_string(d) +
                        "); the excess earns nothing");
  }
  out.capacity = k;
  return out;
}

CapacityBounds ComputeCapacityBounds(const ChainMiningParams& params, const core::BigInt& stake,
                                     int64_t capacity_max, uint64_t capacity_flag) {
  CapacityBounds b;
  b.floor = params.MinCapacityBytes();
  b.ceiling = CapacityForStake(&stake, params.CapacityPerOst());
  if (capacity_max > 0) {
    b.max = static_cast<uint64_t>(capacity_max);
  } else if (capacity_max < 0 && capacity_flag != 0) {
    b.max = capacity_flag;
  }
  return b;
}

uint64_t DiskReserve(int64_t flag, uint64_t declared_capacity) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  if (flag >= 1) return static_cast<uint64_t>(flag);
  // A declared 400 GB gives 40 GB, cut to 20 GiB; 100 GB gives 10 GB as it is; 5 GB gives 0.5 GB,
  // raised to 1 GiB.
  if (flag < 0 && declared_capacity > 0) return std::clamp(declared_capacity / 10, kGiB, 20 * kGiB);
  return 0;
}

}  // namespace zelk::miner
