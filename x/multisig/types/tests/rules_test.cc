// The stateless rules: the threshold rule, the parameters, the proposal count and the whole
// genesis state, each failure with its text.
#include <gtest/gtest.h>

#include "platform/encoding/account_address.h"
#include "x/multisig/types/names.h"
#include "x/multisig/types/rules.h"

namespace zelk::multisig {
namespace {

// Fills the whole address with one byte, so equal arguments give equal texts, different ones give
// different accounts, and each text passes the address check.
std::string Member(uint8_t b) {
  encoding::AccountAddress a;
  a.fill(b);
  return encoding::AccountAddressToBech32(a);
}

// Members are numbered upwards from `first`: W("w", 3, 2) holds Member(1) to Member(3) with
// threshold 2. Fields that the rules do not read, such as the address, stay at their defaults.
v1::Wallet W(const std::string& id, int members, uint32_t threshold, uint8_t first = 1) {
  v1::Wallet w;
  w.WalletId = id;
  for (int i = 0; i < members; ++i) w.Members.push_back(Member(static_cast<uint8_t>(first + i)));
  w.Threshold = threshold;
  return w;
}

// Tries the limits from both sides: threshold 2 of 2 passes while 1 of 1 and 3 of 2 fail, and 50
// messages pass while 0 and 51 fail.
TEST(MultisigRulesTest, ThresholdParamsAndProposalCount) {
  EXPECT_EQ(ValidateThreshold(1, 1).error().Text(),
            "threshold must be between 2 and the signer count (1)");
  EXPECT_EQ(ValidateThreshold(3, 2).error().Text(),
            "threshold must be between 2 and the signer count (2)");
  EXPECT_TRUE(ValidateThreshold(2, 2).has_value());
  // A plain Params has max_members 0, unlike the result of DefaultParams, so it serves as the
  // refused case.
  v1::Params p;
  EXPECT_EQ(Validate(p).error().Text(), "max_members must be positive");
  p.MaxMembers = 1;
  EXPECT_TRUE(Validate(p).has_value());
  v1::MsgPropose m;
  EXPECT_EQ(ValidateBasic(m).error().Text(), "multisig proposal must carry at least one message");
  // The added messages are blank envelopes, which is enough because the rule looks at the count
  // and not at the contents.
  m.Messages.resize(50);
  EXPECT_TRUE(ValidateBasic(m).has_value());
  m.Messages.resize(51);
  EXPECT_EQ(ValidateBasic(m).error().Text(),
            "multisig proposal carries 51 messages, above the cap of 50");
}

// Each case edits a fresh copy of one valid state, so the error it expects comes from its own
// edit.
TEST(MultisigRulesTest, GenesisStateRules) {
  struct Case {
    std::string name;
    std::function<void(v1::GenesisState&)> edit;
    std::string error;  // "" passes
  };
  // Ties the proposal to wallet "w", the one wallet of the base state. The lambdas that call this
  // helper capture by value, so each holds its own copy.
  auto pending = [](const std::string& id, std::string proposer, std::vector<std::string> ap) {
    v1::Proposal p;
    p.ProposalId = id;
    p.WalletId = "w";
    p.Status = "pending";
    p.Proposer = std::move(proposer);
    p.Approvals = std::move(ap);
    return p;
  };
  // The base wallet sits at index 0 with members 1 to 3, so a pushed wallet is reported as "wallet
  // 1", and Member(9) is an outsider. Where an edit breaks several rules, the earliest check
  // decides the text.
  const std::vector<Case> cases = {
      {"valid", [](auto&) {}, ""},
      {"params", [](auto& g) { g.Params.MaxMembers = 0; }, "max_members must be positive"},
      {"empty id", [](auto& g) { g.Wallets.push_back(W("", 2, 2)); }, "wallet 1: empty wallet_id"},
      {"duplicate id", [](auto& g) { g.Wallets.push_back(W("w", 2, 2)); },
       "wallet 1: duplicate wallet_id w"},
      {"one member", [](auto& g) { g.Wallets[0] = W("w", 1, 1); },
       "wallet w: requires between 2 and 16 members, got 1"},
      {"17 members", [](auto& g) { g.Wallets[0] = W("w", 17, 2); },
       "wallet w: requires between 2 and 16 members, got 17"},
      {"over max_members", [](auto& g) { g.Params.MaxMembers = 3; g.Wallets[0] = W("w", 4, 2); },
       "wallet w: 4 members exceeds max_members 3"},
      {"bad member", [](auto& g) { g.Wallets[0].Members[1] = "x"; },
       "wallet w: invalid member address \"x\": decoding bech32 failed: invalid bech32 string "
       "length 1"},
      {"duplicate member", [](auto& g) { g.Wallets[0].Members[1] = Member(1); },
       "wallet w: duplicate member " + Member(1)},
      {"threshold 1", [](auto& g) { g.Wallets[0].Threshold = 1; },
       "wallet w: threshold must be between 2 and the signer count (3)"},
      {"unknown status", [](auto& g) { g.Proposals[0].Status = "Pending"; },
       "proposal p: unknown status \"Pending\""},
      {"no wallet", [](auto& g) { g.Proposals[0].WalletId = "v"; },
       "proposal p: references wallet \"v\" not present in genesis"},
      {"outsider proposer", [](auto& g) { g.Proposals[0].Proposer = Member(9); },
       "proposal p: proposer " + Member(9) + " is not a member of wallet w"},
      {"nobody to cancel", [=](auto& g) { g.Proposals[0] = pending("p", "", {""}); },
       "proposal p: pending proposal has neither a proposer nor an approval; nobody could "
       "cancel it and its nonce slot would stay occupied"},
      {"outsider approval", [=](auto& g) { g.Proposals[0] = pending("p", "", {Member(1), Member(9)}); },
       "proposal p: approval " + Member(9) +
           " is not a member of wallet w; the pending proposal could neither be executed nor "
           "cancelled"},
      {"executed outsider approval",
       [=](auto& g) {
         // The same approvals are refused in the case above while the proposal is pending;
         // changing the status alone makes them pass.
         g.Proposals[0] = pending("p", "", {Member(1), Member(9)});
         g.Proposals[0].Status = "executed";
       },
       ""},
      {"duplicate proposal", [=](auto& g) { g.Proposals.push_back(pending("p", Member(1), {})); },
       "proposal 1: duplicate proposal_id p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v1::GenesisState g = DefaultGenesisState();
    g.Wallets.push_back(W("w", 3, 2));
    g.Proposals.push_back(pending("p", Member(1), {Member(1)}));
    c.edit(g);
    auto s = Validate(g);
    if (c.error.empty()) {
      EXPECT_TRUE(s.has_value()) << s.error().Text();
    } else {
      // ASSERT leaves the test here on an unexpected pass, because error() may not be read from a
      // result that holds a value.
      ASSERT_FALSE(s.has_value());
      // Compares only the start of the text, so a case need not spell out whatever may follow it.
      EXPECT_EQ(s.error().Text().substr(0, c.error.size()), c.error);
    }
  }
}

// Checks the caps at their edges, and that the registry cap is tested before the wallets
// themselves.
TEST(MultisigRulesTest, RegistryAndPerMemberCaps) {
  v1::GenesisState g = DefaultGenesisState();
  // All 33 wallets share Member(4) and Member(5), which puts both accounts one wallet over the cap
  // of 32.
  for (int i = 0; i < 33; ++i) g.Wallets.push_back(W("w" + std::to_string(i), 2, 2, 4));
  // Members 4 and 5 are both over the cap; the first description in text order is reported.
  ASSERT_LT(Member(5), Member(4));
  EXPECT_EQ(Validate(g).error().Text(),
            "genesis puts an account in more wallets than the per-member cap of 32: member " +
                Member(5) + " (33 wallets)");
  // Removing one wallet leaves both members at exactly 32, which is allowed.
  g.Wallets.pop_back();
  EXPECT_TRUE(Validate(g).has_value());
  // Blank wallets would fail on their empty id, so getting the cap's text shows that the size is
  // checked before any wallet is looked at.
  g.Wallets.assign(100001, v1::Wallet());
  EXPECT_EQ(Validate(g).error().Text(), "genesis holds 100001 wallets, above the registry cap of 100000");
}

TEST(MultisigRulesTest, LegacyIdsAndStatuses) {
  // The refusals below differ from a valid id in one way each: 41 digits, a capital X, and a last
  // character outside the hexadecimal digits at the right length.
  const std::string hex = std::string(40, 'a');
  EXPECT_TRUE(isLegacyAddressID("0x" + hex));
  EXPECT_TRUE(isLegacyAddressID("0x" + std::string(40, 'F')));
  EXPECT_FALSE(isLegacyAddressID("0x" + hex + "a"));
  EXPECT_FALSE(isLegacyAddressID("0X" + hex));
  EXPECT_FALSE(isLegacyAddressID("0x" + std::string(39, 'a') + "g"));
  EXPECT_TRUE(IsKnownStatus("cancelled"));
  EXPECT_FALSE(IsKnownStatus("Pending"));
}

}  // namespace
}  // namespace zelk::multisig
