// The upload flow on the keeper's own economics: a bank with funded accounts, the fee-grant
// service and the module accounts of a chain, and the solvency report after every block.
#include <gtest/gtest.h>

#include "platform/chain/fakes/fake_account_keeper.h"
#include "platform/chain/fakes/fake_bank_keeper.h"
#include "platform/chain/fakes/fake_fee_grant_keeper.h"
#include "platform/chain/module_address.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/core/ports/fakes/fake_agent_keys.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/testing/intent_messages.h"
#include "x/storage/keeper/deal/messages/deal_messages.h"
#include "x/storage/keeper/money/economics/keeper_economics.h"
#include "x/storage/keeper/money/economics/solvency.h"
#include "x/storage/keeper/service/testing/test_chain.h"
#include "x/storage/keeper/service/testing/upload_chain.h"
#include "x/storage/keeper/upload/sessions/session_store.h"
#include "x/storage/types/records/state_mining.h"

namespace zelk::storage::keeper {
namespace {

using testing::Addr;
using testing::Bech32;
using testing::IntentMessage;
using testing::kNow;
using testing::ResponseOf;

// The keeper's bank is set up with the same denomination that Fund and Balance use, so a balance
// read in the test is the very coin the keeper moves.
constexpr std::string_view kFeeDenom = "aost";

// The upload module over KeeperEconomics, which moves real coins in the chain's bank.
class RealEconomicsChain : public testing::TestChain {
 public:
  // The module accounts are declared before Start. "mint" is the one that gets kPermMint, because
  // Fund creates its coins there; the other three may receive and send.
  RealEconomicsChain() {
    accounts.DeclareModule("storagev2", chain::kPermReceive | chain::kPermSend);
    accounts.DeclareModule("storagev2_fee_pool", chain::kPermReceive | chain::kPermSend);
    accounts.DeclareModule("fee_collector", chain::kPermReceive | chain::kPermSend);
    accounts.DeclareModule("mint", chain::kPermMint | chain::kPermSend);
  }

  // Starts the base chain with the fakes and the upload module, then writes the vesting rows. The
  // order matters because the store is reached through a context of the started chain.
  void Start() {
    ASSERT_NO_FATAL_FAILURE(TestChain::Start({&accounts, &bank, &feegrant, &module}));
    chain::Context ctx = Ctx();
    auto store = economics.keeper().store(ctx);
    // The liability is stored as an encoded zero, with its marker row beside it, so the solvency
    // report begins from a recorded value and not from an absent row.
    ASSERT_TRUE(store.Set(VestingLiabilityKey(), *EncodeVestingLiability(core::BigInt(0))));
    ASSERT_TRUE(store.Set(VestingMarkerKey(), core::Bytes{0x01}));
  }

  // Mints into the "mint" module account and sends on from there, so funding goes through the bank
  // like other transfers. Repeated calls add up. The amount must fit the chain's Int, since the
  // conversion is dereferenced without a test.
  void Fund(const Address& to, const core::BigInt& amount) {
    chain::Context ctx = Ctx();
    auto coins = *chain::Coins::Of(kFeeDenom, *chain::Int::FromBigInt(amount));
    ASSERT_TRUE(bank.MintCoins(ctx, "mint", coins));
    ASSERT_TRUE(bank.SendCoinsFromModuleToAccount(ctx, "mint", to, coins));
  }
  core::BigInt Balance(const Address& of) {
    chain::Context ctx = Ctx();
    return bank.GetBalance(ctx, of, kFeeDenom)->amount.Big();
  }
  // A report that cannot be built marks the test as failed but does not stop it; the caller then
  // gets a default report.
  SolvencyReport Report() {
    chain::Context ctx = Ctx();
    auto r = BuildSolvencyReport(economics.keeper(), ctx);
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    return r ? *r : SolvencyReport{};
  }
  // The miner's address is a common pattern with its last byte replaced by the id, so ids 1, 2 and
  // 3 get three different addresses. Just the low byte goes in: 1 and 257 would share an address.
  void AddMiner(uint32_t id) {
    chain::Context ctx = Ctx();
    Address a = Addr(0x40);
    a[19] = static_cast<uint8_t>(id);
    ASSERT_TRUE(registry.SetMiner(ctx, fakes::NewActiveMiner(id, a, 1ull << 30)));
  }

  // Members are built in this order, and the later ones hold references or pointers to the
  // earlier: the bank to the accounts, the economics to the bank, and the module to the pause
  // reader, economics and registry. Keep each one below what it uses.
  chain::fakes::FakeAccountKeeper accounts;
  chain::fakes::FakeBankKeeper bank{accounts};
  chain::fakes::FakeFeeGrantKeeper feegrant;
  txblacklist::FakeSurfacePauseReader pause;
  fakes::FakeAgentKeys agent_keys;
  fakes::FakeRegistry registry{chain::StoreKey(std::string(kStoreName))};
  // The keeper opens the same store name as the registry above, so both work on one set of rows.
  // The message router comes from the base class, which is built before these members.
  KeeperEconomics economics{Keeper::New(chain::StoreKey(std::string(kStoreName)), &pause)
                                ->WithBank(&bank, std::string(kFeeDenom))
                                .WithAccounts(&accounts)
                                .WithRouter(&app.MsgRouter())
                                .WithFeeGrant(&feegrant)
                                .WithAgentKeys(&agent_keys)};
  testing::UploadModule module{pause, economics, registry};
};

// Bytes of another length give an all-zero hash instead of an error, so a malformed id in a
// response shows up later as a failed lookup.
Hash HashOf(const core::Bytes& b) {
  Hash h{};
  if (b.size() == h.size()) std::copy(b.begin(), b.end(), h.begin());
  return h;
}

// Follows the money through one session: open, one intent paid by the session, one paid by the
// account, both terminated, then the close. After each stage the solvency report must balance, so
// a coin moved without its book entry is caught at the stage that moved it.
TEST(RealEconomicsFlowTest, SessionsAndIntentsKeepTheBooksBalanced) {
  RealEconomicsChain c;
  c.Start();
  for (uint32_t id = 1; id <= 3; ++id) c.AddMiner(id);
  const Address owner = Addr(0x11);
  const Address agent = Addr(0x12);
  // The session opened below names this agent, so its key is first bound to the owner as active.
  c.agent_keys.keys[Bech32(agent)] = AgentKeyView{Bech32(owner), "active", 0};
  const core::BigInt funds("100000000000000000000");  // 100 OST
  c.Fund(owner, funds);
  ASSERT_TRUE(c.Report().Balanced);

  MsgCreateUploadSession open;
  open.Signer = Bech32(owner);
  open.Agent.assign(agent.begin(), agent.end());
  // The fee budget is 10^18, a hundredth of the 10^20 funded, which leaves the owner enough to pay
  // for the second intent directly.
  open.FeeBudget = core::BigInt("1000000000000000000");
  open.GasBudget = core::BigInt(5'000);
  open.ExpiresUnix = kNow + 3600;
  open.PlannedIntents = 2;
  chain::TxResult opened = c.Run(kNow + 5, open);
  ASSERT_TRUE(opened.Ok()) << opened.log;
  const Hash sid = HashOf(ResponseOf<MsgCreateUploadSessionResponse>(opened).SessionId);
  const Address gas_account = UploadSessionGasAccount(sid);
  // The gas budget sits in an account derived from the session id, apart from the fee escrow.
  EXPECT_EQ(c.Balance(gas_account), 5'000);
  // Both budgets leave the owner at once: 10^20 - 10^18 - 5,000 = 98,999,999,999,999,995,000.
  EXPECT_EQ(c.Balance(owner), funds - *open.FeeBudget - core::BigInt(5'000));
  SolvencyReport after_open = c.Report();
  EXPECT_TRUE(after_open.Balanced) << after_open.Delta.str();
  // The gas money counts as external assets in the report, so the figure equals the gas budget now
  // and must be back at zero after the close.
  EXPECT_EQ(after_open.ExternalAssets, 5'000);

  MsgCreateIntent in_session = IntentMessage(owner, {8000, 2000});
  in_session.SessionId.assign(sid.begin(), sid.end());
  chain::TxResult created = c.Run(kNow + 6, in_session);
  ASSERT_TRUE(created.Ok()) << created.log;
  const Hash sid_intent = HashOf(ResponseOf<MsgCreateIntentResponse>(created).IntentId);

  // Read between the two intents, so the later difference covers just the one paid from the
  // account.
  const core::BigInt before_account_intent = c.Balance(owner);
  chain::TxResult from_account = c.Run(kNow + 7, IntentMessage(owner, {4000}));
  ASSERT_TRUE(from_account.Ok()) << from_account.log;
  const Hash acct_intent = HashOf(ResponseOf<MsgCreateIntentResponse>(from_account).IntentId);

  chain::Context ctx = c.Ctx();
  auto a = GetIntent(c.module.keeper(), ctx, acct_intent);
  auto s = GetIntent(c.module.keeper(), ctx, sid_intent);
  ASSERT_TRUE(a && a->found && s && s->found);
  // By now the pool holds the service fees of both intents; the next steps split it between the
  // two payers.
  const core::BigInt fee_pool = c.Balance(chain::ModuleAddress("storagev2_fee_pool"));
  // The account intent's payer lost its locked fee and its share of the fee pool.
  auto session = GetUploadSession(c.module.keeper(), ctx, sid);
  // What left the session's budget and is not locked in its intent went to the pool. With a budget
  // of 100, 70 remaining and 25 locked, the service part would be 5.
  const core::BigInt session_service = *open.FeeBudget - *session->value.FeeRemaining -
                                       *s->value.LockedFee;
  // The rest of the pool must have come from the owner's account, on top of the fee locked for the
  // account intent.
  EXPECT_EQ(before_account_intent - c.Balance(owner),
            *a->value.LockedFee + (fee_pool - session_service));
  SolvencyReport after_intents = c.Report();
  EXPECT_TRUE(after_intents.Balanced) << after_intents.Delta.str();
  EXPECT_EQ(after_intents.FeePoolBalance, fee_pool);

  // Both intents end before finalisation, without receipts: their whole locked fees come
  // back, the account's to the owner (less the terminate fee) and the session's to its escrow.
  for (const Hash& id : {acct_intent, sid_intent}) {
    MsgTerminateDeal terminate;
    terminate.Signer = Bech32(owner);
    terminate.IntentId.assign(id.begin(), id.end());
    const core::BigInt before = c.Balance(owner);
    const core::BigInt pool_before = c.Balance(chain::ModuleAddress("storagev2_fee_pool"));
    // The operation is called directly and not through the router, so no transaction is run for it
    // and the method's pause check is not involved.
    auto ended = TerminateStorageDeal(c.module.keeper(), ctx, terminate);
    ASSERT_TRUE(ended.has_value()) << ended.error().Text();
    // The pool's growth during this call is the terminate fee, measured and not assumed, so the
    // test does not depend on the parameter's value.
    const core::BigInt service = c.Balance(chain::ModuleAddress("storagev2_fee_pool")) -
                                 pool_before;
    if (id == acct_intent) {
      // `a` was read before the termination, so its LockedFee is still the full amount that was
      // locked.
      EXPECT_EQ(c.Balance(owner) - before, *a->value.LockedFee - service);
    } else {
      // The session paid for this intent, so the owner's own balance must not move. The refund
      // shows in the session's FeeRemaining instead.
      EXPECT_EQ(c.Balance(owner), before);
    }
    SolvencyReport after_end = c.Report();
    EXPECT_TRUE(after_end.Balanced) << after_end.Delta.str();
  }
  // The session is read again because the earlier copy has the FeeRemaining and OpenIntents from
  // before the terminations, and the refund expected at the close rests on the new values.
  session = GetUploadSession(c.module.keeper(), ctx, sid);
  EXPECT_EQ(session->value.OpenIntents, 0u);
  MsgCloseUploadSession close;
  close.Signer = Bech32(owner);
  close.SessionId.assign(sid.begin(), sid.end());
  const core::BigInt before_close = c.Balance(owner);
  chain::TxResult closed = c.Run(kNow + 8, close);
  ASSERT_TRUE(closed.Ok()) << closed.log;
  // The close pays out the remaining fee escrow and the full 5,000 of gas, as nothing in this flow
  // has spent from the gas account.
  EXPECT_EQ(c.Balance(owner) - before_close, *session->value.FeeRemaining + core::BigInt(5'000));
  EXPECT_EQ(c.Balance(gas_account), 0);
  SolvencyReport after_close = c.Report();
  EXPECT_TRUE(after_close.Balanced) << after_close.Delta.str();
  EXPECT_EQ(after_close.ExternalAssets, 0);
}

}  // namespace
}  // namespace zelk::storage::keeper
