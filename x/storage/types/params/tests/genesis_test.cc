/*
 * Checks the default genesis state, its validation and its two encodings, wire and JSON.
 * ValidateGenesis completes the parameter set on the side and then applies the parameter rules, so
 * an unfilled set passes and the caller's state stays as it was. ValidateGenesisJSON first decodes
 * a text, putting "storage genesis: " before a decoding error, and then applies the same rules.
 * Several cases turn on the difference between an absent amount, which completion fills, and a
 * held zero, which it may keep.
 */
#include "x/storage/types/params/genesis.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/core/json_reader.h"
#include "platform/proto/json.h"
#include "platform/proto/message.h"
#include "x/storage/types/params/params_defaults.h"
#include "x/storage/types/params/tests/params_test_util.h"

namespace zelk::storage {
namespace {

using testing::SetWei;

TEST(GenesisTest, DefaultIsTheDefaultSetWithoutTokenomics) {
  const GenesisState g = DefaultGenesis();
  EXPECT_EQ(g.Params, DefaultParams());
  EXPECT_EQ(g.GetTokenomics(), nullptr);
  EXPECT_TRUE(ValidateGenesis(g).has_value());
}

TEST(GenesisTest, Validate) {
  struct Case {
    const char* name;
    std::function<void(GenesisState&)> set;
    std::string want;  // "" for acceptance
  };
  // Each row makes one change to the default state, and its text is the rule that fails after
  // completion. A window of -1 passes because completion turns it into 0, whereas a held zero
  // stake survives completion and is refused. The 2000 challenges are kept as well and then meet
  // the cap of 1024.
  const Case cases[] = {
      {"default", [](GenesisState&) {}, ""},
      {"empty parameter set is completed first", [](GenesisState& g) { g.Params = Params(); }, ""},
      {"tokenomics is not looked at",
       [](GenesisState& g) {
         // Emplace makes the optional record present and gives a reference to it, so both values
         // land in g itself.
         Tokenomics& t = g.Tokenomics.Emplace();
         SetWei(t.StoragePool, -1);
         t.FundingSource = "not an account";
       },
       ""},
      {"negative task window is clamped before the check",
       [](GenesisState& g) { g.Params.RepairClaimWindowSeconds = -1; }, ""},
      {"zero stake is refused", [](GenesisState& g) { SetWei(g.Params.MinMinerStake, 0); },
       "min_miner_stake must be positive"},
      {"too many challenges", [](GenesisState& g) { g.Params.EpochChallenges = 2000; },
       "epoch_challenges 2000 exceeds cap 1024"},
      {"bad gateway", [](GenesisState& g) { g.Params.GatewayEndpoints = {"gw.example"}; },
       "gateway endpoint \"gw.example\" must be an absolute http(s) URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenesisState g = DefaultGenesis();
    c.set(g);
    // The copy is taken after the change, so the comparison below shows that ValidateGenesis
    // leaves its argument alone both when it completes an empty set and when it refuses one.
    const GenesisState before = g;
    core::Status s = ValidateGenesis(g);
    EXPECT_EQ(g, before);
    if (c.want.empty()) {
      EXPECT_TRUE(s.has_value()) << s.error().Text();
    } else {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().Text(), c.want);
    }
  }
}

// A genesis state whose parameter set was left empty is written with zero amounts; read back,
// those zeros are held values that normalisation keeps, so the decoded state is refused.
TEST(GenesisTest, EmptyParamsAfterARoundTripAreRefused) {
  const GenesisState empty;
  // Accepted because the amounts are absent: completion gives min_miner_stake its default before
  // the rule that it must be positive is applied.
  ASSERT_TRUE(ValidateGenesis(empty).has_value());
  core::Result<core::Bytes> wire = empty.Marshal();
  ASSERT_TRUE(wire.has_value());
  GenesisState decoded;
  ASSERT_TRUE(proto::UnmarshalFresh(decoded, *wire).has_value());
  core::Status s = ValidateGenesis(decoded);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "min_miner_stake must be positive");
}

TEST(GenesisTest, DefaultSurvivesARoundTrip) {
  // The default set holds its amounts, so no absent value turns into a zero on the wire and the
  // decoded state can equal the original.
  const GenesisState g = DefaultGenesis();
  core::Result<core::Bytes> wire = g.Marshal();
  ASSERT_TRUE(wire.has_value());
  GenesisState decoded;
  ASSERT_TRUE(proto::UnmarshalFresh(decoded, *wire).has_value());
  EXPECT_EQ(decoded, g);
  EXPECT_TRUE(ValidateGenesis(decoded).has_value());
}

}  // namespace
}  // namespace zelk::storage

namespace zelk::storage {
namespace {

TEST(GenesisJsonTest, DefaultRoundTripsThroughItsJsonAndValidates) {
  const GenesisState g = DefaultGenesis();
  const std::string text = GenesisJSON(g);
  EXPECT_TRUE(ValidateGenesisJSON(text).has_value());
  GenesisState back;
  ASSERT_TRUE(proto::UnmarshalJson(text, back).has_value());
  EXPECT_EQ(back, g);
  // The absent tokenomics record must stay absent through the JSON and not come back as an empty
  // record.
  EXPECT_FALSE(back.Tokenomics);
}

TEST(GenesisJsonTest, DecodeAndValidationFailures) {
  // These texts fail while being decoded, hence the prefix in each error. The amount rows spell
  // one key in two ways, min_miner_stake and minMinerStake, and both reach the same field. The
  // wide amount is 2^256, one above the largest that fits.
  struct Case {
    const char* name;
    const char* json;
    const char* err;
  } cases[] = {
      {"unknown key", R"({"params":{},"extra":1})",
       "storage genesis: proto: unknown field \"extra\" in zelk.storage.GenesisState"},
      {"not JSON", "{", "storage genesis: proto: invalid JSON"},
      {"amount not a string", R"({"params":{"min_miner_stake":5}})",
       "storage genesis: json: cannot unmarshal number into Go value of type string"},
      {"amount too wide",
       R"({"params":{"minMinerStake":"115792089237316195423570985008687907853269984665640564039457584007913129639936"}})",
       "storage genesis: integer out of range: "
       "115792089237316195423570985008687907853269984665640564039457584007913129639936"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = ValidateGenesisJSON(c.json);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), c.err);
  }
  // A decodable set is completed and validated: its first failing rule is reported as is.
  GenesisState bad = DefaultGenesis();
  // This state decodes without trouble and fails a parameter rule instead. Comparing the two
  // errors ties the JSON path to the direct one without spelling out the rule's text here.
  bad.Params.DefaultDataShards = 5;
  auto direct = ValidateGenesis(bad);
  ASSERT_FALSE(direct.has_value());
  auto via_json = ValidateGenesisJSON(GenesisJSON(bad));
  ASSERT_FALSE(via_json.has_value());
  EXPECT_EQ(via_json.error().Text(), direct.error().Text());
}

TEST(GenesisJsonTest, NestingBeyondTheJsonLimitIsRefusedBeforeDecoding) {
  // The key names a list of texts: at the limit the codec refuses the nested arrays; beyond it
  // the reader refuses the text.
  const auto nested = [](size_t levels) {
    // The two objects around the arrays count as levels too, so the text is levels + 2 deep. Under
    // the limit of 64, 62 arrays just fit and 63 do not.
    return R"({"params":{"gatewayEndpoints":)" + std::string(levels, '[') +
           std::string(levels, ']') + "}}";
  };
  auto at_limit = ValidateGenesisJSON(nested(core::kMaxJsonDepth - 2));
  ASSERT_FALSE(at_limit.has_value());
  EXPECT_FALSE(at_limit.error().Is(core::kJsonTooDeep));
  // The two list elements must have one type for the loop to compile, hence size_t{100000}. That
  // depth must give the same error as one level too many, so the reader has to stop at the limit
  // and not follow the nesting down.
  for (size_t levels : {core::kMaxJsonDepth - 1, size_t{100000}}) {
    SCOPED_TRACE(levels);
    auto st = ValidateGenesisJSON(nested(levels));
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Is(core::kJsonTooDeep));
    EXPECT_EQ(st.error().Text(), "storage genesis: proto: JSON nested deeper than 64 levels");
  }
}

}  // namespace
}  // namespace zelk::storage
