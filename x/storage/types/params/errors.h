// The rejection reasons of the storage parameter rules (the gateway list, fees and the
// parameter set's validation), each an identity in the codespace "storage/params" (its number
// the enum's value) with one exact text, listed in errors.cc in the order the checks run.
// Callers decide by identity (core::Error::Is(KindOf(reason))); logs and replies print the text.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string_view>

#include "platform/core/error.h"

namespace zelk::storage {

inline constexpr std::string_view kParamsCodespace = "storage/params";

// One reason per check; a reason names the parameter it refuses and how.
enum class ParamsReason : uint32_t {
  kTooManyGatewayEndpoints = 1,
  kEmptyGatewayEndpoint,
  kGatewayEndpointNotHttpUrl,
  kGatewayEndpointListedTwice,
  kFixedFeePerIntentUnset,
  kBaseFeePerBytePerDayUnset,
  kRetrievalMinSamplesAboveProbes,
  kRetrievalMinSamplesForPenaltyAboveProbes,
  kRetrievalMinSamplesForPenaltyBelowMinSamples,
  kServiceFeeNegative,
  kRepairClaimWindowSecondsNegative,
  kDeleteTaskWindowSecondsNegative,
  kTerminalTaskRetentionSecondsNegative,
  kMinIntentSizeNotPositive,
  kMaxIntentSizeBelowMin,
  kMaxIntentSizeBelowSegment,
  kErasureShards,
  kMinMinerStakeNotPositive,
  kMinMinerStakeAboveU128,
  kEpochIntervalSecondsNotPositive,
  kEpochChallengesTooLarge,
  kTargetBlockTimeSecondsTooLarge,
  kEmissionDecayIntervalSecondsTooLarge,
  kEmissionDecayHorizonYearsTooLarge,
  kSharesAbove10000,
  kRewardNegative,
  kRepairRewardBudgetBpsTooLarge,
  kDelegatedEnvelopeMaxExpirySecondsNegative,
  kDelegatedEnvelopeMaxExpirySecondsTooLarge,
  kMaxDealReleasesPerEpochTooLarge,
  kMinerDrainFeePerGibNegative,
  kMinerDrainMinTaskFeeNegative,
  kMinerDrainTasksPerRoundTooLarge,
  kMinerDrainTasksInFlightRange,
  kMaxPermanentSubsidiesPerBlockTooLarge,
  kMinerCooldownSecondsNegative,
  kMinerAnnounceTtlTooShort,
  kMinerAnnounceMinFreeIntervalSecondsNegative,
  kMaxFreeAnnouncesPerEpochTooLarge,
  kMinerAnnounceMinFreeIntervalAboveEpoch,
  kAutoRepairMinFailuresTooLarge,
  kRepairDeadlineSecondsNotPositive,
  kEmissionFloorBpsTooLarge,
  kEmissionWindowDaysTooLarge,
  kEmissionRampSecondsNegative,
  kEmissionFullBytesZeroWithRamp,
  kEmissionRampSecondsZeroWithRamp,
  kEmissionWindowDaysZeroWithRamp,
  kRewardCapacityBytesPerOstTooLarge,
  kBootRewardBpsTooLarge,
  kBootSunsetBytesZero,
  kChallengeRotationSlotsTooLarge,
  kNewcomerGraceChallengesTooLarge,
  kDegradedRecoveryProofsTooLarge,
  kDegradeAfterFailedEpochsTooLarge,
  kRetrievalMissBpsTooLarge,
  kRetrievalProbesPerMinerEpochTooLarge,
  kRetrievalJudgeIntervalEpochsTooLarge,
  kRetrievalMinSamplesTooLarge,
  kRetrievalBadWindowsToSuspendTooLarge,
  kRetrievalSuspendEpochsTooLarge,
  kRetrievalSlashBpsTooLarge,
  kRecoveryFreeProofsPerEpochTooLarge,
  kFreeProofAttemptsPerEpochTooLarge,
  kFreeMaintenanceAttemptsPerEpochTooLarge,
  kRecoveryFeeAdvanceWeiNegative,
  kServingStakeSlackBpsTooLarge,
  kPermanentFundInjectionBpsTooLarge,
  kQualityWeightsSum,
  kMinQualityMultiplierAboveMax,
  kMaxQualityMultiplierBpsTooLarge,
  kMiningRewardVestingDaysTooLarge,
  kValidatorProducerShareBpsTooLarge,
  kBaseFeePerBytePerDayNegative,
  kBaseFeePerBytePerDayTooLarge,
  kFixedFeePerIntentNegative,
  kCreateIntentFeePerGibNegative,
  kMinCancellationFeeNegative,
  kCancellationFeeBpsTooLarge,
  kVoluntaryCancellationFeeBpsTooLarge,
  kEarlyTerminationFeeBpsTooLarge,
  kVoluntaryCancellationFeeBelowCancellationFee,
  kMaxPendingBytesBelowMinIntentSize,
  kRetrievalProbesPerEpochTooLarge,
  kRetrievalProbeBudgetPerBlockTooLarge,
  kRetrievalProbeDeadlineSecondsNotPositive,
  kRetrievalProbeDeadlineAboveEpoch,
  kProofDeadlineSecondsNotPositive,
  kDeliveryFailureSuspendSecondsNegative,
  kDeliveryReportGatewayPubkey,
};

// The identity of a reason.
core::ErrorKind KindOf(ParamsReason reason);
// The reason's text template.
std::string_view TextOf(ParamsReason reason);
// The reason's error, its template filled from `args` (see platform/core/error_template.h).
core::Error ParamsError(ParamsReason reason, std::initializer_list<std::string_view> args = {});
inline std::unexpected<core::Error> ParamsFail(ParamsReason reason,
                                               std::initializer_list<std::string_view> args = {}) {
  return std::unexpected(ParamsError(reason, args));
}

}  // namespace zelk::storage
