/*
 * Turns a rejection reason into an error with two parts: a kind for code to compare and a text for
 * people to read. Both come from the same enum value: KindOf takes its number, TextOf looks up its
 * template in kTexts, and ParamsError joins the two with the caller's arguments. The wording lives
 * in the table alone, so checks such as RequiredFee and ValidateGatewayEndpoints name a reason and
 * pass values, not sentences. The table is constexpr and no other state is kept, so the functions
 * can be called in any order.
 */
#include "x/storage/types/params/errors.h"

#include <array>
#include <utility>

#include "platform/core/error_template.h"

namespace zelk::storage {
namespace {

using R = core::ReasonText<ParamsReason>;

// In enum order, so that a reason's entry is at its number minus one.
constexpr std::array kTexts{
    R{ParamsReason::kTooManyGatewayEndpoints,
      "gateway_endpoints has %d entries, at most %d allowed"},
    R{ParamsReason::kEmptyGatewayEndpoint, "gateway_endpoints contains an empty entry"},
    R{ParamsReason::kGatewayEndpointNotHttpUrl,
      "gateway endpoint %q must be an absolute http(s) URL"},
    R{ParamsReason::kGatewayEndpointListedTwice, "gateway endpoint %q is listed twice"},
    R{ParamsReason::kFixedFeePerIntentUnset, "fixed_fee_per_intent is not set"},
    R{ParamsReason::kBaseFeePerBytePerDayUnset, "base_fee_per_byte_per_day is not set"},
    R{ParamsReason::kRetrievalMinSamplesAboveProbes,
      "retrieval_min_samples (%d) must be <= retrieval_probes_per_miner_epoch * "
      "retrieval_judge_interval_epochs (%d)"},
    R{ParamsReason::kRetrievalMinSamplesForPenaltyAboveProbes,
      "retrieval_min_samples_for_penalty (%d) must be <= retrieval_probes_per_miner_epoch * "
      "retrieval_judge_interval_epochs (%d)"},
    R{ParamsReason::kRetrievalMinSamplesForPenaltyBelowMinSamples,
      "retrieval_min_samples_for_penalty (%d) must be >= retrieval_min_samples (%d)"},
    R{ParamsReason::kServiceFeeNegative, "service_fees.%s must not be negative"},
    R{ParamsReason::kRepairClaimWindowSecondsNegative,
      "repair_claim_window_seconds must not be negative"},
    R{ParamsReason::kDeleteTaskWindowSecondsNegative,
      "delete_task_window_seconds must not be negative"},
    R{ParamsReason::kTerminalTaskRetentionSecondsNegative,
      "terminal_task_retention_seconds must not be negative"},
    R{ParamsReason::kMinIntentSizeNotPositive, "min_intent_size must be positive"},
    R{ParamsReason::kMaxIntentSizeBelowMin, "max_intent_size must be >= min_intent_size"},
    R{ParamsReason::kMaxIntentSizeBelowSegment,
      "max_intent_size %d is below the default segment size %d: one intent could not hold a "
      "single default segment (receipts per segment %d, per-intent cap %d, max segments %d)"},
    R{ParamsReason::kErasureShards, "erasure shards are fixed at 4+2"},
    R{ParamsReason::kMinMinerStakeNotPositive, "min_miner_stake must be positive"},
    R{ParamsReason::kMinMinerStakeAboveU128, "min_miner_stake must fit u128"},
    R{ParamsReason::kEpochIntervalSecondsNotPositive, "epoch_interval_seconds must be positive"},
    R{ParamsReason::kEpochChallengesTooLarge, "epoch_challenges %d exceeds cap 1024"},
    R{ParamsReason::kTargetBlockTimeSecondsTooLarge, "target_block_time_seconds must be <= 60"},
    R{ParamsReason::kEmissionDecayIntervalSecondsTooLarge,
      "emission_decay_interval_seconds must be in [86400, 315360000]"},
    R{ParamsReason::kEmissionDecayHorizonYearsTooLarge,
      "emission_decay_horizon_years must be in [1, 100]"},
    R{ParamsReason::kSharesAbove10000, "shares exceed 10000 bps"},
    R{ParamsReason::kRewardNegative, "proof_reward and repair_reward must not be negative"},
    R{ParamsReason::kRepairRewardBudgetBpsTooLarge, "repair_reward_budget_bps must be <= 10000"},
    R{ParamsReason::kDelegatedEnvelopeMaxExpirySecondsNegative,
      "delegated_envelope_max_expiry_seconds must not be negative (0 disables the cap)"},
    R{ParamsReason::kDelegatedEnvelopeMaxExpirySecondsTooLarge,
      "delegated_envelope_max_expiry_seconds must be <= 315360000"},
    R{ParamsReason::kMaxDealReleasesPerEpochTooLarge,
      "max_deal_releases_per_epoch must be <= 10000"},
    R{ParamsReason::kMinerDrainFeePerGibNegative, "miner_drain_fee_per_gib must be non-negative"},
    R{ParamsReason::kMinerDrainMinTaskFeeNegative, "miner_drain_min_task_fee must be non-negative"},
    R{ParamsReason::kMinerDrainTasksPerRoundTooLarge,
      "miner_drain_tasks_per_round must be in [1,512]"},
    R{ParamsReason::kMinerDrainTasksInFlightRange,
      "miner_drain_tasks_in_flight must be >= per_round and <= 4096"},
    R{ParamsReason::kMaxPermanentSubsidiesPerBlockTooLarge,
      "max_permanent_subsidies_per_block must be in [1, 10000]"},
    R{ParamsReason::kMinerCooldownSecondsNegative, "miner_cooldown_seconds must not be negative"},
    R{ParamsReason::kMinerAnnounceTtlTooShort,
      "miner_announce_ttl_seconds must be 0 (disabled) or at least 300, below the miner "
      "announce interval"},
    R{ParamsReason::kMinerAnnounceMinFreeIntervalSecondsNegative,
      "miner_announce_min_free_interval_seconds must not be negative (0 disables the spacing "
      "check)"},
    R{ParamsReason::kMaxFreeAnnouncesPerEpochTooLarge,
      "max_free_announces_per_epoch must be <= 1000 (0 disables the fee exemption)"},
    R{ParamsReason::kMinerAnnounceMinFreeIntervalAboveEpoch,
      "miner_announce_min_free_interval_seconds %d is longer than the epoch interval %d: the "
      "free announce allowance could never be used"},
    R{ParamsReason::kAutoRepairMinFailuresTooLarge, "auto_repair_min_failures must be <= 100"},
    R{ParamsReason::kRepairDeadlineSecondsNotPositive, "repair_deadline_seconds must be positive"},
    R{ParamsReason::kEmissionFloorBpsTooLarge,
      "emission_floor_bps must be <= 5000: both gates scale the span between the floor and "
      "10000, so a floor of 10000 pays the whole budget from the first block"},
    R{ParamsReason::kEmissionWindowDaysTooLarge, "emission_window_days must be <= 180"},
    R{ParamsReason::kEmissionRampSecondsNegative,
      "emission_ramp_seconds must be <= 3153600000: the time gate casts the span to int64, and "
      "a larger value casts negative and pays the full budget from the first block"},
    R{ParamsReason::kEmissionFullBytesZeroWithRamp,
      "emission_full_bytes must be positive when the ramp is enabled"},
    R{ParamsReason::kEmissionRampSecondsZeroWithRamp,
      "emission_ramp_seconds must be positive when the ramp is enabled"},
    R{ParamsReason::kEmissionWindowDaysZeroWithRamp,
      "emission_window_days must be positive when the ramp is enabled"},
    R{ParamsReason::kRewardCapacityBytesPerOstTooLarge,
      "reward_capacity_bytes_per_ost must be <= 1099511627776"},
    R{ParamsReason::kBootRewardBpsTooLarge, "boot_reward_bps must be <= 10000"},
    R{ParamsReason::kBootSunsetBytesZero,
      "boot_sunset_bytes must be positive while boot_reward_bps is positive"},
    R{ParamsReason::kChallengeRotationSlotsTooLarge,
      "challenge_rotation_slots (%d) must be < epoch_challenges (%d)"},
    R{ParamsReason::kNewcomerGraceChallengesTooLarge, "newcomer_grace_challenges must be <= 1000"},
    R{ParamsReason::kDegradedRecoveryProofsTooLarge, "degraded_recovery_proofs must be <= 100"},
    R{ParamsReason::kDegradeAfterFailedEpochsTooLarge,
      "degrade_after_failed_epochs must be <= 1000"},
    R{ParamsReason::kRetrievalMissBpsTooLarge, "retrieval_miss_bps must be <= 10000"},
    R{ParamsReason::kRetrievalProbesPerMinerEpochTooLarge,
      "retrieval_probes_per_miner_epoch must be <= 1000"},
    R{ParamsReason::kRetrievalJudgeIntervalEpochsTooLarge,
      "retrieval_judge_interval_epochs must be <= 10000"},
    R{ParamsReason::kRetrievalMinSamplesTooLarge, "retrieval_min_samples must be <= 100000"},
    R{ParamsReason::kRetrievalBadWindowsToSuspendTooLarge,
      "retrieval_bad_windows_to_suspend (%d) must be < retrieval_bad_windows_to_slash (%d)"},
    R{ParamsReason::kRetrievalSuspendEpochsTooLarge, "retrieval_suspend_epochs must be <= 10000"},
    R{ParamsReason::kRetrievalSlashBpsTooLarge, "retrieval_slash_bps must be <= 10000"},
    R{ParamsReason::kRecoveryFreeProofsPerEpochTooLarge,
      "recovery_free_proofs_per_epoch must be <= 10"},
    R{ParamsReason::kFreeProofAttemptsPerEpochTooLarge,
      "free_proof_attempts_per_epoch must be <= 10000 (0 disables the cap)"},
    R{ParamsReason::kFreeMaintenanceAttemptsPerEpochTooLarge,
      "free_maintenance_attempts_per_epoch must be <= 10000 (0 disables the cap)"},
    R{ParamsReason::kRecoveryFeeAdvanceWeiNegative,
      "recovery_fee_advance_wei must not be negative"},
    R{ParamsReason::kServingStakeSlackBpsTooLarge, "serving_stake_slack_bps must be <= 5000"},
    R{ParamsReason::kPermanentFundInjectionBpsTooLarge,
      "permanent_fund_injection_bps must be <= 10000"},
    R{ParamsReason::kQualityWeightsSum, "quality weights must sum to 10000 bps"},
    R{ParamsReason::kMinQualityMultiplierAboveMax,
      "min_quality_multiplier_bps must be <= max_quality_multiplier_bps"},
    R{ParamsReason::kMaxQualityMultiplierBpsTooLarge,
      "max_quality_multiplier_bps must be <= 30000"},
    R{ParamsReason::kMiningRewardVestingDaysTooLarge, "mining_reward_vesting_days must be <= 365"},
    R{ParamsReason::kValidatorProducerShareBpsTooLarge,
      "validator_producer_share_bps must be <= 10000"},
    R{ParamsReason::kBaseFeePerBytePerDayNegative,
      "base_fee_per_byte_per_day must be set and not negative"},
    R{ParamsReason::kBaseFeePerBytePerDayTooLarge, "base_fee_per_byte_per_day must be <= %s"},
    R{ParamsReason::kFixedFeePerIntentNegative,
      "fixed_fee_per_intent must be set and not negative"},
    R{ParamsReason::kCreateIntentFeePerGibNegative,
      "create_intent_fee_per_gib must not be negative"},
    R{ParamsReason::kMinCancellationFeeNegative, "min_cancellation_fee must not be negative"},
    R{ParamsReason::kCancellationFeeBpsTooLarge, "cancellation_fee_bps must be <= 10000"},
    R{ParamsReason::kVoluntaryCancellationFeeBpsTooLarge,
      "voluntary_cancellation_fee_bps must be <= 10000"},
    R{ParamsReason::kEarlyTerminationFeeBpsTooLarge, "early_termination_fee_bps must be <= 10000"},
    R{ParamsReason::kVoluntaryCancellationFeeBelowCancellationFee,
      "voluntary_cancellation_fee_bps (%d) must be >= cancellation_fee_bps (%d)"},
    R{ParamsReason::kMaxPendingBytesBelowMinIntentSize,
      "max_pending_bytes must be >= min_intent_size"},
    R{ParamsReason::kRetrievalProbesPerEpochTooLarge, "retrieval_probes_per_epoch must be <= 1800"},
    R{ParamsReason::kRetrievalProbeBudgetPerBlockTooLarge,
      "retrieval_probe_budget_per_block must be <= 300"},
    R{ParamsReason::kRetrievalProbeDeadlineSecondsNotPositive,
      "retrieval_probe_deadline_seconds must be positive"},
    R{ParamsReason::kRetrievalProbeDeadlineAboveEpoch,
      "retrieval_probe_deadline_seconds must be < epoch_interval_seconds"},
    R{ParamsReason::kProofDeadlineSecondsNotPositive, "proof_deadline_seconds must be positive"},
    R{ParamsReason::kDeliveryFailureSuspendSecondsNegative,
      "delivery_failure_suspend_seconds must be >= 0"},
    R{ParamsReason::kDeliveryReportGatewayPubkey,
      "delivery_report_gateway_pubkey must be 33/65-byte hex secp256k1"},
};
// Ties the table to the enum at compile time, so an entry out of place stops the build instead of
// giving one reason the text of another. Numbers start at 1 and indexes at 0: kServiceFeeNegative
// is number 10 and sits at index 9. A new reason needs its enumerator and its entry at the same
// position in both lists. Only the first enumerator has a written value, so one put in the middle
// raises the number of each later reason, and the kinds that KindOf gives for those change with
// it.
static_assert(core::NumberedInOrder(kTexts));

}  // namespace

// The identity rests on the enum value alone. Rewording a template therefore leaves callers that
// compare kinds unaffected, while reordering the enum or removing a reason from its middle gives
// later reasons other numbers. The arguments of an error play no part either: two gateway lists
// refused for 9 and for 12 entries give different texts but the same kind.
core::ErrorKind KindOf(ParamsReason reason) {
  // The codespace keeps equal numbers apart: kTooManyGatewayEndpoints is 1 in "storage/params" and
  // kAmountOverflow is 1 in "storage/amount", so a caller of RequiredFee, which can return errors
  // from both, must compare the whole kind and not the number alone. For example,
  // kFixedFeePerIntentUnset becomes {"storage/params", 5}.
  return {kParamsCodespace, std::to_underlying(reason)};
}

// Gives the template with its placeholders unfilled: for kServiceFeeNegative that is
// "service_fees.%s must not be negative", so a text meant for a log or reply comes from
// ParamsError instead. Some limits are placeholders, as in "at most %d allowed", and follow the
// value the check passes. Others are written out, as in "epoch_challenges %d exceeds cap 1024", so
// a change to such a limit in its check needs the same change in the table.
std::string_view TextOf(ParamsReason reason) { return core::TextIn(kTexts, reason); }

// `args` fills the placeholders from left to right, so its order and count must follow the
// template: none for "min_intent_size must be positive", five for kMaxIntentSizeBelowSegment. The
// elements are text, so a number for %d is converted by the caller, as ValidateGatewayEndpoints
// does with std::to_string, and the value for %q is passed without quotes. The views may point at
// temporaries made in the call itself, because those live until the end of the full expression
// that contains it.
core::Error ParamsError(ParamsReason reason, std::initializer_list<std::string_view> args) {
  // Kind and template are taken from the same `reason`, so an error cannot pair one reason's
  // number with another's wording. With kVoluntaryCancellationFeeBelowCancellationFee and the
  // arguments "100" and "500" the text reads "voluntary_cancellation_fee_bps (100) must be >=
  // cancellation_fee_bps (500)"; swapped arguments would still fill the template but state the
  // opposite of what was found.
  return core::ErrorFromTemplate(KindOf(reason), TextOf(reason), args);
}

}  // namespace zelk::storage
