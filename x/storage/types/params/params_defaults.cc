/*
 * Builds the complete default parameter set in two layers. The plain numbers and flags are filled
 * in once and kept in a function-local static; each call then copies that record and attaches the
 * big-integer amounts and the service fees. Normalize takes its fallbacks from the result and
 * dereferences many of its amounts, so an amount dropped here would break it. The values must also
 * satisfy the cross-field rules in Validate, which is why several numbers below can only be
 * changed together.
 */
#include "x/storage/types/params/params_defaults.h"

#include "platform/core/bigint.h"
#include "platform/core/shard_geometry.h"
#include "x/storage/types/params/params_amounts.h"
#include "x/storage/types/params/service_fees.h"

namespace zelk::storage {

namespace {

// The scalar defaults, made once; DefaultParams copies them and adds the amounts.
Params ScalarDefaults() {
  Params p;
  p.EpochChallenges = 30;
  p.MinIntentSize = 1;
  p.MaxIntentSize = int64_t{1} << 36;  // 64 GiB
  p.DefaultDataShards = core::kDataShards;
  p.DefaultParityShards = core::kParityShards;
  p.MinerCooldownSeconds = 604800;  // 7 days
  p.EpochIntervalSeconds = 60;
  p.ProofDeadlineSeconds = 300;
  p.FoundationShareBps = 0;
  p.ValidatorShareBps = 300;
  p.RetrievalShareBps = 300;
  p.PermanentFundInjectionBps = 200;
  // The three weights must add up to exactly 10000: 6000 + 2500 + 1500. Changing one means moving
  // the difference to another.
  p.ProofWeightBps = 6000;
  p.AvailabilityWeightBps = 2500;
  p.RetrievalWeightBps = 1500;
  p.MinQualityMultiplierBps = 5000;
  p.MaxQualityMultiplierBps = 15000;
  p.MiningRewardVestingDays = 60;
  p.ValidatorProducerShareBps = 3000;
  p.CancellationFeeBps = 1000;
  p.MaxPendingIntents = 16;
  p.MaxPendingBytes = uint64_t{1} << 40;  // 1 TiB
  p.RequireProofForRewards = true;
  // Already the highest count Validate accepts.
  p.RetrievalProbesPerEpoch = 1800;
  // Must stay below EpochIntervalSeconds; 30 against 60 passes.
  p.RetrievalProbeDeadlineSeconds = 30;
  p.AutoRepairMinFailures = 1;
  p.RepairDeadlineSeconds = 259200;  // 3 days
  p.RewardCapacityBytesPerOst = 1000000000;
  p.SolvencyHaltOnMismatch = false;
  p.MaxDealReleasesPerEpoch = 128;
  p.ChallengeRotationSlots = 2;
  p.NewcomerGraceChallenges = 6;
  p.DegradedRecoveryProofs = 1;
  p.DegradeAfterFailedEpochs = 720;
  // 3 probes over 34 epochs give 102 samples, which must cover both RetrievalMinSamples (6) and
  // RetrievalMinSamplesForPenalty (12).
  p.RetrievalProbesPerMinerEpoch = 3;
  p.RetrievalJudgeIntervalEpochs = 34;
  p.RetrievalMinSamples = 6;
  p.RetrievalMissBps = 5000;
  // Must stay strictly below RetrievalBadWindowsToSlash.
  p.RetrievalBadWindowsToSuspend = 3;
  p.RetrievalBadWindowsToSlash = 6;
  p.RetrievalSuspendEpochs = 30;
  p.RetrievalSlashBps = 0;
  p.ServingStakeSlackBps = 1000;
  p.RecoveryFreeProofsPerEpoch = 1;
  p.MinMinerCapacityBytes = 300000000000;
  // While the ramp is on, EmissionFullBytes, EmissionRampSeconds and EmissionWindowDays must be
  // nonzero.
  p.EmissionRampEnabled = true;
  p.EmissionFloorBps = 2000;
  p.EmissionFullBytes = 100000000000000000;
  p.EmissionRampSeconds = 23328000;  // 270 days
  p.EmissionRampStartUnix = 0;
  p.EmissionWindowDays = 30;
  p.ExpiredRetentionSeconds = 2592000;         // 30 days
  p.PermanentSubsidyWindowSeconds = 31536000;  // 365 days
  // May not be lower than CancellationFeeBps; equal, as here, is accepted.
  p.VoluntaryCancellationFeeBps = 1000;
  p.BootRewardBps = 5000;
  p.BootSunsetBytes = 100000000000000;
  p.TargetBlockTimeSeconds = 5;
  p.FreeProofAttemptsPerEpoch = 120;
  p.MaxPermanentSubsidiesPerBlock = 512;
  p.EarlyTerminationFeeBps = 1000;
  p.MinerAnnounceTtlSeconds = 1200;
  p.MinerAnnounceFreeWeightBytes = uint64_t{1} << 40;
  p.MinerAnnounceMinFreeIntervalSeconds = 15;
  p.MaxFreeAnnouncesPerEpoch = 60;
  p.MinerDrainTasksPerRound = 64;
  p.MinerDrainTasksInFlight = 256;
  p.FreeMaintenanceAttemptsPerEpoch = 240;
  p.EmissionDecayEnabled = true;
  p.EmissionDecayIntervalSeconds = 31536000;  // 365 days
  p.EmissionDecayHorizonYears = 20;
  p.RetrievalProbeBudgetPerBlock = 150;
  p.RetrievalMinSamplesForPenalty = 12;
  p.DeliveryFailureThreshold = 3;
  p.DeliveryFailureSuspendSeconds = 1200;
  p.DeliveryReportMaxPerWindow = 128;
  p.DeliveryReportMaxPerMinerPerWindow = 8;
  p.RepairRewardBudgetBps = 7;                    // seven basis points
  p.DelegatedEnvelopeMaxExpirySeconds = 7776000;  // 90 days
  p.RepairClaimWindowSeconds = 3600;
  p.DeleteTaskWindowSeconds = 604800;        // 7 days
  p.TerminalTaskRetentionSeconds = 2592000;  // 30 days
  return p;
}

const Params& ScalarDefaultsRecord() {
  // Initialised on the first call and read-only afterwards; C++ makes that first initialisation
  // thread-safe.
  static const Params p = ScalarDefaults();
  return p;
}

}  // namespace

Params DefaultParams() {
  Params p = ScalarDefaultsRecord();
  // A held zero, not an absent amount: Normalize dereferences it as a fallback.
  p.ProofReward = core::BigInt(0);
  p.MinMinerStake = OneOst() * 500;
  p.BaseFeePerBytePerDay = core::BigInt(63578000);
  p.FixedFeePerIntent = core::BigInt(50000);
  p.RepairReward = OneOst();
  p.CreateIntentFeePerGib = CreateIntentFeePerGibDefault();
  p.MinCancellationFee = MinCancellationFeeDefault();
  p.RecoveryFeeAdvanceWei = RecoveryFeeAdvanceDefault();
  p.MinerDrainFeePerGib = MinerDrainFeePerGibDefault();
  p.MinerDrainMinTaskFee = MinerDrainMinTaskFeeDefault();
  p.ServiceFees = DefaultServiceFees();
  return p;
}

}  // namespace zelk::storage
