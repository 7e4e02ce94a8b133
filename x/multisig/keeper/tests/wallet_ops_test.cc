// Wallet creation, proposals, approvals and cancellation through the block driver.
#include <gtest/gtest.h>

#include "x/multisig/keeper/tests/test_chain.h"

namespace zelk::multisig::testing {
namespace {

// Follows a wallet from creation through proposing, approving and cancelling, each step a
// transaction in its own block. The refusal tests also fix the order of the checks, by sending
// messages that break several rules at once and expecting one particular error. The later tests
// turn on the nonce: a proposal's id comes from the wallet id and the current nonce, so a wallet
// has one open slot, and cancelling moves the nonce on to free it.
class WalletOpsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(chain_.Start().has_value()); }
  TestChain chain_;
};

TEST_F(WalletOpsTest, CreateStoresSortedMembersDerivedAddressAndEvent) {
  v1::MsgCreateWallet m;
  m.Creator = Bech32(3);
  m.WalletId = "team";
  // Given in an order that differs from the sorted one, so the stored list shows that the module
  // sorts it.
  m.Members = {Bech32(3), Bech32(2), Bech32(1)};
  m.Threshold = 2;
  chain::TxResult tx = chain_.Run(m);
  ASSERT_TRUE(tx.Ok()) << tx.log;
  v1::Wallet w = chain_.WalletOf("team");
  // Ascending byte order of the texts.
  ASSERT_LT(Bech32(2), Bech32(3));
  ASSERT_LT(Bech32(3), Bech32(1));
  EXPECT_EQ(w.Members, (std::vector<std::string>{Bech32(2), Bech32(3), Bech32(1)}));
  // Independent: python3 -c "import hashlib;print(hashlib.sha256(b'ostrel-multisig|team')
  // .hexdigest()[:40])" gives the address bytes.
  EXPECT_EQ(core::HexEncode(DeriveAddress("team")), "41c9fd4dc6ac2a95708d7d2914cb77a9d46f813e");
  EXPECT_EQ(w.Address, encoding::AccountAddressToBech32(DeriveAddress("team")));
  EXPECT_EQ(w.Nonce, 0u);
  // Start leaves the clock at kT0 and Run advances it by 5 for the first transaction.
  EXPECT_EQ(w.CreatedAtUnix, kT0 + 5);
  chain::Event e = TestChain::EventOf(tx.events, kEventCreateWallet);
  EXPECT_EQ(Attr(e, "wallet_id"), "team");
  EXPECT_EQ(Attr(e, "address"), w.Address);
  EXPECT_EQ(Attr(e, "threshold"), "2");
}

TEST_F(WalletOpsTest, CreateRefusals) {
  chain_.CreateWallet("taken", {1, 2}, 1);
  struct Case {
    std::string name;
    std::string creator, id;
    std::vector<std::string> members;
    uint32_t threshold;
    std::string log;
  };
  std::vector<std::string> many;
  // One more than the default maximum of 20.
  for (int i = 1; i <= 21; ++i) many.push_back(Bech32(static_cast<uint8_t>(i)));
  const std::string hex40 = std::string(40, 'a');
  // The "taken id" case also has a malformed member and a threshold of 9, so its log shows that
  // the id is checked before either. The "legacy id" case mixes upper and lower case digits, and
  // both count as hexadecimal.
  const std::vector<Case> cases = {
      {"no members", Bech32(1), "w", {}, 1, "wallet_id and members are required: invalid request"},
      {"legacy id", Bech32(1), "0x" + std::string(20, 'A') + std::string(20, 'f'), {Bech32(1)}, 1,
       "wallet_id \"0x" + std::string(20, 'A') + std::string(20, 'f') +
           "\" is a 0x address, which is the legacy namespace; pick a label: invalid request"},
      {"taken id", Bech32(1), "taken", {"x"}, 9, "wallet_id already exists: invalid request"},
      {"21 members", Bech32(1), "w", many, 1, "too many members: invalid request"},
      {"bad member", Bech32(1), "w", {Bech32(1), "zz"}, 1, "invalid member zz: invalid request"},
      {"duplicate", Bech32(1), "w", {Bech32(1), Bech32(1)}, 1,
       "duplicate member " + Bech32(1) + ": invalid request"},
      {"threshold 0", Bech32(1), "w", {Bech32(1)}, 0,
       "threshold must be within [1, len(members)]: invalid request"},
      {"threshold 2 of 1", Bech32(1), "w", {Bech32(1)}, 2,
       "threshold must be within [1, len(members)]: invalid request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    v1::MsgCreateWallet m;
    m.Creator = c.creator;
    m.WalletId = c.id;
    m.Members = c.members;
    m.Threshold = c.threshold;
    chain::TxResult tx = chain_.Run(m);
    EXPECT_EQ(tx.log, c.log);
    // These refusals share one code, so the log is what tells them apart.
    EXPECT_EQ(tx.code, kErrInvalidRequest);
  }
  // Ids just outside the legacy form are labels.
  for (const std::string& id : {"0x" + hex40 + "a", "0x" + std::string(39, 'a') + "g",
                               "0X" + hex40}) {
    // The three ids have 41 digits, a final "g" that is no hex digit, and an upper case X; each
    // breaks one part of the legacy form.
    SCOPED_TRACE(id);
    v1::MsgCreateWallet m;
    m.Creator = Bech32(1);
    m.WalletId = id;
    m.Members = {Bech32(1)};
    m.Threshold = 1;
    EXPECT_TRUE(chain_.Run(m).Ok());
  }
}

TEST_F(WalletOpsTest, PerMemberCapRefusesThe33rdWallet) {
  // Creates w0 to w31, which brings member 7 exactly to the cap, so w32 is the first to be
  // refused.
  for (int i = 0; i < 32; ++i) chain_.CreateWallet("w" + std::to_string(i), {7}, 1);
  v1::MsgCreateWallet m;
  m.Creator = Bech32(7);
  m.WalletId = "w32";
  m.Members = {Bech32(7)};
  m.Threshold = 1;
  chain::TxResult tx = chain_.Run(m);
  EXPECT_EQ(tx.code, kErrTooManyWallets);
  EXPECT_EQ(tx.log, "member " + Bech32(7) + " already belongs to 32 wallets: too many multisig wallets");
}

TEST_F(WalletOpsTest, ProposeApproveAndTheOneSlotPerNonce) {
  const std::string addr = chain_.CreateWallet("w", {1, 2, 3}, 2);
  const std::string id = chain_.Propose(1, "w", {Pack(AddMsg(addr, "c", 1))});
  // Independent: python3 -c "import hashlib;print('prop_'+hashlib.sha256(b'w|0').hexdigest()[:12])"
  EXPECT_EQ(id, "prop_a087960c3653");
  v1::Proposal p = chain_.ProposalOf(id);
  EXPECT_EQ(p.Status, "pending");
  EXPECT_EQ(p.Approvals, std::vector<std::string>{Bech32(1)});
  EXPECT_EQ(p.Proposer, Bech32(1));

  v1::MsgPropose again;
  again.Proposer = Bech32(2);
  again.WalletId = "w";
  again.Messages = {Pack(AddMsg(addr, "c", 1))};
  // The proposer differs, yet the id is still built from "w" and nonce 0, so it collides with the
  // open proposal.
  EXPECT_EQ(chain_.Run(again).log, "proposal already exists: invalid request");
  again.Proposer = Bech32(9);
  // The slot is still taken here, so this code shows that membership is checked before the slot.
  EXPECT_EQ(chain_.Run(again).code, kErrNotMember);
  again.WalletId = "none";
  // The proposer is still account 9; the wallet is looked up before membership can be judged.
  EXPECT_EQ(chain_.Run(again).code, kErrWalletNotFound);

  auto first = chain_.Approve(2, id);
  ASSERT_TRUE(first.Ok()) << first.log;
  auto r = chain_.Response<v1::MsgApproveResponse>(first);
  EXPECT_EQ(r.Approvals, 2u);
  EXPECT_EQ(r.Threshold, 2u);
  // A repeated approval succeeds and leaves the count at 2, so one member cannot reach a threshold
  // alone by voting twice.
  EXPECT_EQ(chain_.Response<v1::MsgApproveResponse>(chain_.Approve(2, id)).Approvals, 2u);
  EXPECT_EQ(chain_.Approve(9, id).code, kErrNotMember);
  EXPECT_EQ(chain_.Approve(2, "prop_x").log, "proposal not found: invalid request");
}

TEST_F(WalletOpsTest, CancelByProposerVotesAndStaleSlot) {
  const std::string addr = chain_.CreateWallet("w", {1, 2, 3}, 2);
  // The proposer cancels at once, without a vote event.
  std::string id = chain_.Propose(1, "w", {Pack(AddMsg(addr, "c", 1))});
  auto tx = chain_.Cancel(1, id);
  EXPECT_EQ(chain_.Response<v1::MsgCancelResponse>(tx).Status, "cancelled");
  EXPECT_EQ(TestChain::EventOf(tx.events, kEventCancelVote).type, "");
  // Cancelling uses up nonce 0, so the next proposal gets a new id instead of colliding with the
  // cancelled one.
  EXPECT_EQ(chain_.WalletOf("w").Nonce, 1u);
  EXPECT_EQ(chain_.Cancel(1, id).code, kErrProposalNotPending);

  // Other members vote up to the threshold.
  id = chain_.Propose(1, "w", {Pack(AddMsg(addr, "c", 1))});
  EXPECT_EQ(id, ProposalID("w", 1));
  tx = chain_.Cancel(2, id);
  // One vote of the two needed. Member 1's approval from proposing does not count towards
  // cancelling.
  EXPECT_EQ(chain_.Response<v1::MsgCancelResponse>(tx).Status, "pending");
  chain::Event vote = TestChain::EventOf(tx.events, kEventCancelVote);
  EXPECT_EQ(Attr(vote, "member"), Bech32(2));
  EXPECT_EQ(Attr(vote, "approvals"), "1");
  EXPECT_EQ(Attr(vote, "threshold"), "2");
  tx = chain_.Cancel(2, id);  // a repeated vote changes and emits nothing
  EXPECT_EQ(chain_.Response<v1::MsgCancelResponse>(tx).Status, "pending");
  EXPECT_EQ(TestChain::EventOf(tx.events, kEventCancelVote).type, "");
  tx = chain_.Cancel(3, id);
  EXPECT_EQ(chain_.Response<v1::MsgCancelResponse>(tx).Status, "cancelled");
  // The vote that completes the threshold still emits its own event before the proposal ends as
  // cancelled.
  EXPECT_EQ(Attr(TestChain::EventOf(tx.events, kEventCancelVote), "approvals"), "2");
  EXPECT_EQ(chain_.WalletOf("w").Nonce, 2u);

  // A junk proposal holding a 3-of-3 wallet's slot: the other two members' votes fall short
  // of the threshold until it is a week old; then any member frees the slot.
  const std::string strict = chain_.CreateWallet("strict", {1, 2, 3}, 3);
  id = chain_.Propose(1, "strict", {Pack(AddMsg(strict, "junk", 1))});
  // The age is measured from the block time stored in the proposal, so the advances below are
  // counted from here.
  const int64_t created = chain_.ProposalOf(id).CreatedAtUnix;
  // With S for kStaleProposalSeconds, the three cancels come at ages S - 6, S - 1 and S. At S - 1
  // both other members have voted, which is 2 of 3, and the proposal is still pending.
  tx = chain_.Cancel(2, id, kStaleProposalSeconds - 6);
  EXPECT_EQ(chain_.Response<v1::MsgCancelResponse>(tx).Status, "pending");
  tx = chain_.Cancel(3, id, 5);
  ASSERT_EQ(chain_.time_ - created, kStaleProposalSeconds - 1);
  EXPECT_EQ(chain_.Response<v1::MsgCancelResponse>(tx).Status, "pending");
  // Member 3 has voted already, so this adds no vote; it succeeds because age S itself counts as
  // stale.
  tx = chain_.Cancel(3, id, 1);
  EXPECT_EQ(chain_.Response<v1::MsgCancelResponse>(tx).Status, "cancelled");
  EXPECT_EQ(chain_.WalletOf("strict").Nonce, 1u);
  // A new proposal takes the freed slot.
  EXPECT_EQ(chain_.Propose(2, "strict", {Pack(AddMsg(strict, "real", 1))}),
            ProposalID("strict", 1));
  // Wallet "w" stands at nonce 2, so nothing exists at 3. Account 9 is no member either, so the
  // proposal is looked up before membership is checked.
  EXPECT_EQ(chain_.Cancel(9, ProposalID("w", 3)).log, "proposal not found: invalid request");
}

}  // namespace
}  // namespace zelk::multisig::testing
