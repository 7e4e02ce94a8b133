#include "x/storage/keeper/registry/miners/miner_weights.h"

#include <limits>

#include "platform/proto/bigint_field.h"
#include "x/storage/types/params/stake_capacity.h"

namespace zelk::storage::keeper {

namespace {

// The reward weight, never above StoredBytes, so it always fits 64 bits. The capacity product
// cannot leave the amount range for a stake the record codec accepts (below 2^128 wei); should
// it, the miner counts as covering nothing.
uint64_t RewardWeightOf(const Miner& m, const Params& p) {
  proto::BigIntField stake;
  if (m.Stake) stake = *m.Stake;
  auto w = RewardWeightBytesOf(m.StoredBytes, stake, p);
  if (!w || w->weight.sign() <= 0) return 0;
  if (w->weight > std::numeric_limits<uint64_t>::max()) {
    return std::numeric_limits<uint64_t>::max();
  }
  return static_cast<uint64_t>(w->weight);
}

}  // namespace

uint64_t networkMinerWeight(const Miner& m, const Params& p) {
  if (m.Status != kMinerStatusActive || m.ConsecutiveFailures != 0) return 0;
  return RewardWeightOf(m, p);
}

uint64_t auditCandidateWeight(const Miner& m, const Params& p) {
  if (m.Status != kMinerStatusActive || m.StoredBytes == 0) return 0;
  const uint64_t w = RewardWeightOf(m, p);
  return w == 0 ? 1 : w;
}

}  // namespace zelk::storage::keeper
