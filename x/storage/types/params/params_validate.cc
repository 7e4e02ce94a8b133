#include "x/storage/types/params/params_validate.h"

#include <cstdint>
#include <string>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"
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
constexpr int64_t kDefaultSegmentSize = 4194304;
constexpr int kReceiptsPerSegment = 6;
constexpr int kPerIntentReceiptCap = 900;
constexpr int kMaxSegments = 150;

}  // namespace

bool IsGatewayPubkeyText(std::string_view text) {
  if (text.size() >= 2 && text.substr(0, 2) == "0x") text.remove_prefix(2);
  core::Result<core::Bytes> key = core::HexDecode(text);
  return key && (key->size() == 33 || key->size() == 65);
}

core::Status ValidateRetrievalSampleGates(const Params& p) {
  const uint64_t product =
      uint64_t{p.RetrievalProbesPerMinerEpoch} * uint64_t{p.RetrievalJudgeIntervalEpochs};
  if (p.RetrievalMinSamples > product) {
    return core::Fail("retrieval_min_samples (" + D(p.RetrievalMinSamples) +
                      ") must be <= retrieval_probes_per_miner_epoch * "
                      "retrieval_judge_interval_epochs (" +
                      D(product) + ")");
  }
  if (p.RetrievalMinSamplesForPenalty > product) {
    return core::Fail("retrieval_min_samples_for_penalty (" + D(p.RetrievalMinSamplesForPenalty) +
                      ") must be <= retrieval_probes_per_miner_epoch * "
                      "retrieval_judge_interval_epochs (" +
                      D(product) + ")");
  }
  if (p.RetrievalMinSamplesForPenalty < p.RetrievalMinSamples) {
    return core::Fail("retrieval_min_samples_for_penalty (" + D(p.RetrievalMinSamplesForPenalty) +
                      ") must be >= retrieval_min_samples (" + D(p.RetrievalMinSamples) + ")");
  }
  return {};
}

core::Status ValidateServiceFees(const Params& p) {
  for (const ServiceFeeField& field : kServiceFeeFields) {
    const proto::BigIntField& fee = p.ServiceFees.*field.member;
    if (fee && fee->sign() < 0) {
      return core::Fail("service_fees." + std::string(field.name) + " must not be negative");
    }
  }
  return {};
}

core::Status Validate(const Params& given) {
  if (given.RepairClaimWindowSeconds < 0) {
    return core::Fail("repair_claim_window_seconds must not be negative");
  }
  if (given.DeleteTaskWindowSeconds < 0) {
    return core::Fail("delete_task_window_seconds must not be negative");
  }
  if (given.TerminalTaskRetentionSeconds < 0) {
    return core::Fail("terminal_task_retention_seconds must not be negative");
  }

  Params p = given;
  Normalize(p);
  // From here on every amount holds a value; the `*` below rely on it.

  if (auto s = ValidateGatewayEndpoints(p.GatewayEndpoints); !s) return s;
  if (p.MinIntentSize < 1) return core::Fail("min_intent_size must be positive");
  if (p.MaxIntentSize < p.MinIntentSize) {
    return core::Fail("max_intent_size must be >= min_intent_size");
  }
  if (p.MaxIntentSize < kDefaultSegmentSize) {
    return core::Fail(
        "max_intent_size " + D(p.MaxIntentSize) + " is below the default segment size " +
        D(kDefaultSegmentSize) +
        ": one intent could not hold a single default segment (receipts per segment " +
        D(kReceiptsPerSegment) + ", per-intent cap " + D(kPerIntentReceiptCap) + ", max segments " +
        D(kMaxSegments) + ")");
  }
  if (p.DefaultDataShards != 4 || p.DefaultParityShards != 2) {
    return core::Fail("erasure shards are fixed at 4+2");
  }
  if (p.MinMinerStake->sign() <= 0) return core::Fail("min_miner_stake must be positive");
  if (core::BitLen(*p.MinMinerStake) > 128) return core::Fail("min_miner_stake must fit u128");
  if (p.EpochIntervalSeconds < 1) return core::Fail("epoch_interval_seconds must be positive");
  if (p.EpochChallenges > 1024) {
    return core::Fail("epoch_challenges " + D(p.EpochChallenges) + " exceeds cap 1024");
  }
  if (p.TargetBlockTimeSeconds > 60) return core::Fail("target_block_time_seconds must be <= 60");
  if (p.EmissionDecayIntervalSeconds < 86400 || p.EmissionDecayIntervalSeconds > 315360000) {
    return core::Fail("emission_decay_interval_seconds must be in [86400, 315360000]");
  }
  if (p.EmissionDecayHorizonYears > 100) {
    return core::Fail("emission_decay_horizon_years must be in [1, 100]");
  }
  if (uint64_t{p.FoundationShareBps} + p.ValidatorShareBps + p.RetrievalShareBps > 10000) {
    return core::Fail("shares exceed 10000 bps");
  }
  if (p.ProofReward->sign() < 0 || p.RepairReward->sign() < 0) {
    return core::Fail("proof_reward and repair_reward must not be negative");
  }
  if (p.RepairRewardBudgetBps > 10000)
    return core::Fail("repair_reward_budget_bps must be <= 10000");
  if (p.DelegatedEnvelopeMaxExpirySeconds < 0) {
    return core::Fail(
        "delegated_envelope_max_expiry_seconds must not be negative (0 disables the cap)");
  }
  if (p.DelegatedEnvelopeMaxExpirySeconds > 315360000) {
    return core::Fail("delegated_envelope_max_expiry_seconds must be <= 315360000");
  }
  if (p.MaxDealReleasesPerEpoch > 10000) {
    return core::Fail("max_deal_releases_per_epoch must be <= 10000");
  }
  if (p.MinerDrainFeePerGib->sign() < 0)
    return core::Fail("miner_drain_fee_per_gib must be non-negative");
  if (p.MinerDrainMinTaskFee->sign() < 0) {
    return core::Fail("miner_drain_min_task_fee must be non-negative");
  }
  if (p.MinerDrainTasksPerRound > 512)
    return core::Fail("miner_drain_tasks_per_round must be in [1,512]");
  if (p.MinerDrainTasksInFlight < p.MinerDrainTasksPerRound || p.MinerDrainTasksInFlight > 4096) {
    return core::Fail("miner_drain_tasks_in_flight must be >= per_round and <= 4096");
  }
  if (p.MaxPermanentSubsidiesPerBlock > 10000) {
    return core::Fail("max_permanent_subsidies_per_block must be in [1, 10000]");
  }
  if (p.MinerCooldownSeconds < 0) return core::Fail("miner_cooldown_seconds must not be negative");
  if (p.MinerAnnounceTtlSeconds != 0 && p.MinerAnnounceTtlSeconds < 300) {
    return core::Fail(
        "miner_announce_ttl_seconds must be 0 (disabled) or at least 300, below the miner "
        "announce interval");
  }
  if (p.MinerAnnounceMinFreeIntervalSeconds < 0) {
    return core::Fail(
        "miner_announce_min_free_interval_seconds must not be negative (0 disables the spacing "
        "check)");
  }
  if (p.MaxFreeAnnouncesPerEpoch > 1000) {
    return core::Fail(
        "max_free_announces_per_epoch must be <= 1000 (0 disables the fee exemption)");
  }
  if (p.MaxFreeAnnouncesPerEpoch > 0 &&
      p.MinerAnnounceMinFreeIntervalSeconds > p.EpochIntervalSeconds) {
    return core::Fail("miner_announce_min_free_interval_seconds " +
                      D(p.MinerAnnounceMinFreeIntervalSeconds) +
                      " is longer than the epoch interval " + D(p.EpochIntervalSeconds) +
                      ": the free announce allowance could never be used");
  }
  if (p.AutoRepairMinFailures > 100) return core::Fail("auto_repair_min_failures must be <= 100");
  if (p.RepairDeadlineSeconds < 1) return core::Fail("repair_deadline_seconds must be positive");
  if (p.EmissionFloorBps > 5000) {
    return core::Fail(
        "emission_floor_bps must be <= 5000: both gates scale the span between the floor and "
        "10000, so a floor of 10000 pays the whole budget from the first block");
  }
  if (p.EmissionWindowDays > 180) return core::Fail("emission_window_days must be <= 180");
  if (p.EmissionRampSeconds > 3153600000) {
    return core::Fail(
        "emission_ramp_seconds must be <= 3153600000: the time gate casts the span to int64, "
        "and a larger value casts negative and pays the full budget from the first block");
  }
  if (p.EmissionRampEnabled && p.EmissionFullBytes == 0) {
    return core::Fail("emission_full_bytes must be positive when the ramp is enabled");
  }
  if (p.EmissionRampEnabled && p.EmissionRampSeconds == 0) {
    return core::Fail("emission_ramp_seconds must be positive when the ramp is enabled");
  }
  if (p.EmissionRampEnabled && p.EmissionWindowDays == 0) {
    return core::Fail("emission_window_days must be positive when the ramp is enabled");
  }
  if (p.RewardCapacityBytesPerOst > 1099511627776) {
    return core::Fail("reward_capacity_bytes_per_ost must be <= 1099511627776");
  }
  if (p.BootRewardBps > 10000) return core::Fail("boot_reward_bps must be <= 10000");
  if (p.BootRewardBps > 0 && p.BootSunsetBytes == 0) {
    return core::Fail("boot_sunset_bytes must be positive while boot_reward_bps is positive");
  }
  if (p.ChallengeRotationSlots >= p.EpochChallenges) {
    return core::Fail("challenge_rotation_slots (" + D(p.ChallengeRotationSlots) +
                      ") must be < epoch_challenges (" + D(p.EpochChallenges) + ")");
  }
  if (p.NewcomerGraceChallenges > 1000)
    return core::Fail("newcomer_grace_challenges must be <= 1000");
  if (p.DegradedRecoveryProofs > 100) return core::Fail("degraded_recovery_proofs must be <= 100");
  if (p.DegradeAfterFailedEpochs > 1000) {
    return core::Fail("degrade_after_failed_epochs must be <= 1000");
  }
  if (p.RetrievalMissBps > 10000) return core::Fail("retrieval_miss_bps must be <= 10000");
  if (p.RetrievalProbesPerMinerEpoch > 1000) {
    return core::Fail("retrieval_probes_per_miner_epoch must be <= 1000");
  }
  if (p.RetrievalJudgeIntervalEpochs > 10000) {
    return core::Fail("retrieval_judge_interval_epochs must be <= 10000");
  }
  if (p.RetrievalMinSamples > 100000) return core::Fail("retrieval_min_samples must be <= 100000");
  if (p.RetrievalBadWindowsToSuspend >= p.RetrievalBadWindowsToSlash) {
    return core::Fail("retrieval_bad_windows_to_suspend (" + D(p.RetrievalBadWindowsToSuspend) +
                      ") must be < retrieval_bad_windows_to_slash (" +
                      D(p.RetrievalBadWindowsToSlash) + ")");
  }
  if (p.RetrievalSuspendEpochs > 10000)
    return core::Fail("retrieval_suspend_epochs must be <= 10000");
  if (p.RetrievalSlashBps > 10000) return core::Fail("retrieval_slash_bps must be <= 10000");
  if (auto s = ValidateRetrievalSampleGates(p); !s) return s;
  if (p.RecoveryFreeProofsPerEpoch > 10) {
    return core::Fail("recovery_free_proofs_per_epoch must be <= 10");
  }
  if (p.FreeProofAttemptsPerEpoch > 10000) {
    return core::Fail("free_proof_attempts_per_epoch must be <= 10000 (0 disables the cap)");
  }
  if (p.FreeMaintenanceAttemptsPerEpoch > 10000) {
    return core::Fail("free_maintenance_attempts_per_epoch must be <= 10000 (0 disables the cap)");
  }
  if (p.RecoveryFeeAdvanceWei->sign() < 0) {
    return core::Fail("recovery_fee_advance_wei must not be negative");
  }
  if (p.ServingStakeSlackBps > 5000) return core::Fail("serving_stake_slack_bps must be <= 5000");
  if (p.PermanentFundInjectionBps > 10000) {
    return core::Fail("permanent_fund_injection_bps must be <= 10000");
  }
  if (uint64_t{p.ProofWeightBps} + p.AvailabilityWeightBps + p.RetrievalWeightBps != 10000) {
    return core::Fail("quality weights must sum to 10000 bps");
  }
  if (p.MinQualityMultiplierBps > p.MaxQualityMultiplierBps) {
    return core::Fail("min_quality_multiplier_bps must be <= max_quality_multiplier_bps");
  }
  if (p.MaxQualityMultiplierBps > 30000) {
    return core::Fail("max_quality_multiplier_bps must be <= 30000");
  }
  if (p.MiningRewardVestingDays > 365)
    return core::Fail("mining_reward_vesting_days must be <= 365");
  if (p.ValidatorProducerShareBps > 10000) {
    return core::Fail("validator_producer_share_bps must be <= 10000");
  }
  if (p.BaseFeePerBytePerDay->sign() < 0) {
    return core::Fail("base_fee_per_byte_per_day must be set and not negative");
  }
  if (*p.BaseFeePerBytePerDay > MaxBaseFeePerBytePerDay()) {
    return core::Fail("base_fee_per_byte_per_day must be <= " +
                      core::ToDecimal(MaxBaseFeePerBytePerDay()));
  }
  if (p.FixedFeePerIntent->sign() < 0) {
    return core::Fail("fixed_fee_per_intent must be set and not negative");
  }
  if (p.CreateIntentFeePerGib->sign() < 0) {
    return core::Fail("create_intent_fee_per_gib must not be negative");
  }
  if (p.MinCancellationFee->sign() < 0)
    return core::Fail("min_cancellation_fee must not be negative");
  if (auto s = ValidateServiceFees(p); !s) return s;
  if (p.CancellationFeeBps > 10000) return core::Fail("cancellation_fee_bps must be <= 10000");
  if (p.VoluntaryCancellationFeeBps > 10000) {
    return core::Fail("voluntary_cancellation_fee_bps must be <= 10000");
  }
  if (p.EarlyTerminationFeeBps > 10000)
    return core::Fail("early_termination_fee_bps must be <= 10000");
  if (p.VoluntaryCancellationFeeBps < p.CancellationFeeBps) {
    return core::Fail("voluntary_cancellation_fee_bps (" + D(p.VoluntaryCancellationFeeBps) +
                      ") must be >= cancellation_fee_bps (" + D(p.CancellationFeeBps) + ")");
  }
  // max_pending_bytes is unsigned and min_intent_size is at least 1 here.
  if (p.MaxPendingBytes < static_cast<uint64_t>(p.MinIntentSize)) {
    return core::Fail("max_pending_bytes must be >= min_intent_size");
  }
  if (p.RetrievalProbesPerEpoch > 1800)
    return core::Fail("retrieval_probes_per_epoch must be <= 1800");
  if (p.RetrievalProbeBudgetPerBlock > 300) {
    return core::Fail("retrieval_probe_budget_per_block must be <= 300");
  }
  if (p.RetrievalProbeDeadlineSeconds < 1) {
    return core::Fail("retrieval_probe_deadline_seconds must be positive");
  }
  if (p.RetrievalProbeDeadlineSeconds >= p.EpochIntervalSeconds) {
    return core::Fail("retrieval_probe_deadline_seconds must be < epoch_interval_seconds");
  }
  if (p.ProofDeadlineSeconds < 1) return core::Fail("proof_deadline_seconds must be positive");
  if (p.DeliveryFailureSuspendSeconds < 0) {
    return core::Fail("delivery_failure_suspend_seconds must be >= 0");
  }
  if (!p.DeliveryReportGatewayPubkey.empty() &&
      !IsGatewayPubkeyText(p.DeliveryReportGatewayPubkey)) {
    return core::Fail("delivery_report_gateway_pubkey must be 33/65-byte hex secp256k1");
  }
  return {};
}

}  // namespace zelk::storage
