// The two JSON forms of our generated messages.
#include "platform/proto/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "proto/tests/message_test_util.h"
#include "proto/zelk/gentest/kinds.zpb.h"
#include "proto/zelk/storage/genesis.zpb.h"
#include "proto/zelk/storage/storage.zpb.h"

namespace zelk {
namespace {

using proto::Json;
using proto::JsonStyle;

using proto::testing::JsonKeys;

TEST(JsonTest, PlainFormKeepsOnlyAmountsAndRecordsOfAnEmptyParams) {
  const Json j = storage::Params().ToJson(JsonStyle::kPlain);
  EXPECT_EQ(JsonKeys(j),
            "proof_reward,min_miner_stake,base_fee_per_byte_per_day,fixed_fee_per_intent,"
            "service_fees,repair_reward,create_intent_fee_per_gib,min_cancellation_fee,"
            "recovery_fee_advance_wei,miner_drain_fee_per_gib,miner_drain_min_task_fee");
  EXPECT_EQ(j["proof_reward"], "0");
  EXPECT_EQ(j["service_fees"].size(), 13u);
  EXPECT_EQ(j["service_fees"]["append_record"], "0");
}

TEST(JsonTest, FieldFormsByStyle) {
  gentest::Kinds k;
  k.I64 = -5;
  k.U64 = 18446744073709551615u;
  k.Color = gentest::Color::COLOR_BLUE;
  k.Blob = {0xfb, 0xff};
  k.Amount = core::BigInt("-12");
  k.RColor = {gentest::Color::COLOR_RED, static_cast<gentest::Color>(7)};
  const Json plain = k.ToJson(JsonStyle::kPlain);
  EXPECT_EQ(plain["i64"], -5);
  EXPECT_EQ(plain["u64"], 18446744073709551615u);
  EXPECT_EQ(plain["color"], -2);
  EXPECT_EQ(plain["blob"], "+/8=");
  EXPECT_EQ(plain["amount"], "-12");
  EXPECT_FALSE(plain.contains("r_leaf"));  // a sequence of nullable records is left out when empty
  EXPECT_TRUE(plain.contains("held"));
  EXPECT_FALSE(plain.contains("maybe"));
  const Json pj = k.ToJson(JsonStyle::kProto);
  EXPECT_EQ(pj["i64"], "-5");
  EXPECT_EQ(pj["u64"], "18446744073709551615");
  EXPECT_EQ(pj["color"], "COLOR_BLUE");
  EXPECT_EQ(pj["r_color"], (Json{"COLOR_RED", 7}));
  EXPECT_FALSE(pj.contains("r_leaf"));
}

TEST(JsonTest, FloatsAndDoubles) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    float ratio;
    double precise;
    const char* want;
  } cases[] = {
      {0.1f, 0.1, R"("ratio":0.1,"precise":0.1)"},
      {-3.5e-7f, 1e300, R"("ratio":-3.5e-07,"precise":1e+300)"},
      {std::numeric_limits<float>::quiet_NaN(), -inf, R"("ratio":"NaN","precise":"-Infinity")"},
      {std::numeric_limits<float>::infinity(), 2.5, R"("ratio":"Infinity","precise":2.5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    gentest::Kinds k;
    k.Ratio = c.ratio;
    k.Precise = c.precise;
    for (JsonStyle style : {JsonStyle::kPlain, JsonStyle::kProto}) {
      const std::string text = k.ToJson(style).dump();
      EXPECT_NE(text.find(c.want), std::string::npos) << text;
      gentest::Kinds back;
      ASSERT_TRUE(proto::UnmarshalJson(text, back).has_value());
      // Compared through the encoding, where a NaN equals itself.
      EXPECT_EQ(back.Marshal().value(), k.Marshal().value());
    }
  }
}

TEST(JsonTest, SequencesOfRecordsHeldByValue) {
  storage::ProofSubmission s;
  EXPECT_TRUE(s.ToJson(JsonStyle::kPlain)["merkle_paths"].is_null());
  EXPECT_TRUE(s.ToJson(JsonStyle::kPlain).contains("merkle_paths"));
  EXPECT_FALSE(s.ToJson(JsonStyle::kProto).contains("merkle_paths"));
  s.MerklePaths.emplace_back();
  EXPECT_EQ(s.ToJson(JsonStyle::kPlain)["merkle_paths"], (Json::array({Json::object()})));
  storage::ProofSubmission back;
  ASSERT_TRUE(proto::UnmarshalJson(R"({"merkle_paths":null})", back).has_value());
  EXPECT_TRUE(back.MerklePaths.empty());
}

TEST(JsonTest, LowerCamelNameWinsOverTheSchemaName) {
  for (const char* text : {R"({"epoch_challenges":1,"epochChallenges":2})",
                           R"({"epochChallenges":2,"epoch_challenges":1})"}) {
    SCOPED_TRACE(text);
    storage::Params p;
    ASSERT_TRUE(proto::UnmarshalJson(text, p).has_value());
    EXPECT_EQ(p.EpochChallenges, 2u);
  }
}

TEST(JsonTest, BothFormsReadBack) {
  gentest::Kinds k;
  k.I32 = -3;
  k.S64 = -1234567890123;
  k.Flag = true;
  k.F32 = 7;
  k.Ratio = 0.5f;
  k.Text = "t\"x";
  k.Blob = {1, 2, 3};
  k.Amount = core::BigInt("123456789012345678901234567890");
  k.Held.Label = "h";
  k.Maybe.Emplace().Weight = -9;
  k.Inner.Emplace().Mode = gentest::Kinds_Mode::MODE_ON;
  k.RI32 = {1, -1};
  k.RText = {"", "a"};
  k.RBlob = {{}, {9}};
  k.RLeaf.emplace_back().Label = "l";
  k.RAmount = {core::BigInt(0), core::BigInt(-1)};
  k.Child.Emplace().U32 = 4;
  // An absent amount is written as "0" and read back as a held zero.
  k.Child->Amount = core::BigInt(0);
  k.Size_ = 11;
  for (JsonStyle style : {JsonStyle::kPlain, JsonStyle::kProto}) {
    SCOPED_TRACE(style == JsonStyle::kPlain ? "plain" : "proto");
    gentest::Kinds back;
    ASSERT_TRUE(proto::UnmarshalJson(k.ToJson(style).dump(), back).has_value());
    EXPECT_EQ(back, k) << back.String();
  }
}

TEST(JsonTest, ReaderTakesLowerCamelNamesAndIntegerStrings) {
  storage::Params p;
  ASSERT_TRUE(proto::UnmarshalJson(R"({"epochChallenges":"7","min_intent_size":-1,
      "gatewayEndpoints":["a","b"],"serviceFees":{"createIntent":"0x10"},
      "requireProofForRewards":true,"proof_reward":null})",
                                   p)
                  .has_value());
  EXPECT_EQ(p.EpochChallenges, 7u);
  EXPECT_EQ(p.MinIntentSize, -1);
  EXPECT_EQ(p.GatewayEndpoints, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*p.ServiceFees.CreateIntent, 16);
  EXPECT_TRUE(p.RequireProofForRewards);
  EXPECT_FALSE(p.ProofReward.has_value());
  storage::ProofSubmission s;
  ASSERT_TRUE(proto::UnmarshalJson(
                  R"({"leaf_hashes":["-_8","AAE"],"merkle_paths":[{},{"nodes":["AA=="]}]})", s)
                  .has_value());
  EXPECT_EQ(s.LeafHashes, (std::vector<core::Bytes>{{0xfb, 0xff}, {0, 1}}));
  ASSERT_EQ(s.MerklePaths.size(), 2u);
  EXPECT_EQ(s.MerklePaths[1].Nodes, (std::vector<core::Bytes>{{0}}));
}

TEST(JsonTest, ReaderRefusals) {
  struct Case {
    const char* json;
    const char* err;
  } cases[] = {
      {R"({"nope":1})", "proto: unknown field \"nope\" in zelk.storage.Params"},
      {R"({"serviceFees":{"x":"1"}})", "proto: unknown field \"x\" in zelk.storage.ServiceFees"},
      {R"([])", "proto: zelk.storage.Params: JSON value is not an object"},
      {R"({"epoch_challenges":-1})",
       "proto: bad value for field \"epoch_challenges\": negative value"},
      {R"({"epoch_challenges":4294967296})",
       "proto: bad value for field \"epoch_challenges\": integer out of range"},
      {R"({"epoch_challenges":"x"})",
       "proto: bad value for field \"epoch_challenges\": not an integer: x"},
      {R"({"epoch_challenges":1.5})",
       "proto: bad value for field \"epoch_challenges\": not an integer"},
      {R"({"max_pending_bytes":18446744073709551616})",
       "proto: bad value for field \"max_pending_bytes\": integer out of range"},
      {R"({"min_intent_size":9223372036854775808.0})",
       "proto: bad value for field \"min_intent_size\": integer out of range"},
      {R"({"require_proof_for_rewards":1})",
       "proto: bad value for field \"require_proof_for_rewards\": not a bool"},
      {R"({"proof_reward":"1.0"})", "math/big: cannot unmarshal \"1.0\" into a *big.Int"},
      {R"({"proof_reward":""})", "math/big: cannot unmarshal \"\" into a *big.Int"},
      {R"({"proof_reward":7})", "json: cannot unmarshal number into Go value of type string"},
      {R"({"proof_reward":"0x1_0000000000000000000000000000000000000000000000000000000000000000"})",
       "integer out of range: "
       "0x1_0000000000000000000000000000000000000000000000000000000000000000"},
      {R"({"gateway_endpoints":"a"})",
       "proto: bad value for field \"gateway_endpoints\": not an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    storage::Params p;
    auto st = proto::UnmarshalJson(c.json, p);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), c.err);
  }
  gentest::Kinds k;
  auto st = proto::UnmarshalJson(R"({"color":"COLOR_GREEN"})", k);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(),
            "proto: bad value for field \"color\": unknown enum name COLOR_GREEN");
  ASSERT_TRUE(proto::UnmarshalJson(R"({"color":5,"blob":"AQI"})", k).has_value());
  EXPECT_EQ(static_cast<int32_t>(k.Color), 5);
  EXPECT_EQ(k.Blob, (core::Bytes{1, 2}));
}

}  // namespace
}  // namespace zelk
