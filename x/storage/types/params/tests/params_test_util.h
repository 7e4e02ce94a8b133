// Helpers for the parameter tests: amounts from decimal text and a field-by-field text view of
// a parameter set, so that expected sets can be written as tables.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/core/bigint.h"
#include "platform/proto/bigint_field.h"
#include "proto/zelk/storage/storage.zpb.h"

namespace zelk::storage::testing {

// An amount from decimal (or 0x) text; aborts the test binary on a typo.
inline core::BigInt Wei(std::string_view text) {
  // The text may carry a minus sign, as the rows with negative stakes need; the result is empty
  // when the text does not parse as an integer.
  std::optional<core::BigInt> v = core::ParseIntegerLiteral(text);
  // Aborting rather than returning 0 keeps a mistyped expected value from passing as a real
  // amount. Wei also runs while case tables are being built, before any row has been named in a
  // trace.
  if (!v) std::abort();
  return *v;
}

// Sets an amount field. Kept out of line: g++ 12 misreads an inlined assignment into an absent
// optional big integer as a use of uninitialised memory.
[[gnu::noinline]] inline void SetWei(proto::BigIntField& field, const core::BigInt& v) {
  // The assignment makes the field present even for 0, so a test can tell a zero amount from an
  // absent one; reset() is the way back to absent. noinline stops expansion into callers, while
  // inline still lets several test sources include this definition.
  field = v;
}

// Absent and zero must stay apart, since validation treats them differently for the minimum stake:
// an absent field gives "absent", a stored 0 gives "0".
inline std::string AmountText(const proto::BigIntField& v) {
  return v ? core::ToDecimal(*v) : "absent";
}

// Field name -> value text: amounts as decimal or "absent", booleans as "true"/"false",
// the gateway list as its entries joined by "|", fees as "service_fees.<name>".
inline std::map<std::string, std::string> FieldTexts(const Params& p) {
  // The map is sorted by name, so the order of the calls below has no effect on a comparison. Each
  // name must be used once: a second call with the same name would overwrite the first text.
  std::map<std::string, std::string> m;
  // auto keeps the field's own type, so std::to_string is chosen to suit it: 64-bit counts are not
  // narrowed, and a signed field holding -5 gives "-5".
  auto n = [&m](const char* name, auto v) { m[name] = std::to_string(v); };
  // Amounts take this path because std::to_string has no overload for an optional big integer. The
  // field is passed by reference, which avoids copying the big integer for each name.
  auto a = [&m](const char* name, const proto::BigIntField& v) { m[name] = AmountText(v); };
  // Flags need their own helper: through n a bool would be promoted to int and come out as "1" or
  // "0".
  auto b = [&m](const char* name, bool v) { m[name] = v ? "true" : "false"; };
  a("proof_reward", p.ProofReward);
  a("min_miner_stake", p.MinMinerStake);
  n("epoch_challenges", p.EpochChallenges);
  n("min_intent_size", p.MinIntentSize);
  n("max_intent_size", p.MaxIntentSize);
  a("base_fee_per_byte_per_day", p.BaseFeePerBytePerDay);
  a("fixed_fee_per_intent", p.FixedFeePerIntent);
  n("default_data_shards", p.DefaultDataShards);
  n("default_parity_shards", p.DefaultParityShards);
  n("miner_cooldown_seconds", p.MinerCooldownSeconds);
  n("epoch_interval_seconds", p.EpochIntervalSeconds);
  n("proof_deadline_seconds", p.ProofDeadlineSeconds);
  n("foundation_share_bps", p.FoundationShareBps);
  n("validator_share_bps", p.ValidatorShareBps);
  n("retrieval_share_bps", p.RetrievalShareBps);
  // The fees sit in the nested ServiceFees, and the prefixed names are the ones Validate uses in
  // its refusals, as in "service_fees.renew must not be negative".
  a("service_fees.transfer", p.ServiceFees.Transfer);
  a("service_fees.create_intent", p.ServiceFees.CreateIntent);
  a("service_fees.batch_commit", p.ServiceFees.BatchCommit);
  a("service_fees.finalize", p.ServiceFees.Finalize);
  a("service_fees.renew", p.ServiceFees.Renew);
  a("service_fees.terminate", p.ServiceFees.Terminate);
  a("service_fees.settle", p.ServiceFees.Settle);
  a("service_fees.permanent_fund", p.ServiceFees.PermanentFund);
  a("service_fees.miner_register", p.ServiceFees.MinerRegister);
  a("service_fees.miner_adjust", p.ServiceFees.MinerAdjust);
  a("service_fees.miner_deregister", p.ServiceFees.MinerDeregister);
  a("service_fees.collection_create", p.ServiceFees.CollectionCreate);
  a("service_fees.append_record", p.ServiceFees.AppendRecord);
  a("repair_reward", p.RepairReward);
  n("permanent_fund_injection_bps", p.PermanentFundInjectionBps);
  n("proof_weight_bps", p.ProofWeightBps);
  n("availability_weight_bps", p.AvailabilityWeightBps);
  n("retrieval_weight_bps", p.RetrievalWeightBps);
  n("min_quality_multiplier_bps", p.MinQualityMultiplierBps);
  n("max_quality_multiplier_bps", p.MaxQualityMultiplierBps);
  n("mining_reward_vesting_days", p.MiningRewardVestingDays);
  n("validator_producer_share_bps", p.ValidatorProducerShareBps);
  a("create_intent_fee_per_gib", p.CreateIntentFeePerGib);
  a("min_cancellation_fee", p.MinCancellationFee);
  n("cancellation_fee_bps", p.CancellationFeeBps);
  n("max_pending_intents", p.MaxPendingIntents);
  n("max_pending_bytes", p.MaxPendingBytes);
  b("require_proof_for_rewards", p.RequireProofForRewards);
  n("retrieval_probes_per_epoch", p.RetrievalProbesPerEpoch);
  n("retrieval_probe_deadline_seconds", p.RetrievalProbeDeadlineSeconds);
  n("auto_repair_min_failures", p.AutoRepairMinFailures);
  n("repair_deadline_seconds", p.RepairDeadlineSeconds);
  n("reward_capacity_bytes_per_ost", p.RewardCapacityBytesPerOst);
  b("solvency_halt_on_mismatch", p.SolvencyHaltOnMismatch);
  n("max_deal_releases_per_epoch", p.MaxDealReleasesPerEpoch);
  n("challenge_rotation_slots", p.ChallengeRotationSlots);
  n("newcomer_grace_challenges", p.NewcomerGraceChallenges);
  n("degraded_recovery_proofs", p.DegradedRecoveryProofs);
  n("degrade_after_failed_epochs", p.DegradeAfterFailedEpochs);
  n("retrieval_probes_per_miner_epoch", p.RetrievalProbesPerMinerEpoch);
  n("retrieval_judge_interval_epochs", p.RetrievalJudgeIntervalEpochs);
  n("retrieval_min_samples", p.RetrievalMinSamples);
  n("retrieval_miss_bps", p.RetrievalMissBps);
  n("retrieval_bad_windows_to_suspend", p.RetrievalBadWindowsToSuspend);
  n("retrieval_bad_windows_to_slash", p.RetrievalBadWindowsToSlash);
  n("retrieval_suspend_epochs", p.RetrievalSuspendEpochs);
  n("retrieval_slash_bps", p.RetrievalSlashBps);
  n("serving_stake_slack_bps", p.ServingStakeSlackBps);
  n("recovery_free_proofs_per_epoch", p.RecoveryFreeProofsPerEpoch);
  a("recovery_fee_advance_wei", p.RecoveryFeeAdvanceWei);
  n("min_miner_capacity_bytes", p.MinMinerCapacityBytes);
  b("emission_ramp_enabled", p.EmissionRampEnabled);
  n("emission_floor_bps", p.EmissionFloorBps);
  n("emission_full_bytes", p.EmissionFullBytes);
  n("emission_ramp_seconds", p.EmissionRampSeconds);
  n("emission_ramp_start_unix", p.EmissionRampStartUnix);
  n("emission_window_days", p.EmissionWindowDays);
  n("expired_retention_seconds", p.ExpiredRetentionSeconds);
  n("permanent_subsidy_window_seconds", p.PermanentSubsidyWindowSeconds);
  n("voluntary_cancellation_fee_bps", p.VoluntaryCancellationFeeBps);
  // The list becomes one text in list order, so a reordering shows as a difference: entries a, b
  // give "a|b" and entries b, a give "b|a".
  std::string gateways;
  for (size_t i = 0; i < p.GatewayEndpoints.size(); ++i) {
    // The separator goes before each entry but the first, so none is added at either end, and an
    // empty list gives an empty text.
    if (i > 0) gateways += "|";
    gateways += p.GatewayEndpoints[i];
  }
  // Written straight into the map, since n, a and b take numbers, amounts and flags. The name is
  // present even when the list is empty, so two results always have the same set of names.
  m["gateway_endpoints"] = gateways;
  n("boot_reward_bps", p.BootRewardBps);
  n("boot_sunset_bytes", p.BootSunsetBytes);
  n("target_block_time_seconds", p.TargetBlockTimeSeconds);
  n("free_proof_attempts_per_epoch", p.FreeProofAttemptsPerEpoch);
  n("max_permanent_subsidies_per_block", p.MaxPermanentSubsidiesPerBlock);
  n("early_termination_fee_bps", p.EarlyTerminationFeeBps);
  n("miner_announce_ttl_seconds", p.MinerAnnounceTtlSeconds);
  n("miner_announce_free_weight_bytes", p.MinerAnnounceFreeWeightBytes);
  n("miner_announce_min_free_interval_seconds", p.MinerAnnounceMinFreeIntervalSeconds);
  n("max_free_announces_per_epoch", p.MaxFreeAnnouncesPerEpoch);
  a("miner_drain_fee_per_gib", p.MinerDrainFeePerGib);
  a("miner_drain_min_task_fee", p.MinerDrainMinTaskFee);
  n("miner_drain_tasks_per_round", p.MinerDrainTasksPerRound);
  n("miner_drain_tasks_in_flight", p.MinerDrainTasksInFlight);
  n("free_maintenance_attempts_per_epoch", p.FreeMaintenanceAttemptsPerEpoch);
  b("emission_decay_enabled", p.EmissionDecayEnabled);
  n("emission_decay_interval_seconds", p.EmissionDecayIntervalSeconds);
  n("emission_decay_horizon_years", p.EmissionDecayHorizonYears);
  n("retrieval_probe_budget_per_block", p.RetrievalProbeBudgetPerBlock);
  n("retrieval_min_samples_for_penalty", p.RetrievalMinSamplesForPenalty);
  n("delivery_failure_threshold", p.DeliveryFailureThreshold);
  n("delivery_failure_suspend_seconds", p.DeliveryFailureSuspendSeconds);
  n("delivery_report_max_per_window", p.DeliveryReportMaxPerWindow);
  // The key is already text and is stored as it stands, with no trimming, change of case or
  // removal of a 0x prefix.
  m["delivery_report_gateway_pubkey"] = p.DeliveryReportGatewayPubkey;
  n("delivery_report_max_per_miner_per_window", p.DeliveryReportMaxPerMinerPerWindow);
  n("repair_reward_budget_bps", p.RepairRewardBudgetBps);
  n("delegated_envelope_max_expiry_seconds", p.DelegatedEnvelopeMaxExpirySeconds);
  n("repair_claim_window_seconds", p.RepairClaimWindowSeconds);
  n("delete_task_window_seconds", p.DeleteTaskWindowSeconds);
  n("terminal_task_retention_seconds", p.TerminalTaskRetentionSeconds);
  // A new Params field has to be given a line above to take part in comparisons of this map.
  return m;
}

}  // namespace zelk::storage::testing
