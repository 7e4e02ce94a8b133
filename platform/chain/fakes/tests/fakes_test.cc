// The fake services: their behaviour, their state following the context's branches, and each
// one's fail-on-demand switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/chain/any.h"
#include "platform/chain/coin_proto.h"
#include "platform/chain/context_branch.h"
#include "platform/chain/fakes/fake_evm_keeper.h"
#include "platform/chain/fakes/fake_staking_keeper.h"
#include "platform/chain/framework_errors.h"
#include "platform/chain/module_address.h"
#include "platform/chain/tests/toy/test_chain.h"
#include "platform/core/bigint.h"
#include "proto/cosmos/auth/v1beta1/auth.zpb.h"
#include "proto/cosmos/auth/v1beta1/query.zpb.h"
#include "proto/cosmos/authz/v1beta1/authz.zpb.h"
#include "proto/cosmos/authz/v1beta1/tx.zpb.h"
#include "proto/cosmos/bank/v1beta1/tx.zpb.h"
#include "proto/cosmos/bank/v1beta1/query.zpb.h"

namespace zelk::chain::fakes {
namespace {

// Every byte of the address is b, so the same number gives the same address in each call, and
// different numbers give different addresses.
AccAddress Addr(uint8_t b) {
  AccAddress a{};
  a.fill(b);
  return a;
}

// Dereferences the result unchecked, so n must be an amount that Coins::Of accepts for "stake".
Coins Stake(int64_t n) { return *Coins::Of("stake", n); }

// Discards the value of a Result and keeps only success or the error. This lets calls with
// different return types share the one core::Status signature used by the table in
// EveryFakeFailsOnDemand.
template <typename T>
core::Status Drop(const core::Result<T>& r) {
  if (r) return {};
  return core::Fail(r.error());
}

// Members are destroyed in reverse order of declaration, so chain_, whose app was handed staking_
// and evm_, goes away before those two keepers. Keep chain_ last when adding another fake.
class FakesTest : public ::testing::Test {
 protected:
  // Both keepers are added to the app before Start, and InitChain comes after it with the app's
  // default genesis. A failed ASSERT here makes gtest skip the test body, so the tests can rely on
  // a running chain.
  void SetUp() override {
    ASSERT_TRUE(chain_.app.Add(staking_).has_value());
    ASSERT_TRUE(chain_.app.Add(evm_).has_value());
    ASSERT_TRUE(chain_.Start().has_value());
    ASSERT_TRUE(chain_.driver->InitChain(chain_.app.DefaultGenesis(), 1000).has_value());
  }
  // Block time 1000 matches the time given to InitChain. The expirations in the tests are chosen
  // around it: 999 is already past, while 1500, 2000 and 5000 still lie ahead.
  Context Ctx() { return chain_.driver->CommittedContext(1000); }

  FakeStakingKeeper staking_;
  FakeEvmKeeper evm_;
  toy::TestChain chain_;
};

TEST_F(FakesTest, BankMovesCoinsWithTheFrameworkTexts) {
  Context ctx = Ctx();
  FakeBankKeeper& bank = chain_.bank;
  ASSERT_TRUE(bank.MintCoins(ctx, "mint", Stake(50)).has_value());
  // Leaves 20 of the 50 minted coins on the mint module. A send only moves coins, so the supply
  // checked below stays at 50.
  ASSERT_TRUE(bank.SendCoinsFromModuleToAccount(ctx, "mint", Addr(1), Stake(30)).has_value());
  EXPECT_EQ(bank.GetBalance(ctx, Addr(1), "stake")->amount, Int(30));
  EXPECT_EQ(*bank.Supply(ctx, "stake"), Int(50));

  // One more than the 30 that Addr(1) holds, the smallest amount that must be refused.
  auto short_send = bank.SendCoins(ctx, Addr(1), Addr(2), Stake(31));
  ASSERT_FALSE(short_send.has_value());
  EXPECT_TRUE(short_send.error().Is(kErrInsufficientFunds.Kind()));
  EXPECT_EQ(short_send.error().Text(),
            "spendable balance 30stake is smaller than 31stake: insufficient funds");
  // Int() is zero: the refused send credited nothing to the receiver.
  EXPECT_EQ(bank.GetBalance(ctx, Addr(2), "stake")->amount, Int());

  // The bank calls run while this array is being initialised, in the order written. The loop
  // afterwards only compares the stored statuses, so moving a call changes the state that later
  // calls see.
  struct Refusal {
    const char* name;
    core::Status status;
    std::string text;
  } refusals[] = {
      {"burn without permission", bank.BurnCoins(ctx, "mint", Stake(1)),
       "module account mint does not have permissions to burn tokens: unauthorized"},
      {"receive without permission", bank.SendCoinsFromAccountToModule(ctx, Addr(1), "mint", Stake(1)),
       "module account mint does not have permissions to receive tokens: unauthorized"},
      {"send without permission", bank.SendCoinsFromModuleToAccount(ctx, "feepool", Addr(1), Stake(1)),
       "module account feepool does not have permissions to send tokens: unauthorized"},
      {"undeclared module", bank.SendCoinsFromAccountToModule(ctx, Addr(1), "nobody", Stake(1)),
       "module account nobody does not exist: unknown address"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    ASSERT_FALSE(r.status.has_value());
    EXPECT_EQ(r.status.error().Text(), r.text);
  }
  // The refusals above moved nothing, so Addr(1) still has 30 here. Paying 5 to feepool, which may
  // receive, leaves the 25 checked at the end.
  ASSERT_TRUE(bank.SendCoinsFromAccountToModule(ctx, Addr(1), "feepool", Stake(5)).has_value());
  EXPECT_EQ(bank.GetBalance(ctx, ModuleAddress("feepool"), "stake")->amount, Int(5));
  EXPECT_EQ(bank.GetAllBalances(ctx, Addr(1))->String(), "25stake");
}

TEST_F(FakesTest, StateFollowsTheContextsBranch) {
  Context ctx = Ctx();
  ASSERT_TRUE(chain_.bank.MintCoins(ctx, "mint", Stake(10)).has_value());
  {
    // The writes below go through the branch's own context. The inner scope ends the branch's life
    // before the parent is read again.
    auto branch = ctx.Branch();
    ASSERT_TRUE(chain_.bank.SendCoinsFromModuleToAccount(branch->Ctx(), "mint", Addr(3), Stake(4))
                    .has_value());
    // Writes through a second keeper on the same branch, so the test covers staking state as well
    // as bank state. The bytes {1, 2} are the consensus address looked up after the scope.
    ASSERT_TRUE(staking_.SetValidator(branch->Ctx(), Validator{"op", {1, 2}, Int(7), false})
                    .has_value());
    EXPECT_EQ(chain_.bank.GetBalance(branch->Ctx(), Addr(3), "stake")->amount, Int(4));
    // Dropped without Write().
  }
  EXPECT_EQ(chain_.bank.GetBalance(ctx, Addr(3), "stake")->amount, Int());
  // The lookup itself succeeds and holds an empty optional: an unknown validator is not an error.
  EXPECT_EQ(*staking_.GetValidatorByConsAddr(ctx, core::Bytes{1, 2}), std::nullopt);
  // The debit is gone along with the credit: the mint module has its full 10 again, not 6.
  EXPECT_EQ(chain_.bank.GetBalance(ctx, ModuleAddress("mint"), "stake")->amount, Int(10));
}

TEST_F(FakesTest, FeeGrantAllowancesAndTheirRefusals) {
  Context ctx = Ctx();
  FakeFeeGrantKeeper& fg = chain_.feegrant;
  // A limit of 10stake that expires at 2000, packed into an Any because that is the form the
  // keeper stores and returns.
  cosmos::feegrant::v1beta1::BasicAllowance basic;
  basic.SpendLimit = CoinsToProto(Stake(10));
  zelk::wkt::Timestamp expiry;
  expiry.Seconds = 2000;
  basic.Expiration = expiry;
  const zelk::wkt::Any packed = *PackAny(basic);

  // Before anything is granted, reading, revoking and updating must all report the same error
  // kind. In particular, an update does not create a missing allowance.
  auto missing = fg.GetAllowance(ctx, Addr(1), Addr(2));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(kErrNoAllowances.Kind()));
  EXPECT_EQ(missing.error().Text(), "fee-grant not found: no allowance");
  EXPECT_TRUE(fg.RevokeAllowance(ctx, Addr(1), Addr(2)).error().Is(kErrNoAllowances.Kind()));
  EXPECT_TRUE(fg.UpdateAllowance(ctx, Addr(1), Addr(2), packed).error().Is(kErrNoAllowances.Kind()));

  ASSERT_TRUE(fg.GrantAllowance(ctx, Addr(1), Addr(2), packed).has_value());
  EXPECT_EQ(fg.GrantAllowance(ctx, Addr(1), Addr(2), packed).error().Text(),
            "fee allowance already exists: invalid request");
  // The refused second grant left the stored allowance in place, and it comes back equal to what
  // was packed.
  EXPECT_EQ(*fg.GetAllowance(ctx, Addr(1), Addr(2)), packed);

  // Spending rewrites the stored allowance: 10 less 4 leaves 6. The next request, for 7, is then
  // over the limit although it would have fitted the original 10.
  ASSERT_TRUE(fg.UseGrantedFees(ctx, Addr(1), Addr(2), Stake(4)).has_value());
  auto spent = UnpackAnyAs<cosmos::feegrant::v1beta1::BasicAllowance>(
      *fg.GetAllowance(ctx, Addr(1), Addr(2)));
  EXPECT_EQ(CoinsFromProto(spent->SpendLimit)->String(), "6stake");
  EXPECT_EQ(fg.UseGrantedFees(ctx, Addr(1), Addr(2), Stake(7)).error().Text(),
            "basic allowance: fee limit exceeded");

  // Expires at 999, one second before the block time of 1000. It goes to a new grantee, Addr(3),
  // so that the "already exists" refusal cannot be what stops it.
  cosmos::feegrant::v1beta1::BasicAllowance stale;
  zelk::wkt::Timestamp past;
  past.Seconds = 999;
  stale.Expiration = past;
  EXPECT_EQ(fg.GrantAllowance(ctx, Addr(1), Addr(3), *PackAny(stale)).error().Text(),
            "expiration is before current block time: fee allowance expired");

  // Once the block time reaches the expiration the allowance is spent no more, and removed.
  Context later = chain_.driver->CommittedContext(2000);
  // The block time equals the expiration exactly, so equality already counts as expired. The
  // remaining 6stake would have covered this fee of 1, which leaves expiry as the only ground for
  // refusal.
  EXPECT_EQ(fg.UseGrantedFees(later, Addr(1), Addr(2), Stake(1)).error().Text(),
            "basic allowance: fee allowance expired");
  // The grant is gone from this context even though the call that removed it returned an error.
  EXPECT_FALSE(fg.GetAllowance(later, Addr(1), Addr(2)).has_value());
}

TEST_F(FakesTest, FeeGrantMessagesRunThroughTheRouter) {
  Context ctx = Ctx();
  cosmos::feegrant::v1beta1::MsgGrantAllowance grant;
  // Messages carry Bech32 text, while the keeper takes raw addresses. Reading the grant back with
  // Addr(1) and Addr(2) below shows that the handler decodes both and keeps their roles apart.
  grant.Granter = encoding::AccountAddressToBech32(Addr(1));
  grant.Grantee = encoding::AccountAddressToBech32(Addr(2));
  grant.Allowance = *PackAny(cosmos::feegrant::v1beta1::BasicAllowance());
  const MsgHandler* handler = chain_.app.MsgRouter().Handler(grant);
  ASSERT_NE(handler, nullptr);
  ASSERT_TRUE((*handler)(ctx, grant).has_value());
  EXPECT_TRUE(chain_.feegrant.GetAllowance(ctx, Addr(1), Addr(2)).has_value());
  cosmos::feegrant::v1beta1::MsgRevokeAllowance revoke;
  revoke.Granter = grant.Granter;
  revoke.Grantee = grant.Grantee;
  const MsgHandler* revoker = chain_.app.MsgRouter().Handler(revoke);
  ASSERT_TRUE((*revoker)(ctx, revoke).has_value());
  // Repeating the revocation shows that the first one really removed the grant, and that the
  // keeper's error kind survives the trip through the handler.
  auto again = (*revoker)(ctx, revoke);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Is(kErrNoAllowances.Kind()));
}

TEST_F(FakesTest, AuthzGrantsAreSavedListedAndDeleted) {
  Context ctx = Ctx();
  FakeAuthzKeeper& authz = chain_.authz;
  cosmos::authz::v1beta1::GenericAuthorization send;
  send.Msg = "/cosmos.bank.v1beta1.MsgSend";
  cosmos::authz::v1beta1::GenericAuthorization add;
  add.Msg = "/zelk.chaintest.MsgAdd";
  // The authz keeper takes the grantee first and the granter second, the reverse of the fee-grant
  // keeper. Here Addr(1) grants and Addr(2) receives. Both are AccAddress, so the compiler will
  // not notice a swap.
  ASSERT_TRUE(authz.SaveGrant(ctx, Addr(2), Addr(1), send, 5000).has_value());
  ASSERT_TRUE(authz.SaveGrant(ctx, Addr(2), Addr(1), add, std::nullopt).has_value());
  auto listed = authz.GetAuthorizations(ctx, Addr(2), Addr(1));
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  // In ascending order of their message type URLs.
  EXPECT_EQ(*AuthorizationMsgTypeUrl(*(*listed)[0]), "/cosmos.bank.v1beta1.MsgSend");
  EXPECT_EQ(*AuthorizationMsgTypeUrl(*(*listed)[1]), "/zelk.chaintest.MsgAdd");
  EXPECT_EQ(*authz.GrantExpiration(ctx, Addr(2), Addr(1), send.Msg), std::optional<int64_t>(5000));
  // With the two parties swapped there is no grant, and the answer is an empty list rather than an
  // error.
  EXPECT_TRUE(authz.GetAuthorizations(ctx, Addr(1), Addr(2))->empty());

  ASSERT_TRUE(authz.DeleteGrant(ctx, Addr(2), Addr(1), send.Msg).has_value());
  auto gone = authz.DeleteGrant(ctx, Addr(2), Addr(1), send.Msg);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().Is(kErrNoAuthorizationFound.Kind()));
  // 999 lies before the block time of 1000, so a grant that would be expired from the start is
  // refused when it is saved.
  EXPECT_EQ(authz.SaveGrant(ctx, Addr(2), Addr(1), send, 999).error().Text(),
            "expiration time of authorization should be more than current time");
}

// MsgExec runs each message as its granter under the grant the granter gave the signer, and
// leaves nothing behind when any part of it is refused.
TEST_F(FakesTest, AuthzExecRunsGrantedMessagesAsTheGranter) {
  namespace apb = cosmos::authz::v1beta1;
  Context ctx = Ctx();
  FakeBankKeeper& bank = chain_.bank;
  // The 300 coins are split evenly over 1, 3 and 4. Addr(2), who signs most of the cases, gets
  // none, so whatever reaches Addr(9) must have come from a granter.
  ASSERT_TRUE(bank.MintCoins(ctx, "mint", Stake(300)).has_value());
  for (uint8_t owner : {1, 3, 4}) {
    ASSERT_TRUE(bank.SendCoinsFromModuleToAccount(ctx, "mint", Addr(owner), Stake(100)).has_value());
  }
  cosmos::authz::v1beta1::GenericAuthorization send_auth;
  send_auth.Msg = "/cosmos.bank.v1beta1.MsgSend";
  // 1 and 4 grant 2 without expiry; 3's grant to 2 expires at 1500.
  ASSERT_TRUE(chain_.authz.SaveGrant(ctx, Addr(2), Addr(1), send_auth, std::nullopt).has_value());
  // An authz grant is still usable at its expiration second: the case at 1500 succeeds and the one
  // at 2000 fails. The basic fee allowance differs, being expired as soon as the block time equals
  // its expiration.
  ASSERT_TRUE(chain_.authz.SaveGrant(ctx, Addr(2), Addr(3), send_auth, 1500).has_value());
  ASSERT_TRUE(chain_.authz.SaveGrant(ctx, Addr(2), Addr(4), send_auth, std::nullopt).has_value());

  // Each packed send pays Addr(9), so that one balance shows the effect of every case.
  auto send = [](uint8_t from, int64_t amount) {
    cosmos::bank::v1beta1::MsgSend m;
    m.FromAddress = encoding::AccountAddressToBech32(Addr(from));
    m.ToAddress = encoding::AccountAddressToBech32(Addr(9));
    m.Amount = {CoinToProto(Coin{"stake", Int(amount)})};
    return *PackAny(m);
  };
  auto exec = [](uint8_t grantee, std::vector<zelk::wkt::Any> msgs) {
    apb::MsgExec e;
    e.Grantee = encoding::AccountAddressToBech32(Addr(grantee));
    e.Msgs = std::move(msgs);
    return e;
  };
  // Run on its own this message would be covered by the grant from Addr(1), so its refusal when
  // wrapped in another MsgExec comes from the nesting alone.
  const apb::MsgExec inner_exec = exec(2, {send(1, 1)});
  // The cases share one state and run in order, so paid_to_9 is a running total: 10 + 5 = 15, then
  // 16 after the send at 1500. Inserting or reordering a successful case shifts the later totals.
  struct Case {
    const char* name;
    uint8_t signer;
    apb::MsgExec msg;
    int64_t time;
    std::string error;  // empty: succeeds
    int64_t paid_to_9;  // the receiver's balance afterwards
  } cases[] = {
      {"granted send", 2, exec(2, {send(1, 10), send(1, 5)}), 1000, "", 15},
      {"no grant", 2, exec(2, {send(5, 1)}), 1000, "failed to get grant", 15},
      {"grant the other way", 1, exec(1, {send(2, 1)}), 1000, "failed to get grant", 15},
      {"signer is not the grantee", 7, exec(2, {send(1, 1)}), 1000, "", 15},
      {"expired grant", 2, exec(2, {send(3, 1)}), 2000, "failed to get grant", 15},
      {"grant before expiry", 2, exec(2, {send(3, 1)}), 1500, "", 16},
      {"failing second message leaves nothing", 2, exec(2, {send(4, 7), send(4, 500)}), 1000,
       "insufficient funds", 16},
      {"nested exec", 2, exec(2, {*PackAny(inner_exec)}), 1000,
       "a MsgExec cannot execute another MsgExec", 16},
      {"empty exec", 2, exec(2, {}), 1000, "messages cannot be empty", 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the block time changes; the store stays shared. That is why the balance read through
    // ctx below sees what ran in the derived context.
    BlockInfo block = ctx.Block();
    block.time_unix = c.time;
    Context at = ctx.WithBlock(block);
    auto ran = chain_.app.MsgRouter().RunAsSigner(at, Addr(c.signer), c.msg);
    // Must be tested before the empty-error branch, because the wrong-signer row leaves its error
    // text empty and is judged by the step at which the run stopped. The row signed by 1 names 1
    // as grantee too, so it does not land here.
    if (c.signer != 2 && c.msg.Grantee == encoding::AccountAddressToBech32(Addr(2))) {
      ASSERT_FALSE(ran.has_value());
      EXPECT_EQ(ran.error().step, SignerRunStep::kWrongSigner);
    } else if (c.error.empty()) {
      ASSERT_TRUE(ran.has_value()) << ran.error().cause.Text();
      const auto* response = dynamic_cast<const apb::MsgExecResponse*>(ran->response.get());
      ASSERT_NE(response, nullptr);
      // One result for each inner message, so the first case with its two sends must return two.
      EXPECT_EQ(response->Results.size(), c.msg.Msgs.size());
    } else {
      ASSERT_FALSE(ran.has_value());
      // Searches for a part of the text, since the cause may carry more wording around the
      // expected phrase.
      EXPECT_NE(ran.error().cause.Text().find(c.error), std::string::npos)
          << ran.error().cause.Text();
    }
    // Checked after refusals too. In the case with the failing second message, the first send of 7
    // fits the 100 held by Addr(4) but the 500 does not, so the total must stay 16 and not become
    // 23.
    EXPECT_EQ(bank.GetBalance(ctx, Addr(9), "stake")->amount, Int(c.paid_to_9));
  }
  // 100 less the sends of 10 and 5. The later refused cases took nothing more from Addr(1).
  EXPECT_EQ(bank.GetBalance(ctx, Addr(1), "stake")->amount, Int(85));
  EXPECT_EQ(bank.GetBalance(ctx, Addr(4), "stake")->amount, Int(100));
  auto missing = chain_.app.MsgRouter().RunAsSigner(ctx, Addr(2), exec(2, {send(5, 1)}));
  ASSERT_FALSE(missing.has_value());
  // The error kind must still be recognisable after the exec handler has added its own wording, so
  // callers can test the kind instead of the text.
  EXPECT_TRUE(missing.error().cause.Is(kErrNoAuthorizationFound.Kind()));
  EXPECT_NE(missing.error().cause.Text().find("authorization not found"), std::string::npos);
}

TEST_F(FakesTest, EvmTokenTransfers) {
  Context ctx = Ctx();
  EvmAddress token{};
  token.fill(0x70);
  EvmAddress from{};
  from.fill(0x01);
  EvmAddress to{};
  to.fill(0x02);
  EXPECT_EQ(evm_.ChainId(ctx).error().Text(), "EVM chain id is not configured");
  evm_.SetChainId(62026);
  EXPECT_EQ(*evm_.ChainId(ctx), 62026u);
  // An address with no code answers with the empty code hash and not with an error.
  EXPECT_EQ(*evm_.GetCodeHash(ctx, token), kEmptyCodeHash);
  // The call data is a 4-byte selector followed by two 32-byte words, 68 bytes in all. The address
  // is right-aligned in the first word, so it starts at 4 + 12 = 16. The amount is big-endian, so
  // its lowest byte is the last one, at index 67.
  core::Bytes call(68, 0);
  const uint8_t selector[4] = {0xa9, 0x05, 0x9c, 0xbb};
  std::copy(selector, selector + 4, call.begin());
  std::copy(to.begin(), to.end(), call.begin() + 16);
  call[67] = 40;
  // The same call data succeeds once the token is deployed, so this refusal depends on the missing
  // code alone.
  EXPECT_EQ(evm_.CallEVMWithData(ctx, from, token, call, true, 300000).error().Text(),
            "call to an address without code");

  ASSERT_TRUE(evm_.DeployToken(ctx, token, core::AsBytes("erc20")).has_value());
  EXPECT_NE(*evm_.GetCodeHash(ctx, token), kEmptyCodeHash);
  ASSERT_TRUE(evm_.SetTokenBalance(ctx, token, from, Int(100)).has_value());
  auto ok = evm_.CallEVMWithData(ctx, from, token, call, true, 300000);
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  // The returned word ends in 1, the token's answer for a successful transfer.
  EXPECT_EQ(ok->return_data.back(), 1);
  EXPECT_EQ(*evm_.TokenBalance(ctx, token, to), Int(40));
  // The fifth argument decides whether the effects are kept. With false the call still runs and
  // reports success, but the receiver stays at 40 instead of reaching 80.
  ASSERT_TRUE(evm_.CallEVMWithData(ctx, from, token, call, false, 300000).has_value());
  EXPECT_EQ(*evm_.TokenBalance(ctx, token, to), Int(40));  // not committed
  // One committed transfer of 40 leaves the sender 100 - 40 = 60, so 61 is just over the balance.
  call[67] = 61;
  EXPECT_EQ(evm_.CallEVMWithData(ctx, from, token, call, true, 300000).error().Text(),
            "execution reverted: ERC20: transfer amount exceeds balance");
  // At 67 bytes the amount word is cut short, and the call reverts without a reason text.
  call.pop_back();
  EXPECT_EQ(evm_.CallEVMWithData(ctx, from, token, call, true, 300000).error().Text(),
            "execution reverted");
}

TEST_F(FakesTest, AccountsAndModuleAccounts) {
  Context ctx = Ctx();
  FakeAccountKeeper& acc = chain_.accounts;
  EXPECT_EQ(*acc.GetAccount(ctx, Addr(9)), std::nullopt);
  Account first = *acc.NewAccountWithAddress(ctx, Addr(9));
  Account second = *acc.NewAccountWithAddress(ctx, Addr(8));
  // Account numbers are handed out consecutively, whatever the addresses are.
  EXPECT_EQ(second.account_number, first.account_number + 1);
  first.sequence = 4;
  ASSERT_TRUE(acc.SetAccount(ctx, first).has_value());
  // The first dereference opens the Result, the second the optional, which is empty for an unknown
  // account.
  EXPECT_EQ(**acc.GetAccount(ctx, Addr(9)), first);
  Account pool = *acc.GetModuleAccount(ctx, "feepool");
  EXPECT_EQ(pool.address, ModuleAddress("feepool"));
  EXPECT_TRUE(pool.Can(kPermReceive));
  EXPECT_FALSE(pool.Can(kPermSend));
  EXPECT_EQ(*acc.GetModuleAccount(ctx, "feepool"), pool);  // made once
  // The address is derived from the name alone, so even an undeclared module has one. The bank is
  // stricter and refuses to move coins to such a module.
  EXPECT_EQ(acc.GetModuleAddress("nobody"), ModuleAddress("nobody"));
}

TEST_F(FakesTest, EveryFakeFailsOnDemand) {
  Context ctx = Ctx();
  const core::Error boom = core::Error::New("injected");
  // Each row pairs a fake's switch with the name of the operation to fail and a call that reaches
  // that operation. The name has to match the one the fake checks, or the call would go on
  // succeeding.
  struct Case {
    const char* name;
    FailureSwitch* sw;
    const char* operation;
    std::function<core::Status()> call;
  };
  cosmos::authz::v1beta1::GenericAuthorization auth;
  auth.Msg = "/x";
  const zelk::wkt::Any empty_allowance = *PackAny(cosmos::feegrant::v1beta1::BasicAllowance());
  // The fee-grant row needs an allowance to read; without one its first call would fail before the
  // switch is touched.
  ASSERT_TRUE(chain_.feegrant.GrantAllowance(ctx, Addr(1), Addr(2), empty_allowance).has_value());
  // Each call runs successfully twice, so it must be repeatable. Saving the same authz grant again
  // is accepted, whereas GrantAllowance would refuse a duplicate, which is why the fee-grant row
  // only reads.
  std::vector<Case> cases = {
      {"account", &chain_.accounts.Failures(), "GetAccount",
       [&] { return Drop(chain_.accounts.GetAccount(ctx, Addr(1))); }},
      {"bank", &chain_.bank.Failures(), "SendCoins",
       [&] { return chain_.bank.SendCoins(ctx, Addr(1), Addr(2), Coins()); }},
      {"bank balance", &chain_.bank.Failures(), "GetBalance",
       [&] { return Drop(chain_.bank.GetBalance(ctx, Addr(1), "stake")); }},
      {"fee grant", &chain_.feegrant.Failures(), "GetAllowance",
       [&] { return Drop(chain_.feegrant.GetAllowance(ctx, Addr(1), Addr(2))); }},
      {"authz", &chain_.authz.Failures(), "SaveGrant",
       [&] { return chain_.authz.SaveGrant(ctx, Addr(1), Addr(2), auth, std::nullopt); }},
      {"staking", &staking_.Failures(), "GetValidatorByConsAddr",
       [&] { return Drop(staking_.GetValidatorByConsAddr(ctx, core::Bytes{1})); }},
      {"evm", &evm_.Failures(), "GetCodeHash",
       [&] { return Drop(evm_.GetCodeHash(ctx, EvmAddress{})); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The successful calls before and after show that the failure comes from the switch, and that
    // clearing it restores normal service.
    ASSERT_TRUE(c.call().has_value());
    c.sw->FailOn(c.operation, boom);
    auto failed = c.call();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().Text(), "injected");
    c.sw->Clear(c.operation);
    EXPECT_TRUE(c.call().has_value());
  }
  // A refused write leaves nothing behind.
  chain_.authz.Failures().FailOn("SaveGrant", boom);
  cosmos::authz::v1beta1::GenericAuthorization other;
  other.Msg = "/y";
  ASSERT_FALSE(chain_.authz.SaveGrant(ctx, Addr(1), Addr(2), other, std::nullopt).has_value());
  // The one grant left is "/x", saved by the loop. The SaveGrant switch is still on here, yet
  // listing works, because a switch affects only the operation it names.
  EXPECT_EQ(chain_.authz.GetAuthorizations(ctx, Addr(1), Addr(2))->size(), 1u);
}

TEST_F(FakesTest, AccountAndBalanceAnswerThroughTheQueryRouter) {
  namespace auth = cosmos::auth::v1beta1;
  namespace bankpb = cosmos::bank::v1beta1;
  {
    Context ctx = Ctx();
    ASSERT_TRUE(chain_.bank.MintCoins(ctx, "mint", Stake(40)).has_value());
    ASSERT_TRUE(chain_.bank.SendCoinsFromModuleToAccount(ctx, "mint", Addr(1), Stake(40)).has_value());
    // No account was created explicitly for Addr(1); receiving coins was enough to make one exist.
    auto account = chain_.accounts.GetAccount(ctx, Addr(1));
    ASSERT_TRUE(account.has_value() && account->has_value());
    chain::Account a = **account;
    a.sequence = 7;
    // A stored key is just bytes, here 33 of them, the length of a compressed secp256k1 key. The
    // query answer below must wrap it in an Any with the key's type URL.
    a.pub_key = core::Bytes(33, 0x02);
    ASSERT_TRUE(chain_.accounts.SetAccount(ctx, a).has_value());
  }
  const std::string alice = encoding::AccountAddressToBech32(Addr(1));
  // Goes through the driver with marshalled bytes, so both encoding and routing are exercised. The
  // request is dereferenced unchecked and must therefore marshal.
  auto query = [&](std::string_view path, const proto::Message& request) {
    return chain_.driver->Query(path, *request.Marshal());
  };

  auth::QueryAccountRequest ask;
  ask.Address = alice;
  QueryAnswer found = query("/cosmos.auth.v1beta1.Query/Account", ask);
  ASSERT_EQ(found.code, kGrpcOk) << (found.error ? found.error->Text() : "");
  auth::QueryAccountResponse resp;
  // Decoding takes two steps: the response holds an Any, and its type URL says which message the
  // inner bytes must be read as.
  ASSERT_TRUE(proto::UnmarshalFresh(resp, found.value).has_value());
  ASSERT_TRUE(resp.Account.has_value());
  EXPECT_EQ(resp.Account->TypeUrl, "/cosmos.auth.v1beta1.BaseAccount");
  auth::BaseAccount base;
  ASSERT_TRUE(proto::UnmarshalFresh(base, resp.Account->Value).has_value());
  EXPECT_EQ(base.Address, alice);
  EXPECT_EQ(base.Sequence, 7u);
  ASSERT_TRUE(base.PubKey.has_value());
  EXPECT_EQ(base.PubKey->TypeUrl, "/cosmos.evm.crypto.v1.ethsecp256k1.PubKey");

  // The mint module's account answers as a module account with its rights.
  ask.Address = encoding::AccountAddressToBech32(ModuleAddress("mint"));
  QueryAnswer module = query("/cosmos.auth.v1beta1.Query/Account", ask);
  ASSERT_EQ(module.code, kGrpcOk);
  ASSERT_TRUE(proto::UnmarshalFresh(resp, module.value).has_value());
  EXPECT_EQ(resp.Account->TypeUrl, "/cosmos.auth.v1beta1.ModuleAccount");
  auth::ModuleAccount mint;
  ASSERT_TRUE(proto::UnmarshalFresh(mint, resp.Account->Value).has_value());
  EXPECT_EQ(mint.Name, "mint");
  // Looks for the one permission that matters, so the module may hold others in any order.
  EXPECT_NE(std::find(mint.Permissions.begin(), mint.Permissions.end(), "minter"),
            mint.Permissions.end());

  bankpb::QueryBalanceRequest balance;
  balance.Address = alice;
  balance.Denom = "stake";
  QueryAnswer paid = query("/cosmos.bank.v1beta1.Query/Balance", balance);
  ASSERT_EQ(paid.code, kGrpcOk);
  bankpb::QueryBalanceResponse coins;
  ASSERT_TRUE(proto::UnmarshalFresh(coins, paid.value).has_value());
  ASSERT_TRUE(coins.Balance.has_value());
  EXPECT_EQ(coins.Balance->Denom, "stake");
  EXPECT_EQ(coins.Balance->Amount, core::BigInt(40));

  // Requests are kept already marshalled, so one table can hold messages of different types. An
  // empty text means that only the code and the presence of an error are checked.
  struct Refusal {
    const char* name;
    std::string path;
    core::Bytes request;
    uint32_t grpc;
    std::string text;
  };
  auth::QueryAccountRequest nobody;
  nobody.Address = encoding::AccountAddressToBech32(Addr(9));
  auth::QueryAccountRequest garbled;
  // Fails while the address is being decoded, before any account is looked up, hence the unknown
  // code instead of not-found.
  garbled.Address = "zelk1notanaddress";
  bankpb::QueryBalanceRequest no_denom;
  no_denom.Address = alice;
  const std::vector<Refusal> refusals = {
      {"unknown account", "/cosmos.auth.v1beta1.Query/Account", *nobody.Marshal(), kGrpcNotFound,
       "account " + nobody.Address + " not found: not found"},
      {"address that does not decode", "/cosmos.auth.v1beta1.Query/Account", *garbled.Marshal(),
       kGrpcUnknown, ""},
      {"balance without a denomination", "/cosmos.bank.v1beta1.Query/Balance",
       *no_denom.Marshal(), kGrpcUnknown, "invalid denom: invalid coins"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    QueryAnswer a = chain_.driver->Query(r.path, r.request);
    EXPECT_EQ(a.code, r.grpc);
    ASSERT_TRUE(a.error.has_value());
    if (!r.text.empty()) {
      EXPECT_EQ(a.error->Text(), r.text);
    }
  }
}

}  // namespace
}  // namespace zelk::chain::fakes
