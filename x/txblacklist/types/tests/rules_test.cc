// The blacklist rules: surface masks, pause texts, parameters and genesis states with their
// exact texts, the pause exemption list on both sides, the registered errors and the test
// pause switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/bigint.h"
#include "proto/zelk/txblacklist/v1/tx.zpb.h"
#include "x/txblacklist/types/errors.h"
#include "x/txblacklist/types/rules.h"
#include "x/txblacklist/types/surface.h"

namespace zelk::txblacklist {
namespace {

// Bech32 spellings of the addresses 0x01 * 20 and 0x02 * 20 (an independent Python bech32).
constexpr std::string_view kAuthority = "cosmos1qyqszqgpqyqszqgpqyqszqgpqyqszqgpjnp7du";
constexpr std::string_view kAccount = "cosmos1qgpqyqszqgpqyqszqgpqyqszqgpqyqszrh8mx2";

// Turns success into an empty string, so that one comparison covers both outcomes: a case whose
// expected error is empty expects the check to pass.
std::string TextOf(const core::Status& s) { return s ? std::string() : s.error().Text(); }

// Covers zero, masks within the four defined bits and masks with a bit outside them. 5 is 1 + 4
// and passes, 15 sets all four. 0x13 mixes the defined bits 1 and 2 with the unknown 0x10, and the
// text must show the whole mask, not just the unknown part.
TEST(TxBlacklistRulesTest, SurfaceMasks) {
  const std::vector<std::pair<Surface, std::string>> cases = {
      {0, "surface mask must not be empty"},
      {1, ""},
      {5, ""},
      {15, ""},
      {16, "unknown surface bits: 0x10"},
      {0x11, "unknown surface bits: 0x11"},
      {0x13, "unknown surface bits: 0x13"},
      {0x80000000u, "unknown surface bits: 0x80000000"},
  };
  for (const auto& [mask, error] : cases) {
    SCOPED_TRACE(mask);
    EXPECT_EQ(TextOf(ValidateSurfaceMask(mask)), error);
  }
}

TEST(TxBlacklistRulesTest, PauseTexts) {
  std::string three_byte_chars;
  // The limit counts bytes: 100 characters would fit in 256, but at three bytes each they make 300
  // and are refused.
  for (int i = 0; i < 100; ++i) three_byte_chars += "\xe2\x82\xac";  // 300 bytes
  const std::string reason_err = "surface pause reason exceeds 256 bytes";
  const std::string check_err = "surface pause check exceeds 128 bytes";
  struct Case {
    std::string name, reason, check, error;
  };
  // Each limit is tried at its last allowed length and one byte above it. The final case breaks
  // both limits and expects the reason's text, because the reason is measured first.
  const std::vector<Case> cases = {
      {"empty", "", "", ""},
      {"reason of 256 bytes", std::string(256, 'r'), "", ""},
      {"reason of 257 bytes", std::string(257, 'r'), "", reason_err},
      {"100 three-byte characters", three_byte_chars, "", reason_err},
      {"check of 128 bytes", "", std::string(128, 'c'), ""},
      {"check of 129 bytes", "", std::string(129, 'c'), check_err},
      {"both too long: the reason's text", std::string(257, 'r'), std::string(129, 'c'),
       reason_err},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextOf(ValidateSurfacePauseText(c.reason, c.check)), c.error);
  }
}

// One genesis case: `change` edits a default state, and `error` is the exact text expected from
// Validate, empty when the state must pass.
struct GenesisCase {
  std::string name;
  std::function<void(v1::GenesisState&)> change;
  std::string error;
};

// Several states hold more than one fault on purpose. The expected text then fixes the order of
// the checks: parameters, surface mask, reason, check, and last the list entries one by one.
TEST(TxBlacklistRulesTest, ParamsAndGenesis) {
  const std::vector<GenesisCase> cases = {
      {"entirely empty", [](auto&) {}, ""},
      {"authority, zero supply",
       [](auto& g) {
         g.Params.Authority = std::string(kAuthority);
         // A supply of zero is set, unlike an absent one, so its sign is examined; zero passes
         // because the check refuses a sign below 0.
         g.Params.ExpectedSupply = core::BigInt(0);
       },
       ""},
      {"negative supply", [](auto& g) { g.Params.ExpectedSupply = core::BigInt(-1); },
       "txblacklist: expected_supply must not be negative"},
      {"invalid authority before the pause and the list",
       [](auto& g) {
         // Three faults at once: an address with the wrong prefix, the unknown mask 0x10 and the
         // entry "x". The authority is reported because the parameters are checked before the
         // rest.
         g.Params.Authority = "osmo1qyqszqgpqyqszqgpqyqszqgpqyqszqgp6gjwmw";
         g.SurfacePause.Surfaces = 0x10;
         g.Blacklist = {"x"};
       },
       "txblacklist: invalid authority \"osmo1qyqszqgpqyqszqgpqyqszqgpqyqszqgp6gjwmw\": invalid "
       "Bech32 prefix; expected cosmos, got osmo"},
      {"mask 0 with any texts",
       [](auto& g) {
         // Both texts are far over their limits, but with the mask left at 0 the pause is not
         // examined at all. The negative height has no check in either case.
         g.SurfacePause.Reason = std::string(1000, 'r');
         g.SurfacePause.Check = std::string(1000, 'c');
         g.SurfacePause.Height = -3;
       },
       ""},
      {"unknown mask before a long reason",
       [](auto& g) {
         // The mask is tested before the texts, so the 300-byte reason is not reached.
         g.SurfacePause.Surfaces = 0x10;
         g.SurfacePause.Reason = std::string(300, 'r');
       },
       "unknown surface bits: 0x10"},
      {"long reason",
       [](auto& g) {
         // Surface 1 is a defined bit, so the mask passes and the check goes on to the reason.
         g.SurfacePause.Surfaces = 1;
         g.SurfacePause.Reason = std::string(300, 'r');
       },
       "surface pause reason exceeds 256 bytes"},
      {"long check",
       [](auto& g) {
         // The empty reason passes, which lets the check text, one byte over 128, be the fault
         // reported.
         g.SurfacePause.Surfaces = 4;
         g.SurfacePause.Check = std::string(129, 'c');
       },
       "surface pause check exceeds 128 bytes"},
      {"duplicate address",
       [](auto& g) { g.Blacklist = {std::string(kAccount), std::string(kAccount)}; },
       "txblacklist: duplicate blacklist address \"" + std::string(kAccount) + "\""},
      {"second entry not an address, third repeating the first",
       [](auto& g) {
         // Entries are taken in order, each parsed before it is compared with the earlier ones.
         // The second fails to parse, so the walk ends before the third could count as a
         // duplicate. An empty entry is an error here, whereas an empty authority is allowed.
         g.Blacklist = {std::string(kAccount), "", std::string(kAccount)};
       },
       "txblacklist: invalid blacklist address \"\": empty address string is not allowed"},
      {"the authority on the list",
       [](auto& g) {
         // The genesis check does not compare the list with the authority, so the same address may
         // stand in both places.
         g.Params.Authority = std::string(kAuthority);
         g.Blacklist = {std::string(kAuthority)};
       },
       ""},
  };
  for (const GenesisCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each case keeps one case's changes out of the next.
    v1::GenesisState g;
    c.change(g);
    EXPECT_EQ(TextOf(Validate(g)), c.error);
  }
  // The parse error stays reachable behind the authority text.
  v1::Params p;
  p.Authority = "x";
  auto s = Validate(p);
  ASSERT_FALSE(s.has_value());
  ASSERT_NE(s.error().Cause(), nullptr);
  // Builds the expected text from the cause itself, so the parser's own wording is not fixed here.
  EXPECT_EQ("txblacklist: invalid authority \"x\": " + s.error().Cause()->Text(), s.error().Text());
  // Default parameters pass: the empty authority is skipped and an unset supply has no sign to
  // check.
  EXPECT_TRUE(Validate(v1::Params{}).has_value());
}

TEST(TxBlacklistRulesTest, PauseExemptOnBothSides) {
  // Repeats the names instead of reading them from the table, so a change to the table has to be
  // made here too.
  const std::vector<std::string> exempt = {
      "zelk.txblacklist.v1.MsgUpdateTxBlacklist", "zelk.txblacklist.v1.MsgSetChainPaused",
      "zelk.txblacklist.v1.MsgSetSurfacePaused",  "zelk.txblacklist.v1.MsgUpdateParams",
      "zelk.multisig.v1.MsgPropose",              "zelk.multisig.v1.MsgApprove",
      "zelk.multisig.v1.MsgExecute",              "zelk.multisig.v1.MsgCancel",
      "zelk.storage.MsgSubmitProof",              "zelk.storage.MsgClaimRepair",
      "zelk.storage.MsgCompleteRepair",           "zelk.storage.MsgCompleteDelete",
      "zelk.storage.MsgAnnounceProvider",         "cosmos.gov.v1.MsgSubmitProposal",
      "cosmos.gov.v1.MsgVote",                    "cosmos.gov.v1.MsgVoteWeighted",
      "cosmos.gov.v1.MsgDeposit",
  };
  // Equal sizes and a successful lookup of each of these 17 distinct names together prove that the
  // table holds exactly these names and no others.
  ASSERT_EQ(PauseExemptMsgNames().size(), exempt.size());
  for (const std::string& name : exempt) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(PauseExemptFullName(name));
  }
  // Several of these are near misses that a loose comparison would let through: another version of
  // the gov package, a leading slash, and an exempt name with "Response" added.
  const std::vector<std::string> not_exempt = {
      "zelk.storage.MsgCreateIntent", "zelk.multisig.v1.MsgCreateWallet",
      "zelk.storage.MsgUpdateParams", "zelk.retrieval.v1.MsgUpdateParams",
      "cosmos.gov.v1beta1.MsgVote",   "/cosmos.gov.v1.MsgVote",
      "",                             "zelk.txblacklist.v1.MsgUpdateParamsResponse",
  };
  for (const std::string& name : not_exempt) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(PauseExemptFullName(name));
  }
  // By the message's type alone, and no for an absent message.
  v1::MsgSetSurfacePaused pause;
  // The value plays no part in the answer: whoever is named as the authority, the type alone makes
  // the message exempt.
  pause.Authority = "anyone";
  EXPECT_TRUE(PauseExemptMsg(&pause));
  v1::MsgSetSurfacePausedResponse response;
  EXPECT_FALSE(PauseExemptMsg(&response));
  EXPECT_FALSE(PauseExemptMsg(nullptr));
}

// Checks the table of errors, their registration and how they behave when wrapped. The order of
// the codes does not matter for the lookups, which go by number.
TEST(TxBlacklistRulesTest, RegisteredErrors) {
  const std::vector<std::pair<uint32_t, std::string>> want = {
      {1201, "invalid request"},
      {1202, "unauthorized"},
      {1203, "cannot blacklist the pause/blacklist authority itself"},
      {1204, "tx blacklist is full"},
      {1205, "write surface is paused"},
  };
  ASSERT_EQ(ErrorTable().size(), want.size());
  // A local registry starts without entries, so the size below counts what this one call
  // registered.
  chain::ErrorRegistry registry;
  ASSERT_TRUE(RegisterErrors(registry).has_value());
  ASSERT_EQ(registry.All().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].second);
    EXPECT_EQ(TxBlacklistError(want[i].first).Text(), want[i].second);
    EXPECT_NE(registry.Find("txblacklist", want[i].first), nullptr);
  }
  // A keeper's refusal keeps 1205 reachable behind its own context.
  const core::Error refused = core::Error::Wrap("storage write surface is paused",
                                                SurfacePausedError());
  // The wrapping context comes first and the wrapped error's text follows after a colon.
  EXPECT_EQ(refused.Text(), "storage write surface is paused: write surface is paused");
  EXPECT_TRUE(refused.Is(kErrSurfacePaused));
  // The kind is built afresh from codespace and code, so the match goes by these values and not by
  // the identity of a shared constant.
  EXPECT_TRUE(refused.Is(core::ErrorKind{"txblacklist", 1205}));
}

}  // namespace
}  // namespace zelk::txblacklist
