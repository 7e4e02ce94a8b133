/*
 * Computes epoch weights in integer arithmetic that rounds down. epochWeightForMiner joins the
 * pieces: it screens the miner, takes its capped bytes and bootstrap bytes, and scales each by its
 * own multiplier. Both multipliers start from qualityScores and end in multiplierBpsForScore,
 * differing only in how the scores are combined. The bootstrap rate depends on the network and not
 * on the miner, so callers obtain it once and pass it in.
 */
#include "x/storage/keeper/money/emission/reward_weight.h"

#include <algorithm>

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/miner_keys.h"
#include "x/storage/keeper/money/emission/emission_ramp.h"
#include "x/storage/keeper/registry/miners/miner_aggregates.h"
#include "x/storage/keeper/registry/miners/provider_announce.h"
#include "x/storage/types/params/stake_capacity.h"
#include "x/storage/types/peer/endpoint.h"
#include "x/storage/types/peer/peer_reachable.h"

namespace zelk::storage::keeper {

namespace {

constexpr uint64_t kBps = 10'000;

uint64_t MultiplierOf(uint64_t score, const Params& p) { return multiplierBpsForScore(score, p); }

}  // namespace

// Needs stored bytes, no current run of failures, and either one past success or fewer assigned
// challenges than the grace. A grace parameter of 0 selects the default of 6 and does not switch
// the grace off: a miner without a success is ready at 5 assigned challenges and not at 6.
bool minerRewardProofReady(const Miner& m, const Params& p) {
  const uint32_t grace =
      p.NewcomerGraceChallenges == 0 ? kDefaultNewcomerGraceChallenges : p.NewcomerGraceChallenges;
  return m.StoredBytes > 0 && m.ConsecutiveFailures == 0 &&
         (m.ProofSuccess > 0 || m.ChallengesAssigned < grace);
}

core::Result<RewardWeight> minerRewardWeightBytes(const Miner& m, const Params& p) {
  proto::BigIntField stake;
  if (m.Stake) stake = *m.Stake;
  return RewardWeightBytesOf(m.StoredBytes, stake, p);
}

uint32_t retrievalQualityBps(const RetrievalState& r, int64_t now) {
  // The suspension is over at the very second RetrievalSuspendUntilUnix names.
  if (now < r.RetrievalSuspendUntilUnix || r.RetrievalJudgedWindows == 0) return 0;
  return std::min<uint32_t>(r.RetrievalQualityBps, kBps);
}

core::Result<QualityScores> qualityScores(const Keeper& k, chain::Context& ctx,
                                          uint32_t retrieval_bps, int64_t now, const Miner& m) {
  QualityScores s;
  // Added as BigInt so that large counters cannot wrap. Without any attempt the proof score stays
  // 0; 3 successes and 1 failure give 7500.
  const core::BigInt tries = core::BigInt(m.ProofSuccess) + core::BigInt(m.ProofFailure);
  if (!tries.is_zero()) {
    s.proof = (core::BigInt(m.ProofSuccess) * core::BigInt(kBps) / tries).convert_to<uint64_t>();
  }
  ASSIGN_OR_RETURN(Found<Provider> provider, GetProvider(k, ctx, m.MinerID));
  // All or nothing: an announcement counts in full up to and including its expiry second, and a
  // missing one scores 0.
  s.availability = provider.found && now <= provider.value.ExpiresAtUnix ? kBps : 0;
  s.retrieval = std::min<uint64_t>(retrieval_bps, kBps);
  return s;
}

// Interpolates linearly between the two bounds. A maximum below the minimum is raised to it, so
// the unsigned difference cannot wrap. With bounds 5000 and 15000, a score of 7500 gives 12500.
uint64_t multiplierBpsForScore(uint64_t score, const Params& p) {
  const uint64_t lo = p.MinQualityMultiplierBps;
  const uint64_t hi = std::max<uint64_t>(p.MaxQualityMultiplierBps, lo);
  const uint64_t s = std::min(score, kBps);
  return lo + s * (hi - lo) / kBps;
}

core::Result<uint64_t> qualityMultiplierBps(const Keeper& k, chain::Context& ctx,
                                            uint32_t retrieval_bps, int64_t now, const Miner& m,
                                            const Params& p) {
  ASSIGN_OR_RETURN(QualityScores s, qualityScores(k, ctx, retrieval_bps, now, m));
  // Divides by 10000 and not by the sum of the weights, so weights that add up to less can never
  // reach the full score. Scores 7500, 10000 and 0 under weights 5000, 2000 and 3000 give 5750.
  const core::BigInt sum = core::BigInt(s.proof) * core::BigInt(p.ProofWeightBps) +
                           core::BigInt(s.availability) * core::BigInt(p.AvailabilityWeightBps) +
                           core::BigInt(s.retrieval) * core::BigInt(p.RetrievalWeightBps);
  const core::BigInt score = sum / core::BigInt(kBps);
  // Weights of at most 10000 each keep the score far inside 64 bits; the multiplier caps it.
  return MultiplierOf(score > core::BigInt(kBps) ? kBps : score.convert_to<uint64_t>(), p);
}

core::Result<uint64_t> bootstrapQualityMultiplierBps(const Keeper& k, chain::Context& ctx,
                                                     int64_t now, const Miner& m,
                                                     const Params& p) {
  // The retrieval score is not used below, so 0 is passed for it.
  ASSIGN_OR_RETURN(QualityScores s, qualityScores(k, ctx, 0, now, m));
  // Dividing by the two weights in use lets a miner reach 10000 without any retrieval history.
  // Scores 7500 and 10000 under weights 5000 and 2000 give 8214. If both weights are 0, the score
  // is 0 and the minimum multiplier applies.
  const uint64_t w = uint64_t{p.ProofWeightBps} + p.AvailabilityWeightBps;
  uint64_t score = 0;
  if (w != 0) {
    score = (s.proof * p.ProofWeightBps + s.availability * p.AvailabilityWeightBps) / w;
  }
  return MultiplierOf(score, p);
}

bool minerRoutable(const Miner& m) {
  return EndpointUsable(m.Endpoint) || PeerReachable(MinerPeerInfo{m.PublicKey, m.PeerId, m.PeerAddrs});
}

// Requires a stake cap in force, since spare capacity is measured against what the stake covers.
// With 100 declared, 80 covered and 30 effective bytes, the spare is 50 but the result is 30; with
// 60 effective bytes it is 20.
core::Result<core::BigInt> bootstrapBytes(const Miner& m, const Params& p) {
  if (!minerRoutable(m)) return core::BigInt(0);
  ASSIGN_OR_RETURN(RewardWeight rw, minerRewardWeightBytes(m, p));
  if (!rw.capped || rw.stake_capacity.sign() <= 0) return core::BigInt(0);
  const core::BigInt declared(m.CapacityBytes);
  const core::BigInt covered = declared < rw.stake_capacity ? declared : rw.stake_capacity;
  if (rw.weight < covered) {
    const core::BigInt spare = covered - rw.weight;
    return spare < rw.weight ? spare : rw.weight;
  }
  return core::BigInt(0);
}

// The early return also keeps z - network_bytes from wrapping. A reward of 4000 with a sunset of
// 1000 bytes and 250 stored gives 3000.
uint32_t bootstrapRateBpsForNetwork(uint64_t network_bytes, const Params& p) {
  const uint64_t b = p.BootRewardBps;
  const uint64_t z = p.BootSunsetBytes;
  if (b == 0 || z == 0 || network_bytes >= z) return 0;
  const core::BigInt rate = core::BigInt(b) * core::BigInt(z - network_bytes) / core::BigInt(z);
  return rate.sign() > 0 ? rate.convert_to<uint32_t>() : 0;
}

core::Result<uint32_t> bootstrapRateBps(const Keeper& k, chain::Context& ctx, const Params& p) {
  if (p.BootRewardBps == 0 || p.BootSunsetBytes == 0) return uint32_t{0};
  ASSIGN_OR_RETURN(uint64_t n, networkStoredBytes(k, ctx, p));
  return bootstrapRateBpsForNetwork(n, p);
}

core::Result<uint32_t> bootstrapRateBpsStrict(const Keeper& k, chain::Context& ctx,
                                              const Params& p) {
  // With the bootstrap reward switched off the aggregate is not read, so its absence is no error
  // then.
  if (p.BootRewardBps == 0 || p.BootSunsetBytes == 0) return uint32_t{0};
  ASSIGN_OR_RETURN(AggregateValue agg, aggregate(k, ctx, NetworkStoredBytesKey()));
  if (!agg.present) {
    return core::Fail("bootstrap rate: network stored-bytes aggregate missing or corrupt");
  }
  return bootstrapRateBpsForNetwork(agg.value, p);
}

core::Result<EpochWeightResult> epochWeightForMiner(const Keeper& k, chain::Context& ctx,
                                                    uint32_t boot_bps, uint32_t retrieval_bps,
                                                    int64_t now, const Miner& m,
                                                    const Params& p) {
  if (m.Status != kMinerStatusActive) return EpochWeightResult{};
  if (p.RequireProofForRewards && !minerRewardProofReady(m, p)) return EpochWeightResult{};
  ASSIGN_OR_RETURN(RewardWeight rw, minerRewardWeightBytes(m, p));
  core::BigInt boot(0);
  if (boot_bps != 0) {
    ASSIGN_OR_RETURN(boot, bootstrapBytes(m, p));
  }
  if (rw.weight.sign() <= 0 && boot.sign() <= 0) return EpochWeightResult{};
  core::BigInt data_weight(0);
  // The multiplier is fetched only for a part that has bytes, which spares a provider read for the
  // other.
  if (rw.weight.sign() > 0) {
    ASSIGN_OR_RETURN(uint64_t mult, qualityMultiplierBps(k, ctx, retrieval_bps, now, m, p));
    data_weight = rw.weight * core::BigInt(mult);
  }
  core::BigInt boot_weight(0);
  if (boot.sign() > 0) {
    ASSIGN_OR_RETURN(uint64_t mult, bootstrapQualityMultiplierBps(k, ctx, now, m, p));
    // Multiplying before dividing keeps the rounding loss below one unit. Only the bootstrap rate
    // is divided out, so this part keeps the multiplier's scale of 10000, as data_weight does, and
    // the two can be added.
    boot_weight = boot * core::BigInt(mult) * core::BigInt(boot_bps) / core::BigInt(kBps);
  }
  const core::BigInt weight = data_weight + boot_weight;
  // Reached with positive bytes when the multipliers are 0. Such a miner must not get a row,
  // because epochPayPass rejects a weight of 0.
  if (weight.sign() <= 0) return EpochWeightResult{};
  EpochWeightResult out;
  out.eligible = true;
  EpochWeight& row = out.row;
  row.MinerID = m.MinerID;
  row.MinerAddress = m.Address;
  row.Weight = weight;
  row.StoredBytes = m.StoredBytes;
  row.EffectiveBytes = rw.weight;
  row.BootBytes = boot;
  row.BootWeightBytes = boot_weight;
  row.CapacityCapBytes = rw.stake_capacity;
  row.CapacityCapEnabled = rw.capped;
  // Set only when the cap really cut the stored bytes, not merely when one is in force.
  row.CapacityCapApplied = rw.capped && rw.weight < core::BigInt(m.StoredBytes);
  return out;
}

}  // namespace zelk::storage::keeper
