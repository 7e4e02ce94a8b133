/*
 * Tests genesis validation on default, altered and re-read states. The table test edits a fresh
 * default state, validates it and compares the error text, while the round-trip tests encode a
 * state, decode it into a new object and validate that. Together they show that unset parameters
 * and parameters held as zero are treated differently.
 */
#include "x/storage/types/genesis.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/proto/message.h"
#include "x/storage/types/params_defaults.h"
#include "x/storage/types/tests/params_test_util.h"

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
  const Case cases[] = {
      {"default", [](GenesisState&) {}, ""},
      {"empty parameter set is completed first", [](GenesisState& g) { g.Params = Params(); }, ""},
      {"tokenomics is not looked at",
       [](GenesisState& g) {
         // Creates the optional tokenomics part with a negative pool and a malformed account. The
         // case still expects acceptance, which shows that validation skips this part.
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
    // Validation completes empty parameters and clamps a negative window before checking. The copy
    // proves that neither change reaches the caller's state, on success or on refusal.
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
  // Accepted as it stands, since its amounts are unset and get filled with defaults. The same
  // state is refused further down, so the encoding alone makes the difference.
  const GenesisState empty;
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
  const GenesisState g = DefaultGenesis();
  core::Result<core::Bytes> wire = g.Marshal();
  // Must hold before `*wire` is read, as a failed encoding has no bytes to decode.
  ASSERT_TRUE(wire.has_value());
  GenesisState decoded;
  ASSERT_TRUE(proto::UnmarshalFresh(decoded, *wire).has_value());
  // Full equality also covers the tokenomics part, which is unset in the default state and must
  // still be unset after decoding.
  EXPECT_EQ(decoded, g);
  EXPECT_TRUE(ValidateGenesis(decoded).has_value());
}

}  // namespace
}  // namespace zelk::storage
