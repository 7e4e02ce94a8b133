#include "x/storage/types/params/params_defaults.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/core/bigint.h"
#include "x/storage/types/params/params_amounts.h"
#include "x/storage/types/params/params_normalize.h"
#include "x/storage/types/params/params_validate.h"
#include "x/storage/types/params/service_fees.h"
#include "x/storage/types/params/tests/params_test_util.h"

namespace zelk::storage {
namespace {

using testing::FieldTexts;
using testing::Wei;

// Every field of the default set, amounts in wei.
const std::map<std::string, std::string> kDefaults = {
    {"proof_reward", "0"},
    {"min_miner_stake", "500000000000000000000"},
    {"epoch_challenges", "30"},
    {"min_intent_size", "1"},
    {"max_intent_size", "68719476736"},
    {"base_fee_per_byte_per_day", "63578000"},
    {"fixed_fee_per_intent", "50000"},
    {"default_data_shards", "4"},
    {"default_parity_shards", "2"},
    {"miner_cooldown_seconds", "604800"},
    {"epoch_interval_seconds", "60"},
    {"proof_deadline_seconds", "300"},
    {"foundation_share_bps", "0"},
    {"validator_share_bps", "300"},
    {"retrieval_share_bps", "300"},
    {"service_fees.transfer", "10000000000000000"},
    {"service_fees.create_intent", "10000000000000000"},
    {"service_fees.batch_commit", "2000000000000000"},
    {"service_fees.finalize", "3000000000000000"},
    {"service_fees.renew", "20000000000000000"},
    {"service_fees.terminate", "20000000000000000"},
    {"service_fees.settle", "10000000000000000"},
    {"service_fees.permanent_fund", "20000000000000000"},
    {"service_fees.miner_register", "100000000000000000"},
    {"service_fees.miner_adjust", "20000000000000000"},
    {"service_fees.miner_deregister", "20000000000000000"},
    {"service_fees.collection_create", "10000000000000000"},
    {"service_fees.append_record", "10000000000000000"},
    {"repair_reward", "1000000000000000000"},
    {"permanent_fund_injection_bps", "200"},
    {"proof_weight_bps", "6000"},
    {"availability_weight_bps", "2500"},
    {"retrieval_weight_bps", "1500"},
    {"min_quality_multiplier_bps", "5000"},
    {"max_quality_multiplier_bps", "15000"},
    {"mining_reward_vesting_days", "60"},
    {"validator_producer_share_bps", "3000"},
    {"create_intent_fee_per_gib", "5000000000000000"},
    {"min_cancellation_fee", "10000000000000000"},
    {"cancellation_fee_bps", "1000"},
    {"max_pending_intents", "16"},
    {"max_pending_bytes", "1099511627776"},
    {"require_proof_for_rewards", "true"},
    {"retrieval_probes_per_epoch", "1800"},
    {"retrieval_probe_deadline_seconds", "30"},
    {"auto_repair_min_failures", "1"},
    {"repair_deadline_seconds", "259200"},
    {"reward_capacity_bytes_per_ost", "1000000000"},
    {"solvency_halt_on_mismatch", "false"},
    {"max_deal_releases_per_epoch", "128"},
    {"challenge_rotation_slots", "2"},
    {"newcomer_grace_challenges", "6"},
    {"degraded_recovery_proofs", "1"},
    {"degrade_after_failed_epochs", "720"},
    {"retrieval_probes_per_miner_epoch", "3"},
    {"retrieval_judge_interval_epochs", "34"},
    {"retrieval_min_samples", "6"},
    {"retrieval_miss_bps", "5000"},
    {"retrieval_bad_windows_to_suspend", "3"},
    {"retrieval_bad_windows_to_slash", "6"},
    {"retrieval_suspend_epochs", "30"},
    {"retrieval_slash_bps", "0"},
    {"serving_stake_slack_bps", "1000"},
    {"recovery_free_proofs_per_epoch", "1"},
    {"recovery_fee_advance_wei", "1000000000000000000"},
    {"min_miner_capacity_bytes", "300000000000"},
    {"emission_ramp_enabled", "true"},
    {"emission_floor_bps", "2000"},
    {"emission_full_bytes", "100000000000000000"},
    {"emission_ramp_seconds", "23328000"},
    {"emission_ramp_start_unix", "0"},
    {"emission_window_days", "30"},
    {"expired_retention_seconds", "2592000"},
    {"permanent_subsidy_window_seconds", "31536000"},
    {"voluntary_cancellation_fee_bps", "1000"},
    {"gateway_endpoints", ""},
    {"boot_reward_bps", "5000"},
    {"boot_sunset_bytes", "100000000000000"},
    {"target_block_time_seconds", "5"},
    {"free_proof_attempts_per_epoch", "120"},
    {"max_permanent_subsidies_per_block", "512"},
    {"early_termination_fee_bps", "1000"},
    {"miner_announce_ttl_seconds", "1200"},
    {"miner_announce_free_weight_bytes", "1099511627776"},
    {"miner_announce_min_free_interval_seconds", "15"},
    {"max_free_announces_per_epoch", "60"},
    {"miner_drain_fee_per_gib", "200000000000000000"},
    {"miner_drain_min_task_fee", "50000000000000000"},
    {"miner_drain_tasks_per_round", "64"},
    {"miner_drain_tasks_in_flight", "256"},
    {"free_maintenance_attempts_per_epoch", "240"},
    {"emission_decay_enabled", "true"},
    {"emission_decay_interval_seconds", "31536000"},
    {"emission_decay_horizon_years", "20"},
    {"retrieval_probe_budget_per_block", "150"},
    {"retrieval_min_samples_for_penalty", "12"},
    {"delivery_failure_threshold", "3"},
    {"delivery_failure_suspend_seconds", "1200"},
    {"delivery_report_max_per_window", "128"},
    {"delivery_report_gateway_pubkey", ""},
    {"delivery_report_max_per_miner_per_window", "8"},
    {"repair_reward_budget_bps", "7"},
    {"delegated_envelope_max_expiry_seconds", "7776000"},
    {"repair_claim_window_seconds", "3600"},
    {"delete_task_window_seconds", "604800"},
    {"terminal_task_retention_seconds", "2592000"},
};

TEST(ParamsDefaultsTest, EveryFieldHoldsItsDefault) {
  const std::map<std::string, std::string> got = FieldTexts(DefaultParams());
  ASSERT_EQ(got.size(), kDefaults.size());
  for (const auto& [name, want] : kDefaults) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(got.contains(name));
    EXPECT_EQ(got.at(name), want);
  }
}

TEST(ParamsDefaultsTest, DefaultsValidateAndNormaliseToThemselves) {
  Params p = DefaultParams();
  EXPECT_TRUE(Validate(p).has_value());
  Normalize(p);
  EXPECT_EQ(p, DefaultParams());
  EXPECT_EQ(FieldTexts(p), kDefaults);
}

TEST(ParamsDefaultsTest, ConstantAmounts) {
  struct Case {
    const char* name;
    core::BigInt got;
    const char* want;
  };
  const Case cases[] = {
      {"one OST", OneOst(), "1000000000000000000"},
      {"OstWei(1)", OstWei(1), "1000000000000000000"},
      {"OstWei(500)", OstWei(500), "500000000000000000000"},
      {"OstWei(2^64-1)", OstWei(18446744073709551615u), "18446744073709551615000000000000000000"},
      {"OstWeiDiv(200)", OstWeiDiv(200), "5000000000000000"},
      {"OstWeiDiv(100)", OstWeiDiv(100), "10000000000000000"},
      {"OstWeiDiv(3) truncates", OstWeiDiv(3), "333333333333333333"},
      {"OstWeiDiv(2^64-1) truncates to 0", OstWeiDiv(18446744073709551615u), "0"},
      {"per-block emission cap", PerBlockEmissionCap(), "1000000000000000000000"},
      {"recovery fee advance", RecoveryFeeAdvanceDefault(), "1000000000000000000"},
      {"create-intent fee per GiB", CreateIntentFeePerGibDefault(), "5000000000000000"},
      {"smallest cancellation fee", MinCancellationFeeDefault(), "10000000000000000"},
      {"drain fee per GiB", MinerDrainFeePerGibDefault(), "200000000000000000"},
      {"smallest drain task fee", MinerDrainMinTaskFeeDefault(), "50000000000000000"},
      {"base fee bound", MaxBaseFeePerBytePerDay(), "1000000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, Wei(c.want));
  }
}

TEST(ParamsDefaultsTest, EachCallGivesAnIndependentSet) {
  Params a = DefaultParams();
  *a.MinMinerStake += 1;
  a.ServiceFees.Transfer = core::BigInt(5);
  const Params b = DefaultParams();
  EXPECT_EQ(*b.MinMinerStake, Wei("500000000000000000000"));
  EXPECT_EQ(*b.ServiceFees.Transfer, Wei("10000000000000000"));
}

TEST(ServiceFeesTest, IsZero) {
  struct Case {
    const char* name;
    ServiceFees fees;
    bool want;
  };
  ServiceFees all_zero;
  for (const ServiceFeeField& f : kServiceFeeFields) all_zero.*f.member = core::BigInt(0);
  ServiceFees last_positive;
  last_positive.AppendRecord = core::BigInt(1);
  ServiceFees first_negative = all_zero;
  first_negative.Transfer = core::BigInt(-1);
  ServiceFees mixed;
  mixed.Renew = core::BigInt(0);
  const Case cases[] = {
      {"all absent", ServiceFees{}, true},          {"all held zero", all_zero, true},
      {"some held zero, rest absent", mixed, true}, {"one positive", last_positive, false},
      {"one negative", first_negative, false},      {"defaults", DefaultServiceFees(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsZero(c.fees), c.want);
  }
}

}  // namespace
}  // namespace zelk::storage
