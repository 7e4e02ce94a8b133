// Genesis import, export and validation, and the four queries through the query router.
#include <gtest/gtest.h>

#include "platform/proto/json.h"
#include "x/multisig/keeper/tests/test_chain.h"
#include "x/multisig/types/rules.h"

namespace zelk::multisig::testing {
namespace {

// Checks the multisig module's genesis JSON on its way in and out, and then its query service. The
// genesis tests build a state from the defaults and wallets made here, whose addresses are derived
// from their ids, and either validate it directly or start a chain on it and export it again. The
// query tests work on a wallet and a pending proposal made by transactions, and send marshalled
// requests through the block driver, so that routing and encoding are exercised along with the
// keeper.
v1::Wallet GenesisWallet(const std::string& id, std::vector<std::string> members,
                         uint32_t threshold) {
  v1::Wallet w;
  w.WalletId = id;
  w.Address = DeriveAddressText(id);
  // Read before the next line moves the list away. An empty list makes at(0) throw, so callers
  // pass at least one member.
  w.Creator = members.at(0);
  w.Members = std::move(members);
  w.Threshold = threshold;
  return w;
}

TEST(GenesisTest, DefaultGenesisJsonAndValidation) {
  MultisigModule module;
  proto::Json j = *module.DefaultGenesis();
  EXPECT_EQ(j["params"]["max_members"], 20);
  EXPECT_EQ(j["params"]["authority"], "");
  EXPECT_TRUE(j["wallets"].empty());
  EXPECT_TRUE(module.ValidateGenesis(j).has_value());
  // One field of the valid default is changed, so the error can come from nothing else.
  j["params"]["max_members"] = 0;
  EXPECT_EQ(module.ValidateGenesis(j).error().Text(), "max_members must be positive");
  // rfind with position 0 returns 0 exactly when the text starts with the prefix; the parser's own
  // wording after it is left open.
  EXPECT_EQ(module.ValidateGenesis(proto::Json::array()).error().Text().rfind(
                "failed to unmarshal multisig genesis state: ", 0),
            0u);
}

TEST(GenesisTest, ValidationChecksTheWholeState) {
  // A wallet of one member with threshold 1: every rule of the state applies at genesis.
  v1::GenesisState state = DefaultGenesisState();
  state.Wallets.push_back(GenesisWallet("solo", {Bech32(1)}, 1));
  MultisigModule module;
  auto s = module.ValidateGenesis(chain::GenesisToJson(state));
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "wallet solo: requires between 2 and 16 members, got 1");
}

TEST(GenesisTest, ImportExportOrdersByIdAndFillsTheAuthority) {
  v1::GenesisState state = DefaultGenesisState();
  // Listed as "b" then "a", so the order of the export below cannot be the order of the input.
  state.Wallets.push_back(GenesisWallet("b", {Bech32(1), Bech32(2)}, 2));
  state.Wallets.push_back(GenesisWallet("a", {Bech32(1), Bech32(3)}, 2));
  v1::Proposal p;
  p.ProposalId = "prop_z";
  p.WalletId = "a";
  p.Status = "pending";
  // Proposer stays unset, which leaves the first approval as the sole record of who proposed.
  p.Approvals = {Bech32(3)};
  state.Proposals.push_back(p);
  proto::Json genesis;
  {
    // Default genesis is asked of an application with its modules added, which Start does, so a
    // throwaway chain supplies the other modules' sections.
    TestChain probe;
    ASSERT_TRUE(probe.Start().has_value());
    genesis = probe.app.DefaultGenesis();
  }
  genesis["multisig"] = chain::GenesisToJson(state);
  TestChain chain;
  ASSERT_TRUE(chain.Start(genesis).has_value());
  chain::Context ctx = chain.Ctx();
  const Keeper& k = chain.module.keeper();
  EXPECT_EQ(*k.CountWallets(ctx), 2);
  // Genesis carries no index, so finding the wallets by address shows that the import built one.
  EXPECT_TRUE(*k.HasWalletAddress(ctx, DeriveAddressText("a")));
  EXPECT_TRUE(*k.HasWalletAddress(ctx, DeriveAddressText("b")));
  v1::GenesisState out = *k.ExportGenesis(ctx);
  EXPECT_EQ(out.Params.Authority, kAuthority);
  ASSERT_EQ(out.Wallets.size(), 2u);
  EXPECT_EQ(out.Wallets[0].WalletId, "a");
  EXPECT_EQ(out.Wallets[1].WalletId, "b");
  // Equal in full, so the import does not write the derived proposer back into the record.
  EXPECT_EQ(out.Proposals, state.Proposals);
  // The genesis proposal's proposer is its first approval: it cancels at once.
  auto tx = chain.Cancel(3, "prop_z");
  // Wallet "a" has threshold 2, so one cancel by a mere voter would have left the proposal
  // pending.
  EXPECT_EQ(chain.Response<v1::MsgCancelResponse>(tx).Status, "cancelled");
}

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(chain_.Start().has_value());
    addr_ = chain_.CreateWallet("w", {1, 2}, 2);
    proposal_ = chain_.Propose(1, "w", {Pack(AddMsg(addr_, "c", 1))});
  }
  // Resp appears in no argument, so callers name both types. The method is appended to the service
  // path, giving for example /zelk.multisig.v1.Query/Params.
  template <typename Req, typename Resp>
  core::Result<Resp> Ask(std::string_view method, const Req& req) {
    chain::QueryAnswer a =
        chain_.driver->Query(std::string("/zelk.multisig.v1.Query/") + std::string(method),
                             *req.Marshal());
    // A refused query becomes a failed Result, so a test can read its text through error().
    if (a.error) return core::Fail(*a.error);
    Resp r;
    EXPECT_TRUE(r.Unmarshal(a.value).has_value());
    return r;
  }
  TestChain chain_;
  std::string addr_, proposal_;
};

TEST_F(QueryTest, FourQueries) {
  using WalletQ = v1::QueryWalletRequest;
  using WalletA = v1::QueryWalletResponse;
  using ProposalQ = v1::QueryProposalRequest;
  using ProposalA = v1::QueryProposalResponse;
  using MemberQ = v1::QueryWalletsByMemberRequest;
  using MemberA = v1::QueryWalletsByMemberResponse;
  auto params = Ask<v1::QueryParamsRequest, v1::QueryParamsResponse>("Params", {});
  EXPECT_EQ(params->Params.MaxMembers, 20u);
  WalletQ by;
  by.WalletId = "w";
  auto found = Ask<WalletQ, WalletA>("Wallet", by);
  EXPECT_EQ(found->Wallet.Address, addr_);
  by.WalletId = addr_;
  // The same field also accepts the wallet's address.
  found = Ask<WalletQ, WalletA>("Wallet", by);
  EXPECT_EQ(found->Wallet.WalletId, "w");
  by.WalletId = proposal_;
  found = Ask<WalletQ, WalletA>("Wallet", by);
  // A proposal id is neither a wallet id nor a wallet address, so both lookups miss.
  EXPECT_EQ(found.error().Text(), "wallet not found");
  ProposalQ pr;
  pr.ProposalId = proposal_;
  auto proposal = Ask<ProposalQ, ProposalA>("Proposal", pr);
  EXPECT_EQ(proposal->Proposal.Status, "pending");
  pr.ProposalId = "prop_000000000000";
  proposal = Ask<ProposalQ, ProposalA>("Proposal", pr);
  EXPECT_EQ(proposal.error().Text(), "proposal not found: invalid request");
  MemberQ mr;
  mr.Member = Bech32(2);
  auto wallets = Ask<MemberQ, MemberA>("WalletsByMember", mr);
  // Member 2 did not create the wallet, so it is found through membership.
  EXPECT_EQ(wallets->Wallets.size(), 1u);
  mr.Member = Bech32(9);
  wallets = Ask<MemberQ, MemberA>("WalletsByMember", mr);
  // An account without wallets gets an empty list, where the two lookups above give an error.
  EXPECT_TRUE(wallets->Wallets.empty());
}

}  // namespace
}  // namespace zelk::multisig::testing
