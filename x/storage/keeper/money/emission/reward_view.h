// One miner's standing in the reward distribution: what the weight pass would compute for it
// at a given time with the current parameters and bootstrap rate, with every intermediate
// value and its retrieval-judging counters. Reads only, apart from rebuilding a missing
// network stored-bytes aggregate.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

struct MinerRewardView {
  uint32_t MinerID = 0;
  bool Active = false;
  bool ProofReady = false;
  bool Routable = false;
  bool Eligible = false;
  core::BigInt EffectiveBytes;
  core::BigInt BootBytes;
  uint32_t BootRateBps = 0;
  uint64_t ProofBps = 0;
  uint64_t AvailabilityBps = 0;
  uint64_t RetrievalBps = 0;
  uint64_t QualityDataBps = 0;
  uint64_t QualityBootBps = 0;
  core::BigInt Weight;
  uint64_t RetrievalJudgeEpoch = 0;
  uint64_t RetrievalWindowAssigned = 0;
  uint64_t RetrievalWindowMissed = 0;
  uint64_t RetrievalJudgedWindows = 0;
  uint64_t RetrievalBadWindows = 0;
  uint32_t RetrievalQualityBps = 0;  // as stored
  int64_t RetrievalSuspendUntilUnix = 0;

  bool operator==(const MinerRewardView&) const = default;
};

// "miner not found" for an absent miner; the readers' errors unchanged.
core::Result<MinerRewardView> GetMinerRewardView(const Keeper& k, chain::Context& ctx,
                                                 uint32_t miner_id, int64_t now);

}  // namespace zelk::storage::keeper
