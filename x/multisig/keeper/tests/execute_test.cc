// Execution of proposals: the wallet runs its messages through the router's signer path, with
// the signer check, the gates, the pause exemption and the inner messages' events.
#include <gtest/gtest.h>

#include "x/multisig/keeper/tests/test_chain.h"

namespace zelk::multisig::testing {
namespace {

// Takes approved proposals through MsgExecute and checks what changes on success and what stays
// put on refusal. The fixture installs three gates, starts the chain and creates the 2-of-3 wallet
// "w"; Approved then brings a proposal to its threshold, so a test can switch a gate on just
// before Execute. A proposal occupies the slot of the wallet's current nonce, so a test that needs
// a second one must first execute or cancel the one before it. The closing test calls
// ExecuteMessages on a bare Keeper instead.
class ExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chain_.module.keeper().SetValidatorGate(&validator_);
    chain_.module.keeper().SetUpgradeGate(&upgrade_);
    // The predicate picks the exempt messages by full name: MsgApprove passes during a pause,
    // while MsgAdd stays subject to it.
    chain_.module.keeper().SetPauseGate(&pause_, [](const proto::Message& m) {
      return m.FullName() == v1::MsgApprove::kFullName;
    });
    ASSERT_TRUE(chain_.Start().has_value());
    addr_ = chain_.CreateWallet("w", {1, 2, 3}, 2);
  }
  // A 2-of-3 proposal of `msgs`, approved by members 1 and 2.
  std::string Approved(std::vector<zelk::wkt::Any> msgs) {
    // Proposing already records member 1's approval, so a single Approve by member 2 reaches the
    // threshold of 2.
    const std::string id = chain_.Propose(1, "w", std::move(msgs));
    EXPECT_TRUE(chain_.Approve(2, id).Ok());
    return id;
  }

  // Declared before chain_, so they are destroyed after it: the keeper is given raw pointers to
  // them.
  ListGate validator_, upgrade_, pause_;
  TestChain chain_;
  std::string addr_;
};

TEST_F(ExecuteTest, AnyAccountExecutesAndInnerEventsStay) {
  const std::string id = Approved({Pack(AddMsg(addr_, "c", 2)), Pack(AddMsg(addr_, "c", 3))});
  chain::TxResult tx = chain_.Execute(0x55, id);  // not a member
  ASSERT_TRUE(tx.Ok()) << tx.log;
  EXPECT_EQ(chain_.Counter("c"), 5);
  EXPECT_EQ(chain_.Response<v1::MsgExecuteResponse>(tx).Status, "executed");
  v1::Proposal p = chain_.ProposalOf(id);
  EXPECT_EQ(p.Status, "executed");
  // Run moves time_ forward before the block runs, so time_ now holds the time of the executing
  // block.
  EXPECT_EQ(p.ExecutedAtUnix, chain_.time_);
  EXPECT_EQ(chain_.WalletOf("w").Nonce, 1u);
  // The inner messages' events, in order, before the module's own.
  std::vector<std::string> types;
  for (const auto& e : tx.events) types.push_back(e.type);
  EXPECT_EQ(types, (std::vector<std::string>{"toy.add", "toy.add", std::string(kEventExecute),
                                             "message"}));
  // The value is the running total: 2 after the first add, 2 + 3 = 5 after the second.
  EXPECT_EQ(Attr(tx.events[1], "value"), "5");
  EXPECT_EQ(Attr(tx.events[2], "proposal_id"), id);
  EXPECT_EQ(Attr(tx.events[2], "wallet_id"), "w");
  // The executor is a member this time, so the refusal comes from the proposal's status.
  EXPECT_EQ(chain_.Execute(1, id).code, kErrProposalNotPending);
}

TEST_F(ExecuteTest, RefusalsLeaveTheProposalPending) {
  const std::string one = chain_.Propose(1, "w", {Pack(AddMsg(addr_, "c", 1))});
  chain::TxResult tx = chain_.Execute(1, one);
  EXPECT_EQ(tx.code, kErrNotEnoughApprovals);
  EXPECT_EQ(tx.log, "not enough approvals");
  // Cancelling moves the nonce on and frees the slot; otherwise the first Approved below would be
  // refused as an existing proposal.
  ASSERT_TRUE(chain_.Cancel(1, one).Ok());

  struct Case {
    std::string name;
    std::vector<zelk::wkt::Any> msgs;
    std::string log;
    // Runs between approval and execution, so a gate starts refusing when the proposal is already
    // complete. Cases that omit it get a no-op.
    std::function<void()> setup = [] {};
  };
  const std::string m1 = Bech32(1);
  const std::vector<Case> cases = {
      {"signed by a member",
       {Pack(AddMsg(m1, "c", 1))},
       "execute: inner message zelk.chaintest.MsgAdd must be signed by the wallet address " + addr_ +
           ": not authorized by the wallet: invalid request"},
      {"handler fails after writes",
       {Pack(AddMsg(addr_, "c", 1)), Pack(AddMsg(addr_, "c", 1, true))},
       "execute: execute zelk.chaintest.MsgAdd: add: failed on request: invalid request"},
      {"validator gate",
       {Pack(AddMsg(addr_, "c", 1))},
       "execute: wallet " + addr_ + " cannot execute zelk.chaintest.MsgAdd: gate says no: invalid request",
       [this] { validator_.refused = {"zelk.chaintest.MsgAdd"}; }},
      {"upgrade gate",
       {Pack(AddMsg(addr_, "c", 1))},
       "execute: wallet " + addr_ + " cannot execute zelk.chaintest.MsgAdd: gate says no: invalid request",
       [this] { upgrade_.refused = {"zelk.chaintest.MsgAdd"}; }},
      {"paused",
       {Pack(AddMsg(addr_, "c", 1))},
       "execute: wallet " + addr_ +
           " cannot execute zelk.chaintest.MsgAdd while the chain is paused: chain is paused: "
           "invalid request",
       [this] { pause_.paused = true; }},
      {"unpackable",
       {zelk::wkt::Any{}},
       "execute: unpack inner message: no concrete type registered for type URL  against interface "
       "cosmos.base.v1beta1.Msg: invalid request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The gates outlive a case, so the previous case's refusal or pause has to be undone before
    // the next proposal is made.
    validator_.refused.clear();
    upgrade_.refused.clear();
    pause_.paused = false;
    const std::string id = Approved(c.msgs);
    c.setup();
    tx = chain_.Execute(3, id);
    EXPECT_EQ(tx.code, kErrInvalidRequest);
    EXPECT_EQ(tx.log, c.log);
    // In the "handler fails" case the first add succeeds and the second fails after writing, so 0
    // shows that both were rolled back. A failed read would give -1.
    EXPECT_EQ(chain_.Counter("c"), 0);
    EXPECT_EQ(chain_.ProposalOf(id).Status, "pending");
    // The proposer's cancel frees the nonce's slot for the next case, and it goes through while
    // this case's gate is still refusing.
    ASSERT_TRUE(chain_.Cancel(1, id).Ok());
  }
}

TEST_F(ExecuteTest, PauseExemptMessagesStillRun) {
  // The wallet approves another wallet's proposal while the chain is paused: exempt.
  const std::string other = chain_.CreateWallet("other", {1, 0x77}, 2);
  (void)other;
  v1::MsgPropose propose;
  propose.Proposer = Bech32(1);
  propose.WalletId = "other";
  propose.Messages = {Pack(AddMsg(other, "o", 1))};
  ASSERT_TRUE(chain_.Run(propose).Ok());
  // Make the first wallet a member of nothing: it cannot approve; use the exemption on a
  // message whose signer is the wallet itself.
  v1::MsgApprove approve;
  approve.Member = addr_;
  // No proposal of "other" has been settled, so the one made above sits at nonce 0.
  approve.ProposalId = ProposalID("other", 0);
  const std::string id = Approved({Pack(approve)});
  // Set after the proposal is approved, so the pause is in force for the execution alone.
  pause_.paused = true;
  chain::TxResult tx = chain_.Execute(1, id);
  // Exempt from the pause, the approval runs and is refused by its own rule.
  EXPECT_EQ(tx.log, "execute: execute zelk.multisig.v1.MsgApprove: not a wallet member: invalid request");
  pause_.paused = false;
}

TEST_F(ExecuteTest, ANonceMovedOnRefusesExecution) {
  const std::string id = Approved({Pack(AddMsg(addr_, "c", 1))});
  chain::Context ctx = chain_.Ctx();
  v1::Wallet w = chain_.WalletOf("w");
  // The proposal was made at nonce 0, so 7 no longer matches it, although its approvals are
  // complete.
  w.Nonce = 7;
  ASSERT_TRUE(chain_.module.keeper().SetWallet(ctx, w).has_value());
  chain::TxResult tx = chain_.Execute(1, id);
  EXPECT_EQ(tx.code, kErrNonceMovedOn);
  EXPECT_EQ(tx.log, "wallet nonce moved on");
}

TEST(ExecuteWithoutRouterTest, NoRouterIsRefused) {
  // Built outside a module, so no router has been given to it; the chain below just supplies a
  // context.
  Keeper k;
  TestChain chain;
  ASSERT_TRUE(chain.Start().has_value());
  chain::Context ctx = chain.Ctx();
  v1::Wallet w;
  w.Address = Bech32(1);
  // The message list is empty, so the refusal does not depend on there being a message to route.
  auto s = k.ExecuteMessages(ctx, w, {});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "multisig router is not configured");
}

}  // namespace
}  // namespace zelk::multisig::testing
