/*
 * Fills the gaps of a parameter set in place from a cached copy of the defaults. Small helpers
 * each decide what counts as unset for one kind of field: zero for numbers, absence for amounts,
 * and a separate rule for time windows. Groups whose zeros can be meaningful, such as the quality
 * weights, are judged as a whole. Each refill looks only at its own field or group, so the order
 * of the calls does not affect the result. Range and consistency checks are left to Validate,
 * which runs Normalize on a copy first.
 */
#include "x/storage/types/params/params_normalize.h"

#include "platform/core/bigint.h"
#include "x/storage/types/params/params_defaults.h"
#include "x/storage/types/params/service_fees.h"

namespace zelk::storage {

namespace {

// Both arguments share T, so a field and a fallback of different types do not compile. Negative
// values are not zero and pass through untouched.
template <typename T>
bool RefillZero(T& field, T fallback) {
  if (field != T{0}) return false;
  field = fallback;
  return true;
}

// Tests presence only, so a negative amount stays as it was and is left for Validate to judge.
bool RefillAbsent(proto::BigIntField& field, const core::BigInt& fallback) {
  if (field) return false;
  field = fallback;
  return true;
}

// A task window: zero gives the default, negative gives 0.
void RefillWindow(int64_t& field, int64_t fallback) {
  if (field == 0) {
    field = fallback;
  } else if (field < 0) {
    field = 0;
  }
}

void ClampNegative(int64_t& field) {
  if (field < 0) field = 0;
}

// The record is judged as a whole first, so 13 held zeros count as unset and bring back the
// default fees. With only transfer set to 5, the other 12 absent fees become zero.
void NormalizeServiceFees(ServiceFees& fees) {
  if (IsZero(fees)) {
    fees = DefaultServiceFees();
    return;
  }
  // A partly set record is never completed with defaults: its absent fees become zero.
  for (const ServiceFeeField& field : kServiceFeeFields) {
    proto::BigIntField& fee = fees.*field.member;
    if (!fee) fee = core::BigInt(0);
  }
}

// Built once, since Normalize runs on each validation. DefaultParams must not call Normalize, or
// this static would re-enter its own initialisation.
const Params& Defaults() {
  static const Params d = DefaultParams();
  return d;
}

}  // namespace

void Normalize(Params& p) {
  const Params& d = Defaults();

  RefillZero(p.DefaultDataShards, d.DefaultDataShards);
  RefillZero(p.DefaultParityShards, d.DefaultParityShards);
  RefillZero(p.TargetBlockTimeSeconds, d.TargetBlockTimeSeconds);
  RefillZero(p.EmissionDecayIntervalSeconds, d.EmissionDecayIntervalSeconds);
  RefillZero(p.EmissionDecayHorizonYears, d.EmissionDecayHorizonYears);
  RefillAbsent(p.ProofReward, *d.ProofReward);
  RefillAbsent(p.MinMinerStake, *d.MinMinerStake);
  RefillAbsent(p.RepairReward, *d.RepairReward);
  RefillZero(p.AutoRepairMinFailures, d.AutoRepairMinFailures);
  RefillZero(p.RepairDeadlineSeconds, d.RepairDeadlineSeconds);

  RefillWindow(p.RepairClaimWindowSeconds, d.RepairClaimWindowSeconds);
  RefillWindow(p.DeleteTaskWindowSeconds, d.DeleteTaskWindowSeconds);
  RefillWindow(p.TerminalTaskRetentionSeconds, d.TerminalTaskRetentionSeconds);
  ClampNegative(p.ExpiredRetentionSeconds);
  ClampNegative(p.PermanentSubsidyWindowSeconds);

  RefillZero(p.MinMinerCapacityBytes, d.MinMinerCapacityBytes);
  RefillAbsent(p.CreateIntentFeePerGib, *d.CreateIntentFeePerGib);
  RefillAbsent(p.MinCancellationFee, *d.MinCancellationFee);
  // Zero is refilled to 1000 here, so an explicit 0 cannot switch this fee off.
  RefillZero(p.CancellationFeeBps, d.CancellationFeeBps);
  RefillZero(p.VoluntaryCancellationFeeBps, d.VoluntaryCancellationFeeBps);
  RefillZero(p.EarlyTerminationFeeBps, d.EarlyTerminationFeeBps);
  RefillZero(p.MaxPendingIntents, d.MaxPendingIntents);
  RefillZero(p.MaxPendingBytes, d.MaxPendingBytes);
  // Overwrites false as well as unset; a plain flag cannot tell the two apart.
  p.RequireProofForRewards = true;
  RefillZero(p.RetrievalProbesPerEpoch, d.RetrievalProbesPerEpoch);
  RefillZero(p.RetrievalProbeDeadlineSeconds, d.RetrievalProbeDeadlineSeconds);
  RefillZero(p.RetrievalProbeBudgetPerBlock, d.RetrievalProbeBudgetPerBlock);
  RefillZero(p.MaxDealReleasesPerEpoch, d.MaxDealReleasesPerEpoch);
  RefillZero(p.MaxPermanentSubsidiesPerBlock, d.MaxPermanentSubsidiesPerBlock);
  RefillZero(p.ChallengeRotationSlots, d.ChallengeRotationSlots);
  RefillZero(p.NewcomerGraceChallenges, d.NewcomerGraceChallenges);
  RefillZero(p.DegradedRecoveryProofs, d.DegradedRecoveryProofs);
  RefillZero(p.DegradeAfterFailedEpochs, d.DegradeAfterFailedEpochs);
  RefillZero(p.RetrievalProbesPerMinerEpoch, d.RetrievalProbesPerMinerEpoch);
  RefillZero(p.RetrievalJudgeIntervalEpochs, d.RetrievalJudgeIntervalEpochs);
  RefillZero(p.RetrievalMinSamples, d.RetrievalMinSamples);
  RefillZero(p.RetrievalMinSamplesForPenalty, d.RetrievalMinSamplesForPenalty);
  RefillZero(p.ServingStakeSlackBps, d.ServingStakeSlackBps);
  // Absent or zero: unlike the other amounts, a held zero advance is refilled too.
  if (!p.RecoveryFeeAdvanceWei || p.RecoveryFeeAdvanceWei->is_zero()) {
    p.RecoveryFeeAdvanceWei = *d.RecoveryFeeAdvanceWei;
  }
  RefillZero(p.RetrievalMissBps, d.RetrievalMissBps);
  RefillZero(p.RetrievalBadWindowsToSuspend, d.RetrievalBadWindowsToSuspend);
  RefillZero(p.RetrievalBadWindowsToSlash, d.RetrievalBadWindowsToSlash);
  RefillZero(p.RetrievalSuspendEpochs, d.RetrievalSuspendEpochs);
  RefillZero(p.DeliveryReportMaxPerMinerPerWindow, d.DeliveryReportMaxPerMinerPerWindow);
  RefillZero(p.MinIntentSize, d.MinIntentSize);
  RefillZero(p.MaxIntentSize, d.MaxIntentSize);
  RefillAbsent(p.BaseFeePerBytePerDay, *d.BaseFeePerBytePerDay);
  RefillAbsent(p.FixedFeePerIntent, *d.FixedFeePerIntent);
  RefillZero(p.EpochIntervalSeconds, d.EpochIntervalSeconds);
  RefillZero(p.EpochChallenges, d.EpochChallenges);
  RefillZero(p.ProofDeadlineSeconds, d.ProofDeadlineSeconds);

  // A single zero is a real weight: 10000, 0, 0 is kept. Refilling the fields one by one would
  // turn it into 10000, 2500, 1500, which Validate refuses.
  if (p.ProofWeightBps == 0 && p.AvailabilityWeightBps == 0 && p.RetrievalWeightBps == 0) {
    p.ProofWeightBps = d.ProofWeightBps;
    p.AvailabilityWeightBps = d.AvailabilityWeightBps;
    p.RetrievalWeightBps = d.RetrievalWeightBps;
  }
  // A minimum of 0 with a maximum of 12000 is kept for the same reason.
  if (p.MinQualityMultiplierBps == 0 && p.MaxQualityMultiplierBps == 0) {
    p.MinQualityMultiplierBps = d.MinQualityMultiplierBps;
    p.MaxQualityMultiplierBps = d.MaxQualityMultiplierBps;
  }
  RefillZero(p.DeliveryFailureThreshold, d.DeliveryFailureThreshold);
  RefillZero(p.DeliveryReportMaxPerWindow, d.DeliveryReportMaxPerWindow);

  NormalizeServiceFees(p.ServiceFees);

  ApplyMinerDrainDefaults(p);
}

bool ApplyMinerDrainDefaults(Params& p) {
  const Params& d = Defaults();
  bool changed = false;
  // The operator |= evaluates its right side each time, so one refill does not stop the later
  // ones; a short-circuiting || would.
  changed |= RefillAbsent(p.MinerDrainFeePerGib, *d.MinerDrainFeePerGib);
  changed |= RefillAbsent(p.MinerDrainMinTaskFee, *d.MinerDrainMinTaskFee);
  changed |= RefillZero(p.MinerDrainTasksPerRound, d.MinerDrainTasksPerRound);
  changed |= RefillZero(p.MinerDrainTasksInFlight, d.MinerDrainTasksInFlight);
  return changed;
}

}  // namespace zelk::storage
