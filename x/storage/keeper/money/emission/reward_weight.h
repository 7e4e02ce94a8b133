// Miner reward weights: what share of an epoch's mining budget each miner earns.
//
// weight = effective bytes × data quality multiplier
//        + bootstrap bytes × bootstrap quality multiplier × bootstrap rate ÷ 10000
//
// The effective bytes are the stored bytes capped by what the stake covers. The multipliers
// run from MinQualityMultiplierBps (score 0) to MaxQualityMultiplierBps (score 10000); the
// data score weighs proof success, provider availability and retrieval quality, the bootstrap
// score proof and availability only. Bootstrap bytes are a routable miner's spare covered
// capacity, at most its effective bytes; the bootstrap rate falls from BootRewardBps on an
// empty network to 0 at BootSunsetBytes stored.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/params/stake_capacity.h"
#include "x/storage/types/records/state_epoch_weight.h"
#include "x/storage/types/records/state_miner.h"
#include "x/storage/types/records/state_retrieval.h"

namespace zelk::storage::keeper {

inline constexpr uint32_t kDefaultNewcomerGraceChallenges = 6;

bool minerRewardProofReady(const Miner& m, const Params& p);
// RewardWeightBytes of the miner's stored bytes under its stake (absent as none).
core::Result<RewardWeight> minerRewardWeightBytes(const Miner& m, const Params& p);
// 0 while suspended at `now` or before the first judged window; else the quality, at most
// 10000.
uint32_t retrievalQualityBps(const RetrievalState& r, int64_t now);

struct QualityScores {
  uint64_t proof = 0;
  uint64_t availability = 0;
  uint64_t retrieval = 0;
};
// The provider reader's error unchanged.
core::Result<QualityScores> qualityScores(const Keeper& k, chain::Context& ctx,
                                          uint32_t retrieval_bps, int64_t now, const Miner& m);
uint64_t multiplierBpsForScore(uint64_t score, const Params& p);
core::Result<uint64_t> qualityMultiplierBps(const Keeper& k, chain::Context& ctx,
                                            uint32_t retrieval_bps, int64_t now, const Miner& m,
                                            const Params& p);
core::Result<uint64_t> bootstrapQualityMultiplierBps(const Keeper& k, chain::Context& ctx,
                                                     int64_t now, const Miner& m,
                                                     const Params& p);
// The endpoint is usable, or failing that the announced peer is reachable.
bool minerRoutable(const Miner& m);
core::Result<core::BigInt> bootstrapBytes(const Miner& m, const Params& p);
uint32_t bootstrapRateBpsForNetwork(uint64_t network_bytes, const Params& p);
// Through networkStoredBytes, which rebuilds a missing aggregate.
core::Result<uint32_t> bootstrapRateBps(const Keeper& k, chain::Context& ctx, const Params& p);
// "bootstrap rate: network stored-bytes aggregate missing or corrupt" instead of a rebuild.
core::Result<uint32_t> bootstrapRateBpsStrict(const Keeper& k, chain::Context& ctx,
                                              const Params& p);

struct EpochWeightResult {
  EpochWeight row;
  bool eligible = false;
};
// The miner's row at bootstrap rate `boot_bps`, retrieval quality `retrieval_bps` and `now`;
// an all-zero row and not eligible for a miner that earns nothing. Writes nothing.
core::Result<EpochWeightResult> epochWeightForMiner(const Keeper& k, chain::Context& ctx,
                                                    uint32_t boot_bps, uint32_t retrieval_bps,
                                                    int64_t now, const Miner& m,
                                                    const Params& p);

}  // namespace zelk::storage::keeper
