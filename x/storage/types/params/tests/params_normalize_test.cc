/*
 * Pins what Normalize makes of a parameter set that is empty, partly filled or filled with unusual
 * values. Each case changes a fresh set, normalises it in place and reads fields back as text to
 * compare them with a table. The rules depend on how a field can be unset: an amount may be absent
 * or a held zero, and these are treated apart, while a plain integer has just 0 for both. The
 * fees, the weights and the quality multipliers are filled as groups, so one set member changes
 * what happens to the others.
 */
#include "x/storage/types/params/params_normalize.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "platform/core/bigint.h"
#include "platform/proto/message.h"
#include "x/storage/types/params/params_defaults.h"
#include "x/storage/types/params/params_validate.h"
#include "x/storage/types/params/service_fees.h"
#include "x/storage/types/params/tests/default_param_texts.h"
#include "x/storage/types/params/tests/params_test_util.h"

namespace zelk::storage {
namespace {

using testing::AmountText;
using testing::FieldTexts;
using testing::Wei;

// What normalisation makes of a set with every field zero, false, empty or absent: the
// default wherever a field has a fallback, zero, false or empty for the fields below, which
// have none.
const std::map<std::string, std::string> kNormalisedEmpty = [] {
  // The table starts as a copy of the defaults and overrides only the fields without a fallback,
  // so a changed default needs no edit here.
  std::map<std::string, std::string> texts = testing::DefaultParamTexts();
  const std::map<std::string, std::string> without_fallback = {
      {"miner_cooldown_seconds", "0"},
      {"validator_share_bps", "0"},
      {"retrieval_share_bps", "0"},
      {"permanent_fund_injection_bps", "0"},
      {"mining_reward_vesting_days", "0"},
      {"validator_producer_share_bps", "0"},
      {"reward_capacity_bytes_per_ost", "0"},
      {"recovery_free_proofs_per_epoch", "0"},
      {"emission_ramp_enabled", "false"},
      {"emission_floor_bps", "0"},
      {"emission_full_bytes", "0"},
      {"emission_ramp_seconds", "0"},
      {"emission_window_days", "0"},
      {"expired_retention_seconds", "0"},
      {"permanent_subsidy_window_seconds", "0"},
      {"boot_reward_bps", "0"},
      {"boot_sunset_bytes", "0"},
      {"free_proof_attempts_per_epoch", "0"},
      {"miner_announce_ttl_seconds", "0"},
      {"miner_announce_free_weight_bytes", "0"},
      {"miner_announce_min_free_interval_seconds", "0"},
      {"max_free_announces_per_epoch", "0"},
      {"free_maintenance_attempts_per_epoch", "0"},
      {"emission_decay_enabled", "false"},
      {"delivery_failure_suspend_seconds", "0"},
      {"repair_reward_budget_bps", "0"},
      {"delegated_envelope_max_expiry_seconds", "0"},
  };
  // at() throws for a name that the table does not have, so a misspelt entry stops the run and
  // does not add a row.
  for (const auto& [name, text] : without_fallback) texts.at(name) = text;
  return texts;
}();

TEST(ParamsNormalizeTest, EmptySetGetsEveryFallback) {
  Params p;
  Normalize(p);
  const std::map<std::string, std::string> got = FieldTexts(p);
  // The loop looks up only expected names, so this size check is what catches a field that has no
  // expected text.
  ASSERT_EQ(got.size(), kNormalisedEmpty.size());
  for (const auto& [name, want] : kNormalisedEmpty) {
    SCOPED_TRACE(name);
    EXPECT_EQ(got.at(name), want);
  }
  // The fallbacks must also fit together: the completed set has to pass the rules of Validate as a
  // whole.
  EXPECT_TRUE(Validate(p).has_value());
}

TEST(ParamsNormalizeTest, NoAmountIsAbsentAfterwards) {
  Params p;
  // One set fee keeps the default record from being used, so this takes the path on which the
  // remaining fees are filled with held zeros. With an empty record they would get their amounts
  // from the defaults, and that path would go untested here.
  testing::SetWei(p.ServiceFees.Finalize, 3);  // a partly set fee record
  Normalize(p);
  for (const auto& [name, text] : FieldTexts(p)) {
    SCOPED_TRACE(name);
    EXPECT_NE(text, "absent");
  }
}

// One change to a set, the field it is read back from and the text expected after Normalize.
struct FieldCase {
  const char* name;
  // Runs on a fresh empty set, so whatever it leaves alone is zero, false, empty or absent when
  // Normalize starts.
  std::function<void(Params&)> set;
  // The key in the FieldTexts map, which is the schema name, not the C++ member name.
  const char* field;
  const char* want;
};

TEST(ParamsNormalizeTest, SingleFields) {
  // An amount counts as unset when it is absent; the recovery advance is refilled from a held zero
  // too. For the claim window the choice rests on the value given: 0 gets 3600, but -5 becomes 0
  // and stays there, so the clamp must not run before the fallback. Negative values outside the
  // clamped fields, such as a stake of -3 or an epoch interval of -1, come through unchanged. A
  // false require_proof_for_rewards cannot survive, since false is its unset state.
  const FieldCase cases[] = {
      {"absent min_miner_stake gets 500 OST", [](Params&) {}, "min_miner_stake",
       "500000000000000000000"},
      {"held zero min_miner_stake stays zero", [](Params& p) { p.MinMinerStake = core::BigInt(0); },
       "min_miner_stake", "0"},
      {"negative min_miner_stake is kept", [](Params& p) { p.MinMinerStake = core::BigInt(-3); },
       "min_miner_stake", "-3"},
      {"absent proof_reward becomes a held zero", [](Params&) {}, "proof_reward", "0"},
      {"set proof_reward is kept", [](Params& p) { p.ProofReward = core::BigInt(7); },
       "proof_reward", "7"},
      {"held zero repair_reward is kept", [](Params& p) { p.RepairReward = core::BigInt(0); },
       "repair_reward", "0"},
      {"held zero base fee is kept", [](Params& p) { p.BaseFeePerBytePerDay = core::BigInt(0); },
       "base_fee_per_byte_per_day", "0"},
      {"held zero create_intent_fee_per_gib is kept",
       [](Params& p) { p.CreateIntentFeePerGib = core::BigInt(0); }, "create_intent_fee_per_gib",
       "0"},
      {"held zero drain fee is kept", [](Params& p) { p.MinerDrainFeePerGib = core::BigInt(0); },
       "miner_drain_fee_per_gib", "0"},
      {"absent recovery advance gets 1 OST", [](Params&) {}, "recovery_fee_advance_wei",
       "1000000000000000000"},
      {"held zero recovery advance gets 1 OST",
       [](Params& p) { p.RecoveryFeeAdvanceWei = core::BigInt(0); }, "recovery_fee_advance_wei",
       "1000000000000000000"},
      {"negative recovery advance is kept",
       [](Params& p) { p.RecoveryFeeAdvanceWei = core::BigInt(-1); }, "recovery_fee_advance_wei",
       "-1"},
      {"positive recovery advance is kept",
       [](Params& p) { p.RecoveryFeeAdvanceWei = core::BigInt(9); }, "recovery_fee_advance_wei",
       "9"},
      {"negative claim window becomes 0", [](Params& p) { p.RepairClaimWindowSeconds = -5; },
       "repair_claim_window_seconds", "0"},
      {"zero claim window gets 3600", [](Params& p) { p.RepairClaimWindowSeconds = 0; },
       "repair_claim_window_seconds", "3600"},
      {"set claim window is kept", [](Params& p) { p.RepairClaimWindowSeconds = 10; },
       "repair_claim_window_seconds", "10"},
      {"negative delete window becomes 0", [](Params& p) { p.DeleteTaskWindowSeconds = -1; },
       "delete_task_window_seconds", "0"},
      {"negative task retention becomes 0", [](Params& p) { p.TerminalTaskRetentionSeconds = -1; },
       "terminal_task_retention_seconds", "0"},
      {"zero expired retention stays 0", [](Params& p) { p.ExpiredRetentionSeconds = 0; },
       "expired_retention_seconds", "0"},
      {"negative expired retention becomes 0", [](Params& p) { p.ExpiredRetentionSeconds = -3; },
       "expired_retention_seconds", "0"},
      {"negative subsidy window becomes 0", [](Params& p) { p.PermanentSubsidyWindowSeconds = -1; },
       "permanent_subsidy_window_seconds", "0"},
      {"positive subsidy window is kept", [](Params& p) { p.PermanentSubsidyWindowSeconds = 8; },
       "permanent_subsidy_window_seconds", "8"},
      {"require_proof_for_rewards false becomes true",
       [](Params& p) { p.RequireProofForRewards = false; }, "require_proof_for_rewards", "true"},
      {"set epoch_challenges is kept", [](Params& p) { p.EpochChallenges = 7; }, "epoch_challenges",
       "7"},
      {"negative min_intent_size is kept", [](Params& p) { p.MinIntentSize = -1; },
       "min_intent_size", "-1"},
      {"negative epoch interval is kept", [](Params& p) { p.EpochIntervalSeconds = -1; },
       "epoch_interval_seconds", "-1"},
      {"kept field stays zero", [](Params& p) { p.MinerCooldownSeconds = 0; },
       "miner_cooldown_seconds", "0"},
      {"kept negative field stays negative", [](Params& p) { p.MinerCooldownSeconds = -4; },
       "miner_cooldown_seconds", "-4"},
      {"one weight 10000, others 0: proof weight kept", [](Params& p) { p.ProofWeightBps = 10000; },
       "proof_weight_bps", "10000"},
      {"one weight 10000, others 0: availability stays 0",
       [](Params& p) { p.ProofWeightBps = 10000; }, "availability_weight_bps", "0"},
      {"one weight 10000, others 0: retrieval stays 0", [](Params& p) { p.ProofWeightBps = 10000; },
       "retrieval_weight_bps", "0"},
      {"only max multiplier set: min stays 0", [](Params& p) { p.MaxQualityMultiplierBps = 12000; },
       "min_quality_multiplier_bps", "0"},
      {"only min multiplier set: max stays 0", [](Params& p) { p.MinQualityMultiplierBps = 100; },
       "max_quality_multiplier_bps", "0"},
  };
  // The last rows cover fields filled as a group, where defaults go in only when all members are
  // zero. A proof weight of 10000, the whole in basis points, therefore leaves the other two at 0;
  // filling them one by one would add their defaults on top of the whole. In the same way, setting
  // one quality multiplier leaves the other at 0.
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    Params p;
    c.set(p);
    Normalize(p);
    // at() throws if the row's field name is wrong, so a misspelt row cannot pass.
    EXPECT_EQ(FieldTexts(p).at(c.field), c.want);
  }
}

TEST(ParamsNormalizeTest, ServiceFees) {
  struct Case {
    const char* name;
    std::function<void(ServiceFees&)> set;
    std::map<std::string, std::string> want;  // fee name -> amount; the rest: `rest`
    // The text expected for a fee that want does not name; null leaves such fees unchecked. The
    // first row means to list the fees in full and gives "", so a fee missing from its list fails,
    // as no amount reads as an empty text.
    const char* rest;
  };
  // The fees are one unit. When all are absent or zero, the whole default record is taken; once a
  // single fee is not zero, even -2, the record counts as set and each absent fee becomes a held
  // zero. A transfer fee of 5 on its own thus leaves the other fees at 0, not at their defaults.
  const Case cases[] = {
      {"all absent give the defaults",
       [](ServiceFees&) {},
       {{"transfer", "10000000000000000"},
        {"create_intent", "10000000000000000"},
        {"batch_commit", "2000000000000000"},
        {"finalize", "3000000000000000"},
        {"renew", "20000000000000000"},
        {"terminate", "20000000000000000"},
        {"settle", "10000000000000000"},
        {"permanent_fund", "20000000000000000"},
        {"miner_register", "100000000000000000"},
        {"miner_adjust", "20000000000000000"},
        {"miner_deregister", "20000000000000000"},
        {"collection_create", "10000000000000000"},
        {"append_record", "10000000000000000"}},
       ""},
      {"all held zero give the defaults",
       [](ServiceFees& f) {
         // Held zeros throughout give the same result as an absent record, so a set that was
         // encoded while empty and read back still gets its default fees.
         for (const ServiceFeeField& x : kServiceFeeFields) f.*x.member = core::BigInt(0);
       },
       {{"transfer", "10000000000000000"},
        {"miner_register", "100000000000000000"},
        {"finalize", "3000000000000000"},
        {"batch_commit", "2000000000000000"}},
       nullptr},
      {"only transfer 5: the others become 0, not defaults",
       [](ServiceFees& f) { f.Transfer = core::BigInt(5); },
       {{"transfer", "5"}},
       "0"},
      {"one negative fee is kept, the others become 0",
       [](ServiceFees& f) { f.Settle = core::BigInt(-2); },
       {{"settle", "-2"}},
       "0"},
      {"held zero next to a set fee stays 0",
       [](ServiceFees& f) {
         // This zero ends up like the fees that were never given, because the 11 below makes the
         // record count as set.
         f.Renew = core::BigInt(0);
         f.AppendRecord = core::BigInt(11);
       },
       {{"renew", "0"}, {"append_record", "11"}},
       "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Params p;
    c.set(p.ServiceFees);
    Normalize(p);
    // The loop follows the field table and not want, so fees that a row does not name are read as
    // well.
    for (const ServiceFeeField& f : kServiceFeeFields) {
      SCOPED_TRACE(std::string(f.name));
      const std::string got = AmountText(p.ServiceFees.*f.member);
      auto it = c.want.find(std::string(f.name));
      if (it != c.want.end()) {
        EXPECT_EQ(got, it->second);
      } else if (c.rest != nullptr) {
        EXPECT_EQ(got, c.rest);
      }
    }
  }
}

TEST(ParamsNormalizeTest, NegativeFeeSetIsRefusedAfterwards) {
  Params p;
  testing::SetWei(p.ServiceFees.BatchCommit, -1);
  // No Normalize call comes first. Validate completes the set itself, which gets it past the
  // absent amounts, and that completion keeps the -1 for the fee rule to refuse.
  core::Status s = Validate(p);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "service_fees.batch_commit must not be negative");
}

TEST(ParamsNormalizeTest, ApplyMinerDrainDefaults) {
  struct Case {
    const char* name;
    std::function<void(Params&)> set;
    // The expected return value: true when the call filled at least one of the four fields.
    bool want_changed;
  };
  // A set that needs nothing filled. The later rows each clear one field of it, which shows that a
  // single unset value is enough for the call to report a change.
  auto all_set = [](Params& p) {
    p.MinerDrainFeePerGib = core::BigInt(1);
    p.MinerDrainMinTaskFee = core::BigInt(0);  // held zero counts as set
    p.MinerDrainTasksPerRound = 2;
    p.MinerDrainTasksInFlight = 3;
  };
  const Case cases[] = {
      {"all four unset", [](Params&) {}, true},
      {"all four set", all_set, false},
      {"fee absent",
       [&](Params& p) {
         all_set(p);
         p.MinerDrainFeePerGib.reset();
       },
       true},
      {"task fee absent",
       [&](Params& p) {
         all_set(p);
         p.MinerDrainMinTaskFee.reset();
       },
       true},
      {"per round 0",
       [&](Params& p) {
         all_set(p);
         // A count has no absent state, so 0 marks it as unset, unlike the task fee above, where a
         // held zero is kept.
         p.MinerDrainTasksPerRound = 0;
       },
       true},
      {"in flight 0",
       [&](Params& p) {
         all_set(p);
         p.MinerDrainTasksInFlight = 0;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Params p;
    c.set(p);
    // Taken before the call, so it still tells which of the four were unset.
    Params before = p;
    EXPECT_EQ(ApplyMinerDrainDefaults(p), c.want_changed);
    // Each of the four is its old value when it was set, else its default.
    EXPECT_EQ(*p.MinerDrainFeePerGib,
              before.MinerDrainFeePerGib ? *before.MinerDrainFeePerGib : Wei("200000000000000000"));
    EXPECT_EQ(*p.MinerDrainMinTaskFee, before.MinerDrainMinTaskFee ? *before.MinerDrainMinTaskFee
                                                                   : Wei("50000000000000000"));
    // The old count is itself the condition: 0 selects the default of 64, and the 2 from all_set
    // is kept.
    EXPECT_EQ(p.MinerDrainTasksPerRound,
              before.MinerDrainTasksPerRound ? before.MinerDrainTasksPerRound : 64u);
    EXPECT_EQ(p.MinerDrainTasksInFlight,
              before.MinerDrainTasksInFlight ? before.MinerDrainTasksInFlight : 256u);
    // Nothing else is touched.
    before.MinerDrainFeePerGib = p.MinerDrainFeePerGib;
    // Once the four results are copied into before, the comparison at the end covers the rest of
    // the set, so a change to another field shows up without naming it.
    before.MinerDrainMinTaskFee = p.MinerDrainMinTaskFee;
    before.MinerDrainTasksPerRound = p.MinerDrainTasksPerRound;
    before.MinerDrainTasksInFlight = p.MinerDrainTasksInFlight;
    EXPECT_EQ(p, before);
  }
}

// An absent amount is written as "0" and so comes back as a held zero; normalisation treats
// the two apart.
TEST(ParamsNormalizeTest, AbsentAndZeroAcrossAnEncodeDecodeRoundTrip) {
  const Params empty;
  core::Result<core::Bytes> wire = empty.Marshal();
  ASSERT_TRUE(wire.has_value());
  // An empty set does not encode to nothing, because absent amounts are written out. Pinning the
  // size makes a change in what is written for unset fields fail here.
  EXPECT_EQ(wire->size(), 78u);
  Params decoded;
  ASSERT_TRUE(proto::UnmarshalFresh(decoded, *wire).has_value());
  ASSERT_TRUE(decoded.MinMinerStake.has_value());
  EXPECT_EQ(*decoded.MinMinerStake, 0);
  EXPECT_NE(decoded, empty);  // absent and held zero are different values

  // Normalisation works on copies because empty and decoded are validated in their original form
  // further down.
  Params from_absent = empty;
  Params from_zero = decoded;
  Normalize(from_absent);
  Normalize(from_zero);

  struct Case {
    const char* field;
    const char* from_absent;
    const char* from_zero;
  };
  // The first text is the result for the absent amount, the second for the held zero that the
  // round trip left in its place. For the stake that is 500 OST against 0, a value Validate
  // refuses. proof_reward gives 0 both ways because 0 is its fallback.
  const Case cases[] = {
      {"min_miner_stake", "500000000000000000000", "0"},
      {"proof_reward", "0", "0"},
      {"repair_reward", "1000000000000000000", "0"},
      {"base_fee_per_byte_per_day", "63578000", "0"},
      {"fixed_fee_per_intent", "50000", "0"},
      {"create_intent_fee_per_gib", "5000000000000000", "0"},
      {"min_cancellation_fee", "10000000000000000", "0"},
      {"miner_drain_fee_per_gib", "200000000000000000", "0"},
      {"miner_drain_min_task_fee", "50000000000000000", "0"},
      // Refilled when absent or zero.
      {"recovery_fee_advance_wei", "1000000000000000000", "1000000000000000000"},
      // All zero fees, absent or held, give the default record.
      {"service_fees.transfer", "10000000000000000", "10000000000000000"},
      {"service_fees.miner_register", "100000000000000000", "100000000000000000"},
  };
  const auto absent_texts = FieldTexts(from_absent);
  const auto zero_texts = FieldTexts(from_zero);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(absent_texts.at(c.field), c.from_absent);
    EXPECT_EQ(zero_texts.at(c.field), c.from_zero);
  }

  // The argument is const and its stake is absent, yet it passes, so Validate fills in the
  // defaults apart from the caller's set. The decoded set fails the same call because its stake of
  // 0 is held and completion does not replace it.
  EXPECT_TRUE(Validate(empty).has_value());
  core::Status s = Validate(decoded);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "min_miner_stake must be positive");

  // A completed set survives the round trip unchanged.
  core::Result<core::Bytes> wire2 = from_absent.Marshal();
  ASSERT_TRUE(wire2.has_value());
  Params again;
  // Normalize left no amount absent, so there is nothing for the encoding to turn from absent into
  // zero, and the decoded set can be equal to the one written.
  ASSERT_TRUE(proto::UnmarshalFresh(again, *wire2).has_value());
  EXPECT_EQ(again, from_absent);
}

}  // namespace
}  // namespace zelk::storage
