/*
 * Pins the default parameter set, the constant amounts that go with it and the check for an empty
 * fee record. The set is compared field by field, as text, with a shared table and then put
 * through Validate and Normalize, which must accept it and leave it unchanged. The fee check
 * matters to normalisation, which takes the default fees only when the whole record is zero or
 * absent.
 */
#include "x/storage/types/params/params_defaults.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/core/bigint.h"
#include "x/storage/types/params/params_amounts.h"
#include "x/storage/types/params/params_normalize.h"
#include "x/storage/types/params/params_validate.h"
#include "x/storage/types/params/service_fees.h"
#include "x/storage/types/params/tests/default_param_texts.h"
#include "x/storage/types/params/tests/params_test_util.h"

namespace zelk::storage {
namespace {

using testing::FieldTexts;
using testing::Wei;

// Every field of the default set, amounts in wei.
const std::map<std::string, std::string>& kDefaults = testing::DefaultParamTexts();

TEST(ParamsDefaultsTest, EveryFieldHoldsItsDefault) {
  const std::map<std::string, std::string> got = FieldTexts(DefaultParams());
  // With equal sizes and each expected name found, both maps have the same names, so a field added
  // to the set without a table entry fails here.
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
  // Normalize changes p in place, so the comparison needs a fresh DefaultParams() as the untouched
  // value.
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
  // OstWei(n) is n × 10^18 and goes past 64 bits for a large n. OstWeiDiv(n) is 10^18 / n cut to a
  // whole wei, so a divisor above 10^18 gives 0.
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
  // Changes to a top-level amount and to a fee in the nested record must both stay in a; if calls
  // shared storage, b would show them.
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
  // Going through the table of member pointers gives each listed fee a held zero, as opposed to
  // the absent fees of a new record.
  for (const ServiceFeeField& f : kServiceFeeFields) all_zero.*f.member = core::BigInt(0);
  ServiceFees last_positive;
  last_positive.AppendRecord = core::BigInt(1);
  // Only zero counts as zero: a fee of -1 makes the record count as set, so normalisation keeps it
  // and Validate can refuse it.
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
