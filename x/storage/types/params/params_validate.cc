/*
 * Decides whether a parameter set is usable and reports the first rule it breaks through
 * ParamsFail. Validate looks at three raw windows first, then works on a normalised copy, so the
 * remaining rules see defaults in place of refilled fields and a given value may fail because it
 * clashes with a default. The checks return at the first failure, so their order decides which
 * error a caller sees when several rules are broken. Some later steps also lean on earlier ones,
 * such as a size known to be positive before its cast. The sample, fee and key checks are separate
 * functions that Validate calls.
 */
#include "x/storage/types/params/params_validate.h"

#include <cstdint>
#include <string>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "platform/core/shard_geometry.h"
#include "x/storage/types/params/errors.h"
#include "x/storage/types/params/gateway_endpoints.h"
#include "x/storage/types/params/params_amounts.h"
#include "x/storage/types/params/params_normalize.h"
#include "x/storage/types/params/service_fees.h"

namespace zelk::storage {

namespace {

template <typename T>
std::string D(T v) {
  return std::to_string(v);
}

// The smallest intent that holds one segment of the default layout: 4 data shards of 1 MiB.
constexpr int64_t kDefaultSegmentSize = core::kDefaultSegmentSize;
// This and the next two limits are only passed along with the segment-size refusal; no check
// compares against them.
constexpr int kReceiptsPerSegment = core::kShardsPerSegment;
constexpr int kPerIntentReceiptCap = core::kMaxReceiptSlots;
constexpr int kMaxSegments = core::kMaxSegments;

}  // namespace

// Accepts 66 or 130 digits after the prefix. It checks the length and the digits alone, not
// whether the bytes form a usable key. The prefix is removed from the local view, so the caller's
// text is unaffected.
bool IsGatewayPubkeyText(std::string_view text) {
  if (text.size() >= 2 && text.substr(0, 2) == "0x") text.remove_prefix(2);
  core::Result<core::Bytes> key = core::HexDecode(text);
  return key && (key->size() == 33 || key->size() == 65);
}

// The limit is the number of probes one judging interval can yield. The defaults give 3 × 34 =
// 102, which leaves room for 6 and 12. With 1 probe over 10 epochs the limit is 10, so 6 passes
// and 12 is refused.
core::Status ValidateRetrievalSampleGates(const Params& p) {
  const uint64_t product =
      uint64_t{p.RetrievalProbesPerMinerEpoch} * uint64_t{p.RetrievalJudgeIntervalEpochs};
  if (p.RetrievalMinSamples > product) {
    return ParamsFail(ParamsReason::kRetrievalMinSamplesAboveProbes,
                      {D(p.RetrievalMinSamples), D(product)});
  }
  if (p.RetrievalMinSamplesForPenalty > product) {
    return ParamsFail(ParamsReason::kRetrievalMinSamplesForPenaltyAboveProbes,
                      {D(p.RetrievalMinSamplesForPenalty), D(product)});
  }
  if (p.RetrievalMinSamplesForPenalty < p.RetrievalMinSamples) {
    return ParamsFail(ParamsReason::kRetrievalMinSamplesForPenaltyBelowMinSamples,
                      {D(p.RetrievalMinSamplesForPenalty), D(p.RetrievalMinSamples)});
  }
  return {};
}

core::Status ValidateServiceFees(const Params& p) {
  for (const ServiceFeeField& field : kServiceFeeFields) {
    const proto::BigIntField& fee = p.ServiceFees.*field.member;
    // An absent fee is skipped, so calling this on a set that was not normalised does not
    // dereference an empty field.
    if (fee && fee->sign() < 0) {
      return ParamsFail(ParamsReason::kServiceFeeNegative, {field.name});
    }
  }
  return {};
}

core::Status Validate(const Params& given) {
  // The windows are read from the caller's set because Normalize turns a negative one into 0,
  // which would hide the error.
  if (given.RepairClaimWindowSeconds < 0) {
    return ParamsFail(ParamsReason::kRepairClaimWindowSecondsNegative);
  }
  if (given.DeleteTaskWindowSeconds < 0) {
    return ParamsFail(ParamsReason::kDeleteTaskWindowSecondsNegative);
  }
  if (given.TerminalTaskRetentionSeconds < 0) {
    return ParamsFail(ParamsReason::kTerminalTaskRetentionSecondsNegative);
  }

  // The caller still has its own unnormalised set after success, so it must call Normalize itself
  // before relying on filled-in values.
  Params p = given;
  Normalize(p);
  // From here on every amount holds a value; the `*` below rely on it.

  if (auto s = ValidateGatewayEndpoints(p.GatewayEndpoints); !s) return s;
  // Zero was refilled with 1, so only a negative size is refused here.
  if (p.MinIntentSize < 1) return ParamsFail(ParamsReason::kMinIntentSizeNotPositive);
  if (p.MaxIntentSize < p.MinIntentSize) {
    return ParamsFail(ParamsReason::kMaxIntentSizeBelowMin);
  }
  // Four shards of 1 MiB make 4194304 bytes, so a maximum of 4194303 is refused.
  if (p.MaxIntentSize < kDefaultSegmentSize) {
    return ParamsFail(ParamsReason::kMaxIntentSizeBelowSegment,
                      {D(p.MaxIntentSize), D(kDefaultSegmentSize), D(kReceiptsPerSegment),
                       D(kPerIntentReceiptCap), D(kMaxSegments)});
  }
  // Unset counts were refilled with the core constants, so a failure means the set names another
  // layout.
  if (p.DefaultDataShards != core::kDataShards || p.DefaultParityShards != core::kParityShards) {
    return ParamsFail(ParamsReason::kErasureShards);
  }
  // An absent stake was replaced by the default, but a held zero survives Normalize and is refused
  // here.
  if (p.MinMinerStake->sign() <= 0) return ParamsFail(ParamsReason::kMinMinerStakeNotPositive);
  // 128 bits allow values up to 2^128 − 1; 2^128 needs 129 bits and is refused.
  if (core::BitLen(*p.MinMinerStake) > 128)
    return ParamsFail(ParamsReason::kMinMinerStakeAboveU128);
  if (p.EpochIntervalSeconds < 1) return ParamsFail(ParamsReason::kEpochIntervalSecondsNotPositive);
  if (p.EpochChallenges > 1024) {
    return ParamsFail(ParamsReason::kEpochChallengesTooLarge, {D(p.EpochChallenges)});
  }
  if (p.TargetBlockTimeSeconds > 60)
    return ParamsFail(ParamsReason::kTargetBlockTimeSecondsTooLarge);
  if (p.EmissionDecayIntervalSeconds < 86400 || p.EmissionDecayIntervalSeconds > 315360000) {
    return ParamsFail(ParamsReason::kEmissionDecayIntervalSecondsTooLarge);
  }
  if (p.EmissionDecayHorizonYears > 100) {
    return ParamsFail(ParamsReason::kEmissionDecayHorizonYearsTooLarge);
  }
  // Widening the first term makes the whole sum 64-bit, so large shares cannot wrap round to a
  // small total. A sum below 10000 is fine: the defaults add up to 600.
  if (uint64_t{p.FoundationShareBps} + p.ValidatorShareBps + p.RetrievalShareBps > 10000) {
    return ParamsFail(ParamsReason::kSharesAbove10000);
  }
  if (p.ProofReward->sign() < 0 || p.RepairReward->sign() < 0) {
    return ParamsFail(ParamsReason::kRewardNegative);
  }
  if (p.RepairRewardBudgetBps > 10000)
    return ParamsFail(ParamsReason::kRepairRewardBudgetBpsTooLarge);
  if (p.DelegatedEnvelopeMaxExpirySeconds < 0) {
    return ParamsFail(ParamsReason::kDelegatedEnvelopeMaxExpirySecondsNegative);
  }
  if (p.DelegatedEnvelopeMaxExpirySeconds > 315360000) {
    return ParamsFail(ParamsReason::kDelegatedEnvelopeMaxExpirySecondsTooLarge);
  }
  if (p.MaxDealReleasesPerEpoch > 10000) {
    return ParamsFail(ParamsReason::kMaxDealReleasesPerEpochTooLarge);
  }
  if (p.MinerDrainFeePerGib->sign() < 0)
    return ParamsFail(ParamsReason::kMinerDrainFeePerGibNegative);
  if (p.MinerDrainMinTaskFee->sign() < 0) {
    return ParamsFail(ParamsReason::kMinerDrainMinTaskFeeNegative);
  }
  if (p.MinerDrainTasksPerRound > 512)
    return ParamsFail(ParamsReason::kMinerDrainTasksPerRoundTooLarge);
  // Tasks in flight must cover one full round. Setting only the round to 300 leaves 256 in flight
  // from the default, and the set is refused; both must be raised together.
  if (p.MinerDrainTasksInFlight < p.MinerDrainTasksPerRound || p.MinerDrainTasksInFlight > 4096) {
    return ParamsFail(ParamsReason::kMinerDrainTasksInFlightRange);
  }
  if (p.MaxPermanentSubsidiesPerBlock > 10000) {
    return ParamsFail(ParamsReason::kMaxPermanentSubsidiesPerBlockTooLarge);
  }
  if (p.MinerCooldownSeconds < 0) return ParamsFail(ParamsReason::kMinerCooldownSecondsNegative);
  // Zero passes and is not refilled by Normalize; 1 to 299 are refused.
  if (p.MinerAnnounceTtlSeconds != 0 && p.MinerAnnounceTtlSeconds < 300) {
    return ParamsFail(ParamsReason::kMinerAnnounceTtlTooShort);
  }
  if (p.MinerAnnounceMinFreeIntervalSeconds < 0) {
    return ParamsFail(ParamsReason::kMinerAnnounceMinFreeIntervalSecondsNegative);
  }
  if (p.MaxFreeAnnouncesPerEpoch > 1000) {
    return ParamsFail(ParamsReason::kMaxFreeAnnouncesPerEpochTooLarge);
  }
  // Applies only while free announces are allowed. With a 60-second epoch, an interval of 60
  // passes and 61 is refused.
  if (p.MaxFreeAnnouncesPerEpoch > 0 &&
      p.MinerAnnounceMinFreeIntervalSeconds > p.EpochIntervalSeconds) {
    return ParamsFail(ParamsReason::kMinerAnnounceMinFreeIntervalAboveEpoch,
                      {D(p.MinerAnnounceMinFreeIntervalSeconds), D(p.EpochIntervalSeconds)});
  }
  if (p.AutoRepairMinFailures > 100)
    return ParamsFail(ParamsReason::kAutoRepairMinFailuresTooLarge);
  if (p.RepairDeadlineSeconds < 1)
    return ParamsFail(ParamsReason::kRepairDeadlineSecondsNotPositive);
  if (p.EmissionFloorBps > 5000) {
    return ParamsFail(ParamsReason::kEmissionFloorBpsTooLarge);
  }
  if (p.EmissionWindowDays > 180) return ParamsFail(ParamsReason::kEmissionWindowDaysTooLarge);
  if (p.EmissionRampSeconds > 3153600000) {
    return ParamsFail(ParamsReason::kEmissionRampSecondsNegative);
  }
  // Normalize has no fallback for the three ramp fields checked here and below, so a zero reaches
  // these checks. With the ramp off, zeros are accepted.
  if (p.EmissionRampEnabled && p.EmissionFullBytes == 0) {
    return ParamsFail(ParamsReason::kEmissionFullBytesZeroWithRamp);
  }
  if (p.EmissionRampEnabled && p.EmissionRampSeconds == 0) {
    return ParamsFail(ParamsReason::kEmissionRampSecondsZeroWithRamp);
  }
  if (p.EmissionRampEnabled && p.EmissionWindowDays == 0) {
    return ParamsFail(ParamsReason::kEmissionWindowDaysZeroWithRamp);
  }
  // The ceiling is 2^40. Zero passes, and the stake functions then apply no cap.
  if (p.RewardCapacityBytesPerOst > 1099511627776) {
    return ParamsFail(ParamsReason::kRewardCapacityBytesPerOstTooLarge);
  }
  if (p.BootRewardBps > 10000) return ParamsFail(ParamsReason::kBootRewardBpsTooLarge);
  if (p.BootRewardBps > 0 && p.BootSunsetBytes == 0) {
    return ParamsFail(ParamsReason::kBootSunsetBytesZero);
  }
  // The slot count must be strictly lower. Unset slots become 2, so a set with EpochChallenges of
  // 2 passes only if it names 1 slot itself.
  if (p.ChallengeRotationSlots >= p.EpochChallenges) {
    return ParamsFail(ParamsReason::kChallengeRotationSlotsTooLarge,
                      {D(p.ChallengeRotationSlots), D(p.EpochChallenges)});
  }
  if (p.NewcomerGraceChallenges > 1000)
    return ParamsFail(ParamsReason::kNewcomerGraceChallengesTooLarge);
  if (p.DegradedRecoveryProofs > 100)
    return ParamsFail(ParamsReason::kDegradedRecoveryProofsTooLarge);
  if (p.DegradeAfterFailedEpochs > 1000) {
    return ParamsFail(ParamsReason::kDegradeAfterFailedEpochsTooLarge);
  }
  if (p.RetrievalMissBps > 10000) return ParamsFail(ParamsReason::kRetrievalMissBpsTooLarge);
  if (p.RetrievalProbesPerMinerEpoch > 1000) {
    return ParamsFail(ParamsReason::kRetrievalProbesPerMinerEpochTooLarge);
  }
  if (p.RetrievalJudgeIntervalEpochs > 10000) {
    return ParamsFail(ParamsReason::kRetrievalJudgeIntervalEpochsTooLarge);
  }
  if (p.RetrievalMinSamples > 100000) return ParamsFail(ParamsReason::kRetrievalMinSamplesTooLarge);
  // Suspension must come at a lower count than slashing. A slash count of 3 with the suspend count
  // unset fails, since the default 3 is not below it.
  if (p.RetrievalBadWindowsToSuspend >= p.RetrievalBadWindowsToSlash) {
    return ParamsFail(ParamsReason::kRetrievalBadWindowsToSuspendTooLarge,
                      {D(p.RetrievalBadWindowsToSuspend), D(p.RetrievalBadWindowsToSlash)});
  }
  if (p.RetrievalSuspendEpochs > 10000)
    return ParamsFail(ParamsReason::kRetrievalSuspendEpochsTooLarge);
  if (p.RetrievalSlashBps > 10000) return ParamsFail(ParamsReason::kRetrievalSlashBpsTooLarge);
  // Both factors are capped by now, so the product is at most 1000 × 10000 = 10000000.
  if (auto s = ValidateRetrievalSampleGates(p); !s) return s;
  if (p.RecoveryFreeProofsPerEpoch > 10) {
    return ParamsFail(ParamsReason::kRecoveryFreeProofsPerEpochTooLarge);
  }
  if (p.FreeProofAttemptsPerEpoch > 10000) {
    return ParamsFail(ParamsReason::kFreeProofAttemptsPerEpochTooLarge);
  }
  if (p.FreeMaintenanceAttemptsPerEpoch > 10000) {
    return ParamsFail(ParamsReason::kFreeMaintenanceAttemptsPerEpochTooLarge);
  }
  if (p.RecoveryFeeAdvanceWei->sign() < 0) {
    return ParamsFail(ParamsReason::kRecoveryFeeAdvanceWeiNegative);
  }
  if (p.ServingStakeSlackBps > 5000) return ParamsFail(ParamsReason::kServingStakeSlackBpsTooLarge);
  if (p.PermanentFundInjectionBps > 10000) {
    return ParamsFail(ParamsReason::kPermanentFundInjectionBpsTooLarge);
  }
  // The sum must match exactly: 5000, 3000 and 1000 give 9000 and are refused. The first term is
  // widened for the same reason as in the share sum.
  if (uint64_t{p.ProofWeightBps} + p.AvailabilityWeightBps + p.RetrievalWeightBps != 10000) {
    return ParamsFail(ParamsReason::kQualityWeightsSum);
  }
  if (p.MinQualityMultiplierBps > p.MaxQualityMultiplierBps) {
    return ParamsFail(ParamsReason::kMinQualityMultiplierAboveMax);
  }
  if (p.MaxQualityMultiplierBps > 30000) {
    return ParamsFail(ParamsReason::kMaxQualityMultiplierBpsTooLarge);
  }
  if (p.MiningRewardVestingDays > 365)
    return ParamsFail(ParamsReason::kMiningRewardVestingDaysTooLarge);
  if (p.ValidatorProducerShareBps > 10000) {
    return ParamsFail(ParamsReason::kValidatorProducerShareBpsTooLarge);
  }
  if (p.BaseFeePerBytePerDay->sign() < 0) {
    return ParamsFail(ParamsReason::kBaseFeePerBytePerDayNegative);
  }
  if (*p.BaseFeePerBytePerDay > MaxBaseFeePerBytePerDay()) {
    return ParamsFail(ParamsReason::kBaseFeePerBytePerDayTooLarge,
                      {core::ToDecimal(MaxBaseFeePerBytePerDay())});
  }
  if (p.FixedFeePerIntent->sign() < 0) {
    return ParamsFail(ParamsReason::kFixedFeePerIntentNegative);
  }
  if (p.CreateIntentFeePerGib->sign() < 0) {
    return ParamsFail(ParamsReason::kCreateIntentFeePerGibNegative);
  }
  if (p.MinCancellationFee->sign() < 0)
    return ParamsFail(ParamsReason::kMinCancellationFeeNegative);
  if (auto s = ValidateServiceFees(p); !s) return s;
  if (p.CancellationFeeBps > 10000) return ParamsFail(ParamsReason::kCancellationFeeBpsTooLarge);
  if (p.VoluntaryCancellationFeeBps > 10000) {
    return ParamsFail(ParamsReason::kVoluntaryCancellationFeeBpsTooLarge);
  }
  if (p.EarlyTerminationFeeBps > 10000)
    return ParamsFail(ParamsReason::kEarlyTerminationFeeBpsTooLarge);
  // Setting only the voluntary fee to 500 fails, because the unset CancellationFeeBps has become
  // 1000.
  if (p.VoluntaryCancellationFeeBps < p.CancellationFeeBps) {
    return ParamsFail(ParamsReason::kVoluntaryCancellationFeeBelowCancellationFee,
                      {D(p.VoluntaryCancellationFeeBps), D(p.CancellationFeeBps)});
  }
  // max_pending_bytes is unsigned and min_intent_size is at least 1 here.
  if (p.MaxPendingBytes < static_cast<uint64_t>(p.MinIntentSize)) {
    return ParamsFail(ParamsReason::kMaxPendingBytesBelowMinIntentSize);
  }
  if (p.RetrievalProbesPerEpoch > 1800)
    return ParamsFail(ParamsReason::kRetrievalProbesPerEpochTooLarge);
  if (p.RetrievalProbeBudgetPerBlock > 300) {
    return ParamsFail(ParamsReason::kRetrievalProbeBudgetPerBlockTooLarge);
  }
  if (p.RetrievalProbeDeadlineSeconds < 1) {
    return ParamsFail(ParamsReason::kRetrievalProbeDeadlineSecondsNotPositive);
  }
  // Strictly shorter than the epoch: shortening the epoch to 30 seconds without also lowering the
  // default deadline of 30 is refused.
  if (p.RetrievalProbeDeadlineSeconds >= p.EpochIntervalSeconds) {
    return ParamsFail(ParamsReason::kRetrievalProbeDeadlineAboveEpoch);
  }
  if (p.ProofDeadlineSeconds < 1) return ParamsFail(ParamsReason::kProofDeadlineSecondsNotPositive);
  if (p.DeliveryFailureSuspendSeconds < 0) {
    return ParamsFail(ParamsReason::kDeliveryFailureSuspendSecondsNegative);
  }
  // The key is optional, so an empty one skips the format check.
  if (!p.DeliveryReportGatewayPubkey.empty() &&
      !IsGatewayPubkeyText(p.DeliveryReportGatewayPubkey)) {
    return ParamsFail(ParamsReason::kDeliveryReportGatewayPubkey);
  }
  return {};
}

}  // namespace zelk::storage
