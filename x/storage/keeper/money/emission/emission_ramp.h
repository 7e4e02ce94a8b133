// The network capacity ramp: two gates on the per-block storage and retrieval emission.
//
//   0xAD | day u64   the network stored bytes recorded at the first block of that day, u64
//
// The time gate rises from EmissionFloorBps to 10000 over EmissionRampSeconds after the ramp
// start; the capacity gate steps in tiers of 2000 as the smallest daily snapshot of the last
// EmissionWindowDays days (0: 30) approaches EmissionFullBytes. The storage reward gets the
// smaller gate, never below the floor; the retrieval reward the capacity tier alone. In the
// terminal decay year both stand aside.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

inline constexpr uint32_t kDefaultEmissionWindowDays = 30;

// The network stored-bytes aggregate; rebuilt from every miner and stored when it is missing
// or not 8 bytes.
core::Result<uint64_t> networkStoredBytes(const Keeper& k, chain::Context& ctx, const Params& p);
// The end-of-block step: today's snapshot when the ramp is on and today has none. Errors: the
// parameters', "network capacity: maintained stored-bytes aggregate missing or corrupt".
core::Status RecordNetworkCapacityDayStrict(const Keeper& k, chain::Context& ctx);
// The same, rebuilding a missing aggregate instead of failing.
core::Status RecordNetworkCapacityDay(const Keeper& k, chain::Context& ctx);
// Writes today's snapshot and prunes the days before the window.
core::Status recordNetworkCapacityDay(const Keeper& k, chain::Context& ctx, uint64_t stored,
                                      const Params& p);
// The smallest snapshot of the window (0 without any); "capacity snapshot day %d width %d,
// want 8".
core::Result<uint64_t> networkCapacityWindowMinStrict(const Keeper& k, chain::Context& ctx,
                                                      const Params& p);
uint64_t NetworkCapacityWindowMin(const Keeper& k, chain::Context& ctx);
// 0 to 5.
uint32_t capacityTier(uint64_t window_min, uint64_t full_bytes);
uint32_t capacityTierBps(const Keeper& k, chain::Context& ctx, const Params& p);
uint32_t retrievalTierBps(const Keeper& k, chain::Context& ctx, const Params& p);
// The ramp start, the block time armed and stored when none exists.
core::Result<int64_t> emissionStartUnix(const Keeper& k, chain::Context& ctx);
// The time gate alone, from the floor, the ramp length and the seconds elapsed.
uint32_t timeGateBps(uint32_t floor_bps, uint64_t ramp_seconds, int64_t elapsed);
core::Result<uint32_t> emissionFactorBps(const Keeper& k, chain::Context& ctx, int64_t now,
                                         const Params& p);
core::Result<core::BigInt> EffectiveStorageRewardPerBlock(const Keeper& k, chain::Context& ctx,
                                                          const core::BigInt& amount,
                                                          const Params& p);
core::BigInt EffectiveRetrievalRewardPerBlock(const Keeper& k, chain::Context& ctx,
                                              const core::BigInt& amount, const Params& p);

}  // namespace zelk::storage::keeper
