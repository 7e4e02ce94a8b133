// The epoch distribution: the payout of a closed epoch's mining budget, a resumable job in
// one record under 0xAF that advances by at most 500 units of work per block.
//
//   0xAF                 EpochDistribution
//   0xB0 | row u64       EpochWeight, one frozen row per weighted miner, in miner-id order
//
// Pass 1 weighs every miner (a unit per miner scanned) and freezes each positive weight as a
// row; pass 2 pays the rows in order (a unit per row read), the last row taking whatever the
// truncated shares left, each share credited to the miner's vesting reward
// ("ostrel.storage_mining_reward"); pass 3 judges every miner's retrieval window (a unit per
// miner, "ostrel.storage_retrieval_window_judged" then any penalty) and the seal follows in the
// same step: the unpaid leftover returns to the storage emission pool, the frozen reserve is
// cleared, the paid amount is counted as released, "ostrel.storage_epoch_distribution"
// (epoch_id, budget_wei, distributed_wei, miners) is emitted and the record and rows deleted.
// The parameters, the time, the bootstrap rate and the judge epoch are frozen at the start.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/found.h"
#include "x/storage/types/records/state_epoch_distribution.h"
#include "x/storage/types/records/state_epoch_weight.h"
#include "x/storage/types/records/state_miner.h"

namespace zelk::storage::keeper {

inline constexpr uint32_t kEpochDistributionWorkPerBlock = 500;

// "epoch distribution: %w" for a record that does not decode.
core::Result<Found<EpochDistribution>> getEpochDistribution(const Keeper& k, chain::Context& ctx);
core::Result<Found<EpochDistribution>> EpochDistributionInFlight(const Keeper& k,
                                                                 chain::Context& ctx);
core::Status setEpochDistribution(const Keeper& k, chain::Context& ctx,
                                  const EpochDistribution& d);
// Deletes every weight row, then the record.
core::Status clearEpochDistribution(const Keeper& k, chain::Context& ctx);
// "epoch distribution: orphan weight row %x without a close cursor".
core::Status ensureNoEpochWeightRows(const Keeper& k, chain::Context& ctx);
// The record's parameters decoded, normalised and validated.
core::Result<Params> frozenParams(const EpochDistribution& d);

core::Status startEpochDistribution(const Keeper& k, chain::Context& ctx,
                                    std::string_view closing_epoch);

struct EpochDistributionStep {
  bool done = false;
  core::BigInt distributed;  // the final Distributed in the sealing step, else 0
};
// One bounded step for the closing epoch in a branch of its own (nothing of a failed step is
// kept). "epoch distribution %s is in flight; refusing to advance %s".
core::Result<EpochDistributionStep> runEpochDistribution(const Keeper& k, chain::Context& ctx,
                                                         std::string_view closing_epoch);
core::Result<EpochDistributionStep> runEpochDistributionOnce(const Keeper& k,
                                                             chain::Context& ctx,
                                                             std::string_view closing_epoch);
// A whole distribution to its seal in one call.
core::Result<core::BigInt> DistributeEpochBudget(const Keeper& k, chain::Context& ctx,
                                                 std::string_view closing_epoch);
// Advances the stored record by at most `work` units.
core::Result<EpochDistributionStep> advanceEpochDistribution(const Keeper& k,
                                                             chain::Context& ctx,
                                                             uint32_t work);

// The passes: each takes the in-memory record and a limit, and gives the units it used and
// whether it finished. A limit of 0 does nothing and is unfinished.
struct PassProgress {
  uint32_t processed = 0;
  bool finished = false;
};
struct BoundedMiners {
  std::vector<Miner> miners;
  bool finished = false;
};
// The miners after id `after`, at most `limit`, read straight from the records under 0x84.
core::Result<BoundedMiners> collectMinersBounded(const Keeper& k, chain::Context& ctx,
                                                 uint32_t after, uint32_t limit);
core::Status setEpochWeight(const Keeper& k, chain::Context& ctx, uint64_t seq,
                            const EpochWeight& w);
core::Result<PassProgress> epochWeightPass(const Keeper& k, chain::Context& ctx,
                                           EpochDistribution& d, uint32_t limit);
core::Result<PassProgress> epochPayPass(const Keeper& k, chain::Context& ctx,
                                        EpochDistribution& d, uint32_t limit);
core::Result<PassProgress> epochJudgePass(const Keeper& k, chain::Context& ctx,
                                          EpochDistribution& d, uint32_t limit);
core::Result<core::BigInt> sealEpochDistribution(const Keeper& k, chain::Context& ctx,
                                                 const EpochDistribution& d);

}  // namespace zelk::storage::keeper
