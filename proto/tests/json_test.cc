// The two JSON forms of the storage records: keys, null sequences, name precedence and the
// reader's refusals. The field forms by kind are tested on the generator's schema in
// platform/proto/tests/json_forms_test.cc.
#include "platform/proto/json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/bigint.h"
#include "proto/tests/message_test_util.h"
#include "proto/zelk/gentest/kinds.zpb.h"
#include "proto/zelk/storage/genesis.zpb.h"
#include "proto/zelk/storage/storage.zpb.h"

namespace zelk {
namespace {

using proto::Json;
using proto::JsonStyle;

using proto::testing::JsonKeys;

// Every field here has its default value, so the keys that remain are those the plain form writes
// regardless: amounts, and the service_fees record held by value.
TEST(JsonTest, PlainFormKeepsOnlyAmountsAndRecordsOfAnEmptyParams) {
  const Json j = storage::Params().ToJson(JsonStyle::kPlain);
  EXPECT_EQ(JsonKeys(j),
            "proof_reward,min_miner_stake,base_fee_per_byte_per_day,fixed_fee_per_intent,"
            "service_fees,repair_reward,create_intent_fee_per_gib,min_cancellation_fee,"
            "recovery_fee_advance_wei,miner_drain_fee_per_gib,miner_drain_min_task_fee");
  // An absent amount is written as the string "0", not as a number or null, and the same goes for
  // amounts inside the nested record.
  EXPECT_EQ(j["proof_reward"], "0");
  EXPECT_EQ(j["service_fees"].size(), 13u);
  EXPECT_EQ(j["service_fees"]["append_record"], "0");
}

TEST(JsonTest, SequencesOfRecordsHeldByValue) {
  storage::ProofSubmission s;
  EXPECT_TRUE(s.ToJson(JsonStyle::kPlain)["merkle_paths"].is_null());
  EXPECT_TRUE(s.ToJson(JsonStyle::kPlain).contains("merkle_paths"));
  EXPECT_FALSE(s.ToJson(JsonStyle::kProto).contains("merkle_paths"));
  // One default path gives one empty object: the path's own empty list of byte strings is left
  // out, not written as null as the empty list of records is.
  s.MerklePaths.emplace_back();
  EXPECT_EQ(s.ToJson(JsonStyle::kPlain)["merkle_paths"], (Json::array({Json::object()})));
  storage::ProofSubmission back;
  // The null that the plain form writes for an empty sequence must be readable again.
  ASSERT_TRUE(proto::UnmarshalJson(R"({"merkle_paths":null})", back).has_value());
  EXPECT_TRUE(back.MerklePaths.empty());
}

// Both key orders are tried, since a reader that simply let the first or the last key win would
// pass one of them.
TEST(JsonTest, LowerCamelNameWinsOverTheSchemaName) {
  for (const char* text : {R"({"epoch_challenges":1,"epochChallenges":2})",
                           R"({"epochChallenges":2,"epoch_challenges":1})"}) {
    SCOPED_TRACE(text);
    storage::Params p;
    ASSERT_TRUE(proto::UnmarshalJson(text, p).has_value());
    EXPECT_EQ(p.EpochChallenges, 2u);
  }
}

TEST(JsonTest, ReaderTakesLowerCamelNamesAndIntegerStrings) {
  storage::Params p;
  // One object mixes both naming styles. Integers may come as strings, amounts also accept hex
  // ("0x10" is 16), and a null amount counts as not given.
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
  // Base64 is accepted in the URL alphabet and without padding: "-_8" has the sextets 62, 63 and
  // 60, which give fb ff. The padded "AA==" below is accepted as well.
  EXPECT_EQ(s.LeafHashes, (std::vector<core::Bytes>{{0xfb, 0xff}, {0, 1}}));
  ASSERT_EQ(s.MerklePaths.size(), 2u);
  EXPECT_EQ(s.MerklePaths[1].Nodes, (std::vector<core::Bytes>{{0}}));
}

// The range rows sit just past their limits: 2^32 for a 32-bit field, 2^64 for an unsigned 64-bit
// one, and 2^63, written as a float, for a signed one. Amounts have error texts of their own,
// without the field name. The long hex amount passes as syntax, underscore included, and fails
// only on size.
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
    // A new record for each case keeps anything read before an error out of the next one.
    storage::Params p;
    auto st = proto::UnmarshalJson(c.json, p);
    ASSERT_FALSE(st.has_value());
    // The whole text is compared, so any rewording of an error has to be repeated here.
    EXPECT_EQ(st.error().Text(), c.err);
  }
  // Enum names must be known, but a number without a name, such as 5, is kept as it is.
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
