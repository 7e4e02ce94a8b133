/*
 * Runs Validate against tables of small changes to the default parameter set and checks both the
 * verdict and the exact refusal text. In ExpectResults each row gets a fresh DefaultParams(),
 * applies its own change, and has the result validated and compared. The tables cover a refusal
 * for each numbered rule, the order of rules when several fail, edge values that pass, and the
 * forms of gateway URLs and keys. Many rows change one field and rely on the defaults for the
 * rest, so a new default can move a row's result.
 */
#include "x/storage/types/params/params_validate.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bigint.h"
#include "x/storage/types/params/errors.h"
#include "x/storage/types/params/params_defaults.h"
#include "x/storage/types/params/tests/params_test_util.h"

namespace zelk::storage {
namespace {

using testing::SetWei;
using testing::Wei;

// A change to the default set and the result expected from Validate: "" for acceptance,
// otherwise the exact refusal text.
struct Case {
  const char* name;
  std::function<void(Params&)> set;
  std::string want;
};

// Whether `text` is `tmpl` with each verb ("%d", "%s", "%q") standing for some non-empty run.
bool MatchesTemplate(std::string_view text, std::string_view tmpl) {
  // The template is turned into a regular expression one character at a time: a template such as
  // "epoch_challenges %d exceeds cap %d" becomes "epoch_challenges .+ exceeds cap .+", which the
  // text with 1025 and 1024 matches.
  std::string pattern;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '%' && i + 1 < tmpl.size()) {
      // One or more characters, so a verb that produced nothing does not match. The kind of verb
      // is not looked at: %d also matches letters.
      pattern += ".+";
      // Steps over the verb letter; without this the d of %d would be required in the text as
      // well.
      ++i;
    } else if (std::string_view("\\^$.|?*+()[]{}").find(tmpl[i]) != std::string_view::npos) {
      // Messages contain characters such as ( ) [ ] and *, which would be read as operators:
      // unescaped, [1,512] would match one character out of that set.
      pattern += '\\';
      pattern += tmpl[i];
    } else {
      pattern += tmpl[i];
    }
  }
  // regex_match needs the whole text to fit, so words added before or after the template also
  // fail.
  return std::regex_match(std::string(text), std::regex(pattern));
}

// Rows are independent: each starts from the defaults again, so a change cannot leak into the
// next. A row can fail on the verdict, on the text or on the reason attached to it.
void ExpectResults(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Params p = DefaultParams();
    c.set(p);
    // Taken after the row's change, so the comparison below is with the set as handed to Validate
    // and not with the defaults.
    const Params before = p;
    core::Status s = Validate(p);
    EXPECT_EQ(p, before);  // Validate works on its own copy
    if (c.want.empty()) {
      // The message after << is evaluated only when the check fails, which matters because error()
      // may be read only when there is no value.
      EXPECT_TRUE(s.has_value()) << s.error().Text();
    } else {
      // Reading error() on an accepted set would be invalid, so this must stop here; ASSERT
      // returns from ExpectResults, and the remaining rows of that table do not run.
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().Text(), c.want);
      // Every refusal is a reason of the parameter rules whose template is the text returned.
      const core::ErrorKind* kind = s.error().Kind();
      ASSERT_NE(kind, nullptr);
      EXPECT_EQ(kind->codespace, kParamsCodespace);
      // The text was compared above; this ties the numeric code to it. A rule that returned the
      // right words under a code with a different template would pass the text check and fail
      // here.
      EXPECT_TRUE(MatchesTemplate(s.error().Text(), TextOf(static_cast<ParamsReason>(kind->code))))
          << TextOf(static_cast<ParamsReason>(kind->code));
      // A refusal is a reason on its own and wraps no lower error, not even where a URL or a key
      // was examined.
      EXPECT_EQ(s.error().Cause(), nullptr);
    }
  }
}

// The number in a name is the rule's place in the order of checks, and a rule with several ways to
// fail can have several rows under one number. Some rows whose text says "must be positive" use -1
// instead of 0, because a 0 in fields such as MinIntentSize and ProofDeadlineSeconds is accepted,
// as BoundariesThatPass shows. The minimum stake differs: a present 0 is refused, though an absent
// one passes.
TEST(ParamsValidateTest, EveryRuleInOrder) {
  // Several rows set one side of a comparison and take the other from the defaults: row 25 needs
  // 64 tasks per round, row 31 an epoch of 60 seconds, row 51 a slash limit of 6, row 55 a product
  // of 102 and row 77 a cancellation fee of 1000. When such a default changes, the value and text
  // in the row must follow. Rows 37 to 39 likewise need the ramp enabled by default, and row 42 a
  // positive boot reward.
  ExpectResults({
      {"1 claim window", [](Params& p) { p.RepairClaimWindowSeconds = -1; },
       "repair_claim_window_seconds must not be negative"},
      {"2 delete window", [](Params& p) { p.DeleteTaskWindowSeconds = -1; },
       "delete_task_window_seconds must not be negative"},
      {"3 task retention", [](Params& p) { p.TerminalTaskRetentionSeconds = -1; },
       "terminal_task_retention_seconds must not be negative"},
      {"4 gateway list", [](Params& p) { p.GatewayEndpoints = {"ftp://a.example"}; },
       "gateway endpoint \"ftp://a.example\" must be an absolute http(s) URL"},
      {"5 min intent size", [](Params& p) { p.MinIntentSize = -1; },
       "min_intent_size must be positive"},
      {"6 max below min",
       [](Params& p) {
         // Both ends are set so that the pair is crossed. A maximum of 50 is also below the
         // segment size 4194304 of rule 7, so the row shows as well that rule 6 answers first.
         p.MinIntentSize = 100;
         p.MaxIntentSize = 50;
       },
       "max_intent_size must be >= min_intent_size"},
      {"7 max below one segment", [](Params& p) { p.MaxIntentSize = 4194303; },
       "max_intent_size 4194303 is below the default segment size 4194304: one intent could not "
       "hold a single default segment (receipts per segment 6, per-intent cap 900, max segments "
       "150)"},
      {"8 data shards", [](Params& p) { p.DefaultDataShards = 5; },
       "erasure shards are fixed at 4+2"},
      {"8 parity shards", [](Params& p) { p.DefaultParityShards = 3; },
       "erasure shards are fixed at 4+2"},
      {"9 stake zero", [](Params& p) { SetWei(p.MinMinerStake, 0); },
       "min_miner_stake must be positive"},
      {"9 stake negative", [](Params& p) { SetWei(p.MinMinerStake, -1); },
       "min_miner_stake must be positive"},
      {"10 stake 2^128", [](Params& p) { SetWei(p.MinMinerStake, core::BigInt(1) << 128); },
       "min_miner_stake must fit u128"},
      {"11 epoch interval", [](Params& p) { p.EpochIntervalSeconds = -1; },
       "epoch_interval_seconds must be positive"},
      {"12 epoch challenges", [](Params& p) { p.EpochChallenges = 1025; },
       "epoch_challenges 1025 exceeds cap 1024"},
      {"13 block time", [](Params& p) { p.TargetBlockTimeSeconds = 61; },
       "target_block_time_seconds must be <= 60"},
      {"14 decay interval short", [](Params& p) { p.EmissionDecayIntervalSeconds = 86399; },
       "emission_decay_interval_seconds must be in [86400, 315360000]"},
      {"14 decay interval negative", [](Params& p) { p.EmissionDecayIntervalSeconds = -1; },
       "emission_decay_interval_seconds must be in [86400, 315360000]"},
      {"14 decay interval long", [](Params& p) { p.EmissionDecayIntervalSeconds = 315360001; },
       "emission_decay_interval_seconds must be in [86400, 315360000]"},
      {"15 decay horizon", [](Params& p) { p.EmissionDecayHorizonYears = 101; },
       "emission_decay_horizon_years must be in [1, 100]"},
      {"16 shares", [](Params& p) { p.FoundationShareBps = 9401; }, "shares exceed 10000 bps"},
      {"16 shares summed in 64 bits",
       [](Params& p) {
         // Two values of 2^31 make 2^32, which is 0 in 32 bits, so a 32-bit sum would end at 300
         // and be accepted. In 64 bits the sum is 4294967596 and is refused.
         p.FoundationShareBps = 0x80000000u;
         p.ValidatorShareBps = 0x80000000u;
         p.RetrievalShareBps = 300;  // 32-bit wrap-around would give 300
       },
       "shares exceed 10000 bps"},
      {"17 proof reward", [](Params& p) { SetWei(p.ProofReward, -1); },
       "proof_reward and repair_reward must not be negative"},
      {"17 repair reward", [](Params& p) { SetWei(p.RepairReward, -1); },
       "proof_reward and repair_reward must not be negative"},
      {"18 repair budget", [](Params& p) { p.RepairRewardBudgetBps = 10001; },
       "repair_reward_budget_bps must be <= 10000"},
      {"19 envelope expiry negative", [](Params& p) { p.DelegatedEnvelopeMaxExpirySeconds = -1; },
       "delegated_envelope_max_expiry_seconds must not be negative (0 disables the cap)"},
      {"20 envelope expiry long",
       [](Params& p) { p.DelegatedEnvelopeMaxExpirySeconds = 315360001; },
       "delegated_envelope_max_expiry_seconds must be <= 315360000"},
      {"21 deal releases", [](Params& p) { p.MaxDealReleasesPerEpoch = 10001; },
       "max_deal_releases_per_epoch must be <= 10000"},
      {"22 drain fee", [](Params& p) { SetWei(p.MinerDrainFeePerGib, -1); },
       "miner_drain_fee_per_gib must be non-negative"},
      {"23 drain task fee", [](Params& p) { SetWei(p.MinerDrainMinTaskFee, -1); },
       "miner_drain_min_task_fee must be non-negative"},
      {"24 drain per round", [](Params& p) { p.MinerDrainTasksPerRound = 513; },
       "miner_drain_tasks_per_round must be in [1,512]"},
      {"25 drain in flight below per round", [](Params& p) { p.MinerDrainTasksInFlight = 63; },
       "miner_drain_tasks_in_flight must be >= per_round and <= 4096"},
      {"25 drain in flight above 4096", [](Params& p) { p.MinerDrainTasksInFlight = 4097; },
       "miner_drain_tasks_in_flight must be >= per_round and <= 4096"},
      {"26 permanent subsidies", [](Params& p) { p.MaxPermanentSubsidiesPerBlock = 10001; },
       "max_permanent_subsidies_per_block must be in [1, 10000]"},
      {"27 cooldown", [](Params& p) { p.MinerCooldownSeconds = -1; },
       "miner_cooldown_seconds must not be negative"},
      {"28 announce ttl negative", [](Params& p) { p.MinerAnnounceTtlSeconds = -1; },
       "miner_announce_ttl_seconds must be 0 (disabled) or at least 300, below the miner announce "
       "interval"},
      {"28 announce ttl 299", [](Params& p) { p.MinerAnnounceTtlSeconds = 299; },
       "miner_announce_ttl_seconds must be 0 (disabled) or at least 300, below the miner announce "
       "interval"},
      {"29 free interval", [](Params& p) { p.MinerAnnounceMinFreeIntervalSeconds = -1; },
       "miner_announce_min_free_interval_seconds must not be negative (0 disables the spacing "
       "check)"},
      {"30 free announces", [](Params& p) { p.MaxFreeAnnouncesPerEpoch = 1001; },
       "max_free_announces_per_epoch must be <= 1000 (0 disables the fee exemption)"},
      {"31 free interval beyond epoch",
       [](Params& p) { p.MinerAnnounceMinFreeIntervalSeconds = 61; },
       "miner_announce_min_free_interval_seconds 61 is longer than the epoch interval 60: the free "
       "announce allowance could never be used"},
      {"32 auto repair", [](Params& p) { p.AutoRepairMinFailures = 101; },
       "auto_repair_min_failures must be <= 100"},
      {"33 repair deadline", [](Params& p) { p.RepairDeadlineSeconds = -1; },
       "repair_deadline_seconds must be positive"},
      {"34 emission floor", [](Params& p) { p.EmissionFloorBps = 5001; },
       "emission_floor_bps must be <= 5000: both gates scale the span between the floor and 10000, "
       "so a floor of 10000 pays the whole budget from the first block"},
      {"35 emission window", [](Params& p) { p.EmissionWindowDays = 181; },
       "emission_window_days must be <= 180"},
      {"36 ramp seconds", [](Params& p) { p.EmissionRampSeconds = 3153600001u; },
       "emission_ramp_seconds must be <= 3153600000: the time gate casts the span to int64, and a "
       "larger value casts negative and pays the full budget from the first block"},
      {"37 full bytes", [](Params& p) { p.EmissionFullBytes = 0; },
       "emission_full_bytes must be positive when the ramp is enabled"},
      {"38 ramp seconds zero", [](Params& p) { p.EmissionRampSeconds = 0; },
       "emission_ramp_seconds must be positive when the ramp is enabled"},
      {"39 window zero", [](Params& p) { p.EmissionWindowDays = 0; },
       "emission_window_days must be positive when the ramp is enabled"},
      {"40 capacity per OST", [](Params& p) { p.RewardCapacityBytesPerOst = 1099511627777u; },
       "reward_capacity_bytes_per_ost must be <= 1099511627776"},
      {"41 boot reward", [](Params& p) { p.BootRewardBps = 10001; },
       "boot_reward_bps must be <= 10000"},
      {"42 boot sunset", [](Params& p) { p.BootSunsetBytes = 0; },
       "boot_sunset_bytes must be positive while boot_reward_bps is positive"},
      {"43 rotation slots",
       [](Params& p) {
         // Both sides are 2 because the bound is strict: equal values already fail. Lowering
         // EpochChallenges lets a small slot count reach it.
         p.EpochChallenges = 2;
         p.ChallengeRotationSlots = 2;
       },
       "challenge_rotation_slots (2) must be < epoch_challenges (2)"},
      {"44 grace", [](Params& p) { p.NewcomerGraceChallenges = 1001; },
       "newcomer_grace_challenges must be <= 1000"},
      {"45 recovery proofs", [](Params& p) { p.DegradedRecoveryProofs = 101; },
       "degraded_recovery_proofs must be <= 100"},
      {"46 degrade after", [](Params& p) { p.DegradeAfterFailedEpochs = 1001; },
       "degrade_after_failed_epochs must be <= 1000"},
      {"47 miss bps", [](Params& p) { p.RetrievalMissBps = 10001; },
       "retrieval_miss_bps must be <= 10000"},
      {"48 probes per miner", [](Params& p) { p.RetrievalProbesPerMinerEpoch = 1001; },
       "retrieval_probes_per_miner_epoch must be <= 1000"},
      {"49 judge interval", [](Params& p) { p.RetrievalJudgeIntervalEpochs = 10001; },
       "retrieval_judge_interval_epochs must be <= 10000"},
      {"50 min samples", [](Params& p) { p.RetrievalMinSamples = 100001; },
       "retrieval_min_samples must be <= 100000"},
      {"51 bad windows", [](Params& p) { p.RetrievalBadWindowsToSuspend = 6; },
       "retrieval_bad_windows_to_suspend (6) must be < retrieval_bad_windows_to_slash (6)"},
      {"52 suspend epochs", [](Params& p) { p.RetrievalSuspendEpochs = 10001; },
       "retrieval_suspend_epochs must be <= 10000"},
      {"53 slash bps", [](Params& p) { p.RetrievalSlashBps = 10001; },
       "retrieval_slash_bps must be <= 10000"},
      {"54 samples above P",
       [](Params& p) {
         // One probe in each of 5 epochs gives a product of 1 * 5 = 5, so a minimum of 6 samples
         // is one too many.
         p.RetrievalProbesPerMinerEpoch = 1;
         p.RetrievalJudgeIntervalEpochs = 5;
         p.RetrievalMinSamples = 6;
       },
       "retrieval_min_samples (6) must be <= retrieval_probes_per_miner_epoch * "
       "retrieval_judge_interval_epochs (5)"},
      {"55 penalty samples above P", [](Params& p) { p.RetrievalMinSamplesForPenalty = 103; },
       "retrieval_min_samples_for_penalty (103) must be <= retrieval_probes_per_miner_epoch * "
       "retrieval_judge_interval_epochs (102)"},
      {"56 penalty samples below samples", [](Params& p) { p.RetrievalMinSamplesForPenalty = 5; },
       "retrieval_min_samples_for_penalty (5) must be >= retrieval_min_samples (6)"},
      {"57 recovery free proofs", [](Params& p) { p.RecoveryFreeProofsPerEpoch = 11; },
       "recovery_free_proofs_per_epoch must be <= 10"},
      {"58 free proof attempts", [](Params& p) { p.FreeProofAttemptsPerEpoch = 10001; },
       "free_proof_attempts_per_epoch must be <= 10000 (0 disables the cap)"},
      {"59 free maintenance", [](Params& p) { p.FreeMaintenanceAttemptsPerEpoch = 10001; },
       "free_maintenance_attempts_per_epoch must be <= 10000 (0 disables the cap)"},
      {"60 recovery advance", [](Params& p) { SetWei(p.RecoveryFeeAdvanceWei, -1); },
       "recovery_fee_advance_wei must not be negative"},
      {"61 serving slack", [](Params& p) { p.ServingStakeSlackBps = 5001; },
       "serving_stake_slack_bps must be <= 5000"},
      {"62 fund injection", [](Params& p) { p.PermanentFundInjectionBps = 10001; },
       "permanent_fund_injection_bps must be <= 10000"},
      {"63 weights", [](Params& p) { p.RetrievalWeightBps = 1499; },
       "quality weights must sum to 10000 bps"},
      {"63 weights summed in 64 bits",
       [](Params& p) {
         // Unlike the shares, which may stay below 10000, the weights must hit it exactly. The
         // third value is therefore 10000, the one 32-bit result that would be accepted; the
         // 64-bit sum is 4294977296.
         p.ProofWeightBps = 0x80000000u;
         p.AvailabilityWeightBps = 0x80000000u;
         p.RetrievalWeightBps = 10000;  // 32-bit wrap-around would give 10000
       },
       "quality weights must sum to 10000 bps"},
      {"64 multipliers crossed", [](Params& p) { p.MinQualityMultiplierBps = 15001; },
       "min_quality_multiplier_bps must be <= max_quality_multiplier_bps"},
      {"65 max multiplier", [](Params& p) { p.MaxQualityMultiplierBps = 30001; },
       "max_quality_multiplier_bps must be <= 30000"},
      {"66 vesting", [](Params& p) { p.MiningRewardVestingDays = 366; },
       "mining_reward_vesting_days must be <= 365"},
      {"67 producer share", [](Params& p) { p.ValidatorProducerShareBps = 10001; },
       "validator_producer_share_bps must be <= 10000"},
      {"68 base fee negative", [](Params& p) { SetWei(p.BaseFeePerBytePerDay, -1); },
       "base_fee_per_byte_per_day must be set and not negative"},
      {"69 base fee above one OST",
       [](Params& p) { SetWei(p.BaseFeePerBytePerDay, Wei("1000000000000000001")); },
       "base_fee_per_byte_per_day must be <= 1000000000000000000"},
      {"70 fixed fee", [](Params& p) { SetWei(p.FixedFeePerIntent, -1); },
       "fixed_fee_per_intent must be set and not negative"},
      {"71 create fee per GiB", [](Params& p) { SetWei(p.CreateIntentFeePerGib, -1); },
       "create_intent_fee_per_gib must not be negative"},
      {"72 cancellation fee", [](Params& p) { SetWei(p.MinCancellationFee, -1); },
       "min_cancellation_fee must not be negative"},
      {"73 service fee", [](Params& p) { SetWei(p.ServiceFees.BatchCommit, -1); },
       "service_fees.batch_commit must not be negative"},
      {"74 cancellation bps", [](Params& p) { p.CancellationFeeBps = 10001; },
       "cancellation_fee_bps must be <= 10000"},
      {"75 voluntary bps", [](Params& p) { p.VoluntaryCancellationFeeBps = 10001; },
       "voluntary_cancellation_fee_bps must be <= 10000"},
      {"76 early termination", [](Params& p) { p.EarlyTerminationFeeBps = 10001; },
       "early_termination_fee_bps must be <= 10000"},
      {"77 voluntary below cancellation", [](Params& p) { p.VoluntaryCancellationFeeBps = 500; },
       "voluntary_cancellation_fee_bps (500) must be >= cancellation_fee_bps (1000)"},
      {"78 pending bytes",
       [](Params& p) {
         p.MinIntentSize = 100;
         p.MaxPendingBytes = 99;
       },
       "max_pending_bytes must be >= min_intent_size"},
      {"79 probes per epoch", [](Params& p) { p.RetrievalProbesPerEpoch = 1801; },
       "retrieval_probes_per_epoch must be <= 1800"},
      {"80 probe budget", [](Params& p) { p.RetrievalProbeBudgetPerBlock = 301; },
       "retrieval_probe_budget_per_block must be <= 300"},
      {"81 probe deadline", [](Params& p) { p.RetrievalProbeDeadlineSeconds = -1; },
       "retrieval_probe_deadline_seconds must be positive"},
      {"82 probe deadline vs epoch", [](Params& p) { p.RetrievalProbeDeadlineSeconds = 60; },
       "retrieval_probe_deadline_seconds must be < epoch_interval_seconds"},
      {"83 proof deadline", [](Params& p) { p.ProofDeadlineSeconds = -1; },
       "proof_deadline_seconds must be positive"},
      {"84 delivery suspend", [](Params& p) { p.DeliveryFailureSuspendSeconds = -1; },
       "delivery_failure_suspend_seconds must be >= 0"},
      {"85 gateway key",
       [](Params& p) { p.DeliveryReportGatewayPubkey = "0x" + std::string(64, 'a'); },
       "delivery_report_gateway_pubkey must be 33/65-byte hex secp256k1"},
  });
}

// Validate stops at the first rule that fails and returns that text alone, so the order of the
// rules is part of its behaviour: swapping two checks changes the answer for a set that breaks
// both.
TEST(ParamsValidateTest, FirstFailingRuleWins) {
  ExpectResults({
      {"1 before 2 and 3",
       [](Params& p) {
         p.RepairClaimWindowSeconds = -1;
         p.DeleteTaskWindowSeconds = -1;
         p.TerminalTaskRetentionSeconds = -1;
       },
       "repair_claim_window_seconds must not be negative"},
      {"3 before the gateway list",
       [](Params& p) {
         p.TerminalTaskRetentionSeconds = -1;
         p.GatewayEndpoints = {""};
       },
       "terminal_task_retention_seconds must not be negative"},
      {"gateway list before intent sizes",
       [](Params& p) {
         // A lone space counts as empty once trimmed. The negative size would be refused too, yet
         // the list is read first.
         p.GatewayEndpoints = {" "};
         p.MinIntentSize = -1;
       },
       "gateway_endpoints contains an empty entry"},
      {"9 before 10 before 85",
       [](Params& p) {
         // -(2^200) is negative and also wider than 128 bits in magnitude. The sign is checked
         // first, so the answer is "must be positive" and not "must fit u128".
         SetWei(p.MinMinerStake, -(core::BigInt(1) << 200));
         p.DeliveryReportGatewayPubkey = "zz";
       },
       "min_miner_stake must be positive"},
      {"11 before 31",
       [](Params& p) { p.EpochIntervalSeconds = -1; },  // 15 > -1 would also fail rule 31
       "epoch_interval_seconds must be positive"},
      {"24 before 25", [](Params& p) { p.MinerDrainTasksPerRound = 513; },
       "miner_drain_tasks_per_round must be in [1,512]"},
      {"54 before 55 and 56",
       [](Params& p) {
         // The product falls to 1 * 1 = 1 while the minimum stays at its default of 6. The penalty
         // minimum is at least 6 as well, or the defaults would fail rule 56, so it exceeds 1 too;
         // rule 54 answers first.
         p.RetrievalProbesPerMinerEpoch = 1;
         p.RetrievalJudgeIntervalEpochs = 1;
       },
       "retrieval_min_samples (6) must be <= retrieval_probes_per_miner_epoch * "
       "retrieval_judge_interval_epochs (1)"},
      {"first negative fee in field order",
       [](Params& p) {
         // AppendRecord is set first, yet Renew is named: the fees are checked in a fixed field
         // order in which renew comes before append_record, whatever order they were assigned in.
         SetWei(p.ServiceFees.AppendRecord, -1);
         SetWei(p.ServiceFees.Renew, -1);
       },
       "service_fees.renew must not be negative"},
      {"72 before 73",
       [](Params& p) {
         // The single cancellation fee is checked ahead of the group of service fees, so a
         // negative transfer fee does not get reported.
         SetWei(p.MinCancellationFee, -1);
         SetWei(p.ServiceFees.Transfer, -1);
       },
       "min_cancellation_fee must not be negative"},
      {"81 before 82", [](Params& p) { p.RetrievalProbeDeadlineSeconds = -60; },
       "retrieval_probe_deadline_seconds must be positive"},
  });
}

// Many rows sit on the accepted side of a limit that EveryRuleInOrder tests from the other side,
// and together the two pin it exactly: 4194303 is refused and 4194304 passes, 86399 is refused and
// 86400 passes, a stake of 2^128 is refused and 2^128 - 1 passes.
TEST(ParamsValidateTest, BoundariesThatPass) {
  // The shares row works because the validator and retrieval defaults add up to 600: 9400 + 600 =
  // 10000 passes, while 9401 in row 16 reaches 10001. The multiplier row uses the default maximum
  // of 15000, which the minimum may equal but not exceed.
  ExpectResults({
      {"defaults", [](Params&) {}, ""},
      {"max intent size one segment", [](Params& p) { p.MaxIntentSize = 4194304; }, ""},
      {"stake 2^128 - 1", [](Params& p) { SetWei(p.MinMinerStake, (core::BigInt(1) << 128) - 1); },
       ""},
      {"stake 1 wei", [](Params& p) { SetWei(p.MinMinerStake, 1); }, ""},
      {"base fee one OST",
       [](Params& p) { SetWei(p.BaseFeePerBytePerDay, Wei("1000000000000000000")); }, ""},
      {"zero amounts that are kept",
       [](Params& p) {
         // A present 0 is a valid amount for these fields, because their rules refuse only
         // negatives. MinMinerStake differs, since its rule asks for a positive amount.
         SetWei(p.BaseFeePerBytePerDay, 0);
         SetWei(p.FixedFeePerIntent, 0);
         SetWei(p.ProofReward, 0);
         SetWei(p.RepairReward, 0);
         SetWei(p.MinerDrainFeePerGib, 0);
         SetWei(p.ServiceFees.Transfer, 0);
       },
       ""},
      {"announce ttl 0", [](Params& p) { p.MinerAnnounceTtlSeconds = 0; }, ""},
      {"announce ttl 300", [](Params& p) { p.MinerAnnounceTtlSeconds = 300; }, ""},
      {"free interval equal to the epoch",
       [](Params& p) { p.MinerAnnounceMinFreeIntervalSeconds = 60; }, ""},
      {"free interval beyond the epoch without free announces",
       [](Params& p) {
         p.MinerAnnounceMinFreeIntervalSeconds = 61;
         // With no free announces there is no allowance that could go unused, so rule 31 does not
         // apply and 61 passes against an epoch of 60.
         p.MaxFreeAnnouncesPerEpoch = 0;
       },
       ""},
      {"zero refilled fields pass",
       [](Params& p) {
         // Validate normalises its own copy, filling these fields in before the rules see them;
         // that is why 0 tasks per round passes a rule that asks for [1,512]. ExpectResults still
         // requires the caller's set to be unchanged, so the zeros remain in p.
         p.EpochChallenges = 0;
         p.ProofDeadlineSeconds = 0;
         p.DeliveryFailureThreshold = 0;
         p.MinMinerCapacityBytes = 0;
         p.MinerDrainTasksPerRound = 0;
         p.MinIntentSize = 0;
         // reset() leaves the stake absent, which is accepted like the zeros above. SetWei with 0
         // would not do: a present 0 is refused by rule 9.
         p.MinMinerStake.reset();
       },
       ""},
      {"negative windows normalisation clamps",
       [](Params& p) {
         // The claim and delete windows are refused at -1 by rules 1 and 2. These two are instead
         // brought into range in the copy, so a negative value is accepted.
         p.ExpiredRetentionSeconds = -1;
         p.PermanentSubsidyWindowSeconds = -1;
       },
       ""},
      {"ramp off needs no full bytes",
       [](Params& p) {
         // Rules 37 to 39 ask for positive values only while the ramp is enabled. The three fields
         // are zeroed together to show that the one flag switches off each of those rules.
         p.EmissionRampEnabled = false;
         p.EmissionFullBytes = 0;
         p.EmissionRampSeconds = 0;
         p.EmissionWindowDays = 0;
       },
       ""},
      {"boot reward off needs no sunset",
       [](Params& p) {
         // The reward must be 0 here: row 42 shows that a 0 sunset is refused while the default
         // reward stands.
         p.BootRewardBps = 0;
         p.BootSunsetBytes = 0;
       },
       ""},
      {"shares exactly 10000", [](Params& p) { p.FoundationShareBps = 9400; }, ""},
      {"multipliers equal", [](Params& p) { p.MinQualityMultiplierBps = 15000; }, ""},
      {"decay interval bounds", [](Params& p) { p.EmissionDecayIntervalSeconds = 86400; }, ""},
      {"drain in flight equal to per round", [](Params& p) { p.MinerDrainTasksInFlight = 64; }, ""},
      {"a negative kept fee-free field passes its range",
       [](Params& p) { p.EmissionRampStartUnix = -5; }, ""},
  });
}

// A default-constructed Params is not the set that DefaultParams() returns, so it gets its own
// test. It must be accepted, and Validate must not write back to the caller anything it fills in.
TEST(ParamsValidateTest, EmptySetPassesAndStaysEmpty) {
  const Params empty;
  Params p;
  EXPECT_TRUE(Validate(p).has_value());
  EXPECT_EQ(p, empty);
}

// The number of entries is checked before any is read: nine empty entries give the count text, not
// the empty-entry text. Blanks around an entry, Unicode ones included, are ignored when it is
// judged, but the scheme refusal quotes the entry with its blanks and writes a control byte as an
// escape.
TEST(ParamsValidateTest, GatewayEndpoints) {
  const std::string url = "https://gw.example.org";
  // What counts as a host is finer than it looks: a port alone passes, while user information
  // alone does not. Escapes depend on their place: in the host %C3%A9 passes but %41 is refused,
  // and a malformed %zz is refused in path and fragment alike.
  ExpectResults({
      {"empty list", [](Params& p) { p.GatewayEndpoints.clear(); }, ""},
      {"eight entries",
       [](Params& p) {
         // push_back adds to the default list, so the row reaches the limit of 8 only while that
         // list is empty; one default gateway would make it 9 and turn the result into a refusal.
         for (int i = 0; i < 8; ++i)
           p.GatewayEndpoints.push_back("https://gw" + std::to_string(i) + ".example");
       },
       ""},
      {"nine entries, counted before any is read",
       [](Params& p) { p.GatewayEndpoints.assign(9, ""); },
       "gateway_endpoints has 9 entries, at most 8 allowed"},
      {"blank entry", [](Params& p) { p.GatewayEndpoints = {" \t\n"}; },
       "gateway_endpoints contains an empty entry"},
      {"empty entry after a good one",
       [](Params& p) {
         p.GatewayEndpoints = {"http://a.example", ""};
       },
       "gateway_endpoints contains an empty entry"},
      {"Unicode blanks only", [](Params& p) { p.GatewayEndpoints = {"\u00a0\u3000\u2028"}; },
       "gateway_endpoints contains an empty entry"},
      {"Unicode blanks are trimmed",
       [](Params& p) { p.GatewayEndpoints = {"\u3000https://a.example\u00a0"}; }, ""},
      {"same URL with and without blanks",
       [url](Params& p) {
         // Trimming happens before entries are compared, so the padded and the plain form count as
         // the same URL. url is captured by value, which gives the row its own copy.
         p.GatewayEndpoints = {" " + url + " ", url};
       },
       "gateway endpoint \"https://gw.example.org\" is listed twice"},
      {"ftp scheme quoted untrimmed", [](Params& p) { p.GatewayEndpoints = {" ftp://a.example "}; },
       "gateway endpoint \" ftp://a.example \" must be an absolute http(s) URL"},
      {"scheme in capitals", [](Params& p) { p.GatewayEndpoints = {"HTTPS://a.example"}; }, ""},
      {"scheme in mixed case", [](Params& p) { p.GatewayEndpoints = {"hTTp://a.example"}; }, ""},
      {"letter case makes another entry",
       [](Params& p) {
         // The comparison keeps letter case, so A and a in the host make two entries, although the
         // scheme is recognised in any case. In the same way a final slash makes the next row's
         // entries differ.
         p.GatewayEndpoints = {"https://A.example", "https://a.example"};
       },
       ""},
      {"trailing slash makes another entry",
       [](Params& p) {
         p.GatewayEndpoints = {"https://a.example", "https://a.example/"};
       },
       ""},
      {"port, path, query and fragment",
       [](Params& p) { p.GatewayEndpoints = {"http://user:pw@a.example:8080/p/a%20th?q=1#frag"}; },
       ""},
      {"IPv6 literal with port", [](Params& p) { p.GatewayEndpoints = {"http://[::1]:8080"}; }, ""},
      {"no host", [](Params& p) { p.GatewayEndpoints = {"https://"}; },
       "gateway endpoint \"https://\" must be an absolute http(s) URL"},
      {"no host before a path", [](Params& p) { p.GatewayEndpoints = {"https:///path"}; },
       "gateway endpoint \"https:///path\" must be an absolute http(s) URL"},
      {"no authority", [](Params& p) { p.GatewayEndpoints = {"https:a.example"}; },
       "gateway endpoint \"https:a.example\" must be an absolute http(s) URL"},
      {"no scheme", [](Params& p) { p.GatewayEndpoints = {"a.example"}; },
       "gateway endpoint \"a.example\" must be an absolute http(s) URL"},
      {"empty scheme", [](Params& p) { p.GatewayEndpoints = {"://a.example"}; },
       "gateway endpoint \"://a.example\" must be an absolute http(s) URL"},
      {"blank inside the host", [](Params& p) { p.GatewayEndpoints = {"http://a b.example"}; },
       "gateway endpoint \"http://a b.example\" must be an absolute http(s) URL"},
      {"port with a letter", [](Params& p) { p.GatewayEndpoints = {"http://a.example:80x"}; },
       "gateway endpoint \"http://a.example:80x\" must be an absolute http(s) URL"},
      {"bad escape in the path", [](Params& p) { p.GatewayEndpoints = {"http://a.example/%zz"}; },
       "gateway endpoint \"http://a.example/%zz\" must be an absolute http(s) URL"},
      {"unclosed IPv6 literal", [](Params& p) { p.GatewayEndpoints = {"http://[::1"}; },
       "gateway endpoint \"http://[::1\" must be an absolute http(s) URL"},
      {"control byte", [](Params& p) { p.GatewayEndpoints = {"http://a\x01.example"}; },
       "gateway endpoint \"http://a\\x01.example\" must be an absolute http(s) URL"},
      {"query without a path", [](Params& p) { p.GatewayEndpoints = {"http://a.example?x=1"}; },
       ""},
      {"port alone is a host part", [](Params& p) { p.GatewayEndpoints = {"http://:8080"}; }, ""},
      {"user information but no host", [](Params& p) { p.GatewayEndpoints = {"http://user@"}; },
       "gateway endpoint \"http://user@\" must be an absolute http(s) URL"},
      {"escaped UTF-8 in the host",
       [](Params& p) { p.GatewayEndpoints = {"http://caf%C3%A9.example"}; }, ""},
      {"escaped ASCII in the host", [](Params& p) { p.GatewayEndpoints = {"http://%41.example"}; },
       "gateway endpoint \"http://%41.example\" must be an absolute http(s) URL"},
      {"cut escape in the host", [](Params& p) { p.GatewayEndpoints = {"http://a.example%2"}; },
       "gateway endpoint \"http://a.example%2\" must be an absolute http(s) URL"},
      {"bad escape in the fragment",
       [](Params& p) { p.GatewayEndpoints = {"http://a.example/#%zz"}; },
       "gateway endpoint \"http://a.example/#%zz\" must be an absolute http(s) URL"},
      {"bad character in the user information",
       [](Params& p) { p.GatewayEndpoints = {"http://us{er@a.example"}; },
       "gateway endpoint \"http://us{er@a.example\" must be an absolute http(s) URL"},
      {"URL check before the duplicate check",
       [](Params& p) {
         // The ftp entry stands between two equal ones. It is refused for its scheme before the
         // third entry can be reported as a repeat of the first, so a duplicate pass run ahead of
         // the URL checks would break this row.
         p.GatewayEndpoints = {"http://a.example", "ftp://a.example", "http://a.example"};
       },
       "gateway endpoint \"ftp://a.example\" must be an absolute http(s) URL"},
  });
}

// The rows pin the form of the key: 66 or 130 hexadecimal digits in either case, with an optional
// lower-case 0x in front. An empty text means no key and is accepted, while 0x alone is not empty
// and is refused. The row ending in gg has the right length of 66, so the digits alone cause its
// refusal.
TEST(ParamsValidateTest, GatewayPubkey) {
  const std::string hex66(66, 'a');
  // 2 + 128 = 130 digits make 65 bytes. Dropping the leading 04 would leave 64 bytes, a length the
  // last row shows being refused.
  const std::string hex130 = "04" + std::string(128, 'B');
  ExpectResults({
      {"empty is not checked", [](Params& p) { p.DeliveryReportGatewayPubkey = ""; }, ""},
      {"0x and 33 bytes", [hex66](Params& p) { p.DeliveryReportGatewayPubkey = "0x" + hex66; }, ""},
      {"33 bytes without prefix", [hex66](Params& p) { p.DeliveryReportGatewayPubkey = hex66; },
       ""},
      {"65 bytes in capitals",
       [hex130](Params& p) { p.DeliveryReportGatewayPubkey = "0x" + hex130; }, ""},
      {"32 bytes", [](Params& p) { p.DeliveryReportGatewayPubkey = "0x" + std::string(64, 'a'); },
       "delivery_report_gateway_pubkey must be 33/65-byte hex secp256k1"},
      {"upper-case X", [hex66](Params& p) { p.DeliveryReportGatewayPubkey = "0X" + hex66; },
       "delivery_report_gateway_pubkey must be 33/65-byte hex secp256k1"},
      {"odd length", [](Params& p) { p.DeliveryReportGatewayPubkey = std::string(65, 'a'); },
       "delivery_report_gateway_pubkey must be 33/65-byte hex secp256k1"},
      {"prefix alone", [](Params& p) { p.DeliveryReportGatewayPubkey = "0x"; },
       "delivery_report_gateway_pubkey must be 33/65-byte hex secp256k1"},
      {"not hexadecimal",
       [](Params& p) { p.DeliveryReportGatewayPubkey = std::string(64, 'a') + "gg"; },
       "delivery_report_gateway_pubkey must be 33/65-byte hex secp256k1"},
      {"64 bytes", [](Params& p) { p.DeliveryReportGatewayPubkey = std::string(128, 'a'); },
       "delivery_report_gateway_pubkey must be 33/65-byte hex secp256k1"},
  });
}

}  // namespace
}  // namespace zelk::storage
