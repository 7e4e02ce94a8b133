/*
 * Scales the storage and retrieval rewards of a block by how far the network has grown and how
 * long the ramp has run, in basis points of 10000. Daily snapshots of the stored-bytes aggregate
 * feed a window minimum, which capacityTier turns into steps; the storage reward combines this
 * with a time gate, the retrieval reward does not. The snapshot must be recorded day by day, since
 * the reward methods only read what is there. In the terminal decay year both rewards pass through
 * whole. Computing a storage reward can write the ramp start on first use.
 */
#include "x/storage/keeper/money/emission/emission_ramp.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/keys/key_bytes.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/core/params/params_store.h"
#include "x/storage/keeper/money/emission/emission_decay.h"
#include "x/storage/keeper/registry/miners/miner_aggregates.h"
#include "x/storage/keeper/registry/miners/miner_store.h"
#include "x/storage/keeper/registry/miners/miner_weights.h"

namespace zelk::storage::keeper {

namespace {

constexpr uint32_t kFullBps = 10'000;
constexpr uint32_t kTierBps = 2'000;

uint32_t WindowDays(const Params& p) {
  return p.EmissionWindowDays == 0 ? kDefaultEmissionWindowDays : p.EmissionWindowDays;
}

// Stops at 0 instead of wrapping below it: today 100 with window 30 gives 70, today 20 gives 0.
uint64_t WindowStart(uint64_t today, uint32_t window) { return window < today ? today - window : 0; }

// The big-endian day makes key order equal day order, which the range scan in
// recordNetworkCapacityDay depends on.
core::Bytes DayKey(uint64_t day) {
  core::Bytes key;
  key.reserve(9);
  key.push_back(prefix::kCapacityDay);
  AppendU64BigEndian(key, day);
  return key;
}

core::Bytes U64Bytes(uint64_t v) {
  core::Bytes out;
  AppendU64BigEndian(out, v);
  return out;
}

// The first successful call of a day fixes its snapshot; later calls that day find the key and
// leave it alone. `strict` decides only what happens when the aggregate is missing: an error, or a
// rebuild through networkStoredBytes.
core::Status RecordDay(const Keeper& k, chain::Context& ctx, bool strict) {
  ASSIGN_OR_RETURN(Params p, GetParams(k, ctx));
  if (!p.EmissionRampEnabled) return {};
  const uint64_t today = DayOf(ctx.BlockTime());
  {
    auto store = k.store(ctx);
    ASSIGN_OR_RETURN(bool has, store.Has(DayKey(today)));
    if (has) return {};
  }
  uint64_t stored = 0;
  if (strict) {
    ASSIGN_OR_RETURN(AggregateValue agg, aggregate(k, ctx, NetworkStoredBytesKey()));
    if (!agg.present) {
      return core::Fail("network capacity: maintained stored-bytes aggregate missing or corrupt");
    }
    stored = agg.value;
  } else {
    ASSIGN_OR_RETURN(stored, networkStoredBytes(k, ctx, p));
  }
  return recordNetworkCapacityDay(k, ctx, stored, p);
}

}  // namespace

// Looks like a read but writes the aggregate when it had to be rebuilt, so the full pass over the
// miners is not repeated on the next call.
core::Result<uint64_t> networkStoredBytes(const Keeper& k, chain::Context& ctx, const Params& p) {
  ASSIGN_OR_RETURN(AggregateValue agg, aggregate(k, ctx, NetworkStoredBytesKey()));
  if (agg.present) return agg.value;
  uint64_t sum = 0;
  RETURN_IF_ERROR(IterateMiners(k, ctx, [&](const Miner& m) {
    const uint64_t w = networkMinerWeight(m, p);
    // The sum stops at the 64-bit maximum; wrapping around would report a huge network as a tiny
    // one and lower its tier.
    sum = w > UINT64_MAX - sum ? UINT64_MAX : sum + w;
    return false;
  }));
  RETURN_IF_ERROR(setAggregate(k, ctx, NetworkStoredBytesKey(), sum));
  return sum;
}

core::Status RecordNetworkCapacityDayStrict(const Keeper& k, chain::Context& ctx) {
  return RecordDay(k, ctx, true);
}

core::Status RecordNetworkCapacityDay(const Keeper& k, chain::Context& ctx) {
  return RecordDay(k, ctx, false);
}

// Overwrites today's value without asking; the once-a-day rule is kept by RecordDay, not here.
core::Status recordNetworkCapacityDay(const Keeper& k, chain::Context& ctx, uint64_t stored,
                                      const Params& p) {
  const uint64_t today = DayOf(ctx.BlockTime());
  auto store = k.store(ctx);
  RETURN_IF_ERROR(store.Set(DayKey(today), U64Bytes(stored)));
  const uint64_t cut = WindowStart(today, WindowDays(p));
  // Keys are gathered first and deleted after the iterator is closed, so the scan does not run
  // over a store that changes beneath it.
  std::vector<core::Bytes> old;
  {
    const core::Bytes start{prefix::kCapacityDay};
    // Days before `cut` are pruned, while `cut` itself is still read by
    // networkCapacityWindowMinStrict. Both must take the bound from WindowStart: for today 100 and
    // window 30, days 70 to 100 are needed.
    const core::Bytes end = DayKey(cut);
    ASSIGN_OR_RETURN(auto it, store.Ascending(start, core::ByteView(end)));
    for (; it->Valid(); it->Next()) {
      if (it->Key().size() == 9) old.emplace_back(it->Key().begin(), it->Key().end());
    }
    RETURN_IF_ERROR(it->Close());
  }
  for (const core::Bytes& key : old) RETURN_IF_ERROR(store.Delete(key));
  return {};
}

// Using the minimum means that a short burst of capacity does not raise the tier; the growth has
// to last for the window.
core::Result<uint64_t> networkCapacityWindowMinStrict(const Keeper& k, chain::Context& ctx,
                                                      const Params& p) {
  const uint64_t today = DayOf(ctx.BlockTime());
  auto store = k.store(ctx);
  std::optional<uint64_t> least;
  for (uint64_t day = WindowStart(today, WindowDays(p)); day <= today; ++day) {
    ASSIGN_OR_RETURN(auto raw, store.Get(DayKey(day)));
    // A day without a snapshot is skipped and does not count as 0, so gaps do not close the gate.
    // A recorded 0 does count and makes the minimum 0.
    if (!raw) continue;
    if (raw->size() != 8) {
      return core::Fail("capacity snapshot day " + std::to_string(day) + " width " +
                        std::to_string(raw->size()) + ", want 8");
    }
    const uint64_t v = ReadBigEndian(*raw, 0, 8);
    if (!least || v < *least) least = v;
  }
  return least.value_or(0);
}

// Any failure becomes 0, which capacityTier maps to tier 0, so an error lowers rewards and does
// not raise them.
uint64_t NetworkCapacityWindowMin(const Keeper& k, chain::Context& ctx) {
  auto p = GetParams(k, ctx);
  if (!p) return 0;
  auto v = networkCapacityWindowMinStrict(k, ctx, *p);
  return v ? *v : 0;
}

// With full_bytes 1000, a minimum of 1 to 249 gives tier 1, 250 gives 2, 500 gives 3, 750 gives 4,
// and 1000 or more gives 5. Only a zero input gives tier 0.
uint32_t capacityTier(uint64_t window_min, uint64_t full_bytes) {
  if (window_min == 0 || full_bytes == 0) return 0;
  // Four times a 64-bit value can exceed 64 bits, so the product is formed in 128 bits. The cast
  // back happens only for q below 4.
  const unsigned __int128 q = (static_cast<unsigned __int128>(window_min) * 4) / full_bytes;
  return q >= 4 ? 5 : static_cast<uint32_t>(q) + 1;
}

// With floor 3000, tier 1 (2000) is lifted to 3000, while tier 2 gives 4000. A target of 0 bytes
// means there is no capacity gate, hence the full value.
uint32_t capacityTierBps(const Keeper& k, chain::Context& ctx, const Params& p) {
  const uint32_t floor = std::min(p.EmissionFloorBps, kFullBps);
  if (p.EmissionFullBytes == 0) return kFullBps;
  const uint32_t tier = kTierBps * capacityTier(NetworkCapacityWindowMin(k, ctx), p.EmissionFullBytes);
  return std::min(std::max(floor, tier), kFullBps);
}

// Unlike capacityTierBps it has no floor, and a target of 0 bytes gives 0 here, not the full
// value.
uint32_t retrievalTierBps(const Keeper& k, chain::Context& ctx, const Params& p) {
  if (emissionTerminalYear(k, ctx, p)) return kFullBps;
  if (p.EmissionFullBytes == 0) return 0;
  return kTierBps * capacityTier(NetworkCapacityWindowMin(k, ctx), p.EmissionFullBytes);
}

// The first call without a known start makes the current block time the start for all later calls.
// armEmissionDecayAnchorStrict reads the same key, so the stored value can also become the decay
// anchor.
core::Result<int64_t> emissionStartUnix(const Keeper& k, chain::Context& ctx) {
  const int64_t r = EmissionRampStartUnix(k, ctx);
  if (r != 0) return r;
  const int64_t now = ctx.BlockTime();
  auto store = k.store(ctx);
  RETURN_IF_ERROR(store.Set(EmissionRampStartKey(), emissionStartBE8(now)));
  return now;
}

// Linear from the floor to 10000: floor 2000, ramp 1000 s and 250 s elapsed give 2000 + 250 × 8000
// / 1000 = 4000. A ramp length of 0 opens the gate at once.
uint32_t timeGateBps(uint32_t floor_bps, uint64_t ramp_seconds, int64_t elapsed) {
  if (ramp_seconds == 0) return kFullBps;
  const uint32_t floor = std::min(floor_bps, kFullBps);
  if (elapsed < 0) elapsed = 0;
  if (static_cast<int64_t>(ramp_seconds) > elapsed) {
    // While elapsed is below the ramp length, the rise is at most 10000 minus the floor, so it
    // fits into 32 bits.
    const core::BigInt rise =
        core::BigInt(elapsed) * core::BigInt(kFullBps - floor) / core::BigInt(ramp_seconds);
    return floor + rise.convert_to<uint32_t>();
  }
  return kFullBps;
}

core::Result<uint32_t> emissionFactorBps(const Keeper& k, chain::Context& ctx, int64_t now,
                                         const Params& p) {
  // Returning early also keeps a terminal year from storing a ramp start that would have no use.
  if (emissionTerminalYear(k, ctx, p)) return kFullBps;
  const uint32_t floor = std::min(p.EmissionFloorBps, kFullBps);
  uint32_t time_gate = kFullBps;
  if (p.EmissionRampSeconds != 0) {
    int64_t start = p.EmissionRampStartUnix;
    if (start == 0) {
      ASSIGN_OR_RETURN(start, emissionStartUnix(k, ctx));
    }
    // A start in the future counts as 0 seconds elapsed, so the gate waits at the floor.
    const int64_t elapsed = now > start ? now - start : 0;
    time_gate = timeGateBps(floor, p.EmissionRampSeconds, elapsed);
  }
  const uint32_t capacity_gate = capacityTierBps(k, ctx, p);
  // The tighter gate decides: time 4000 and capacity 6000 give 4000. The floor is applied last, so
  // neither gate can push the factor below it.
  return std::min(kFullBps, std::max(floor, std::min(time_gate, capacity_gate)));
}

// A factor of 4000 turns 1001 into 400, rounded down. At the full factor the amount is returned as
// it came.
core::Result<core::BigInt> EffectiveStorageRewardPerBlock(const Keeper& k, chain::Context& ctx,
                                                          const core::BigInt& amount,
                                                          const Params& p) {
  if (amount.sign() <= 0) return core::BigInt(0);
  if (!p.EmissionRampEnabled || emissionTerminalYear(k, ctx, p)) return amount;
  ASSIGN_OR_RETURN(uint32_t g, emissionFactorBps(k, ctx, ctx.BlockTime(), p));
  if (g < kFullBps) return amount * core::BigInt(g) / core::BigInt(kFullBps);
  return amount;
}

// Returns a plain amount because the reads behind it turn their errors into 0. With no usable
// snapshots the tier is 0 and nothing is paid, whereas the storage reward still gets its floor.
core::BigInt EffectiveRetrievalRewardPerBlock(const Keeper& k, chain::Context& ctx,
                                              const core::BigInt& amount, const Params& p) {
  if (amount.sign() <= 0) return core::BigInt(0);
  if (!p.EmissionRampEnabled || emissionTerminalYear(k, ctx, p)) return amount;
  const uint32_t g = retrievalTierBps(k, ctx, p);
  if (g == 0) return core::BigInt(0);
  if (g < kFullBps) return amount * core::BigInt(g) / core::BigInt(kFullBps);
  return amount;
}

}  // namespace zelk::storage::keeper
