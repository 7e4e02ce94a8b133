/*
 * Tests the deal messages at two levels: the free handler functions on a DealFixture, and the
 * router on a started test chain. The fixture tests seed an intent, bring it to the state a
 * message needs, call a handler and compare the response with the stored record, the recorded fee
 * calls or a full dump. Renewal needs a longer run-up than the others: the deal is finalised and
 * its billing expired before the message is sent.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/chain/module.h"
#include "platform/core/hex.h"
#include "platform/encoding/bech32.h"
#include "x/storage/keeper/deal/lifecycle/deal_transitions.h"
#include "x/storage/keeper/deal/lifecycle/permanent_top_up.h"
#include "x/storage/keeper/deal/lifecycle/tests/deal_fixture.h"
#include "x/storage/keeper/deal/messages/deal_messages.h"
#include "x/storage/keeper/service/testing/storage_msg_module.h"
#include "x/storage/keeper/service/testing/test_chain.h"
#include "x/storage/keeper/service/testing/upload_chain.h"
#include "x/storage/types/module/module_codec.h"
#include "x/storage/types/module/module_init.h"

namespace zelk::storage::keeper::testing {
namespace {

// The four messages of one intent, signed by `signer`, with id bytes `id`.
struct DealMessages {
  MsgRenewDeal renew;
  MsgTerminateDeal terminate;
  MsgSettleDeal settle;
  MsgTopUpPermanentFund top_up;
};

// The id may have any length, so that tests can send a malformed one. The fixed values return in
// the expectations: 100 seconds in the renewed expiry, 5 in the top-up's charge and credit.
DealMessages Messages(const std::string& signer, core::ByteView id) {
  DealMessages m;
  m.renew.Signer = m.terminate.Signer = m.settle.Signer = m.top_up.Signer = signer;
  const core::Bytes bytes(id.begin(), id.end());
  m.renew.IntentId = m.terminate.IntentId = m.settle.IntentId = m.top_up.IntentId = bytes;
  m.renew.DurationSeconds = 100;
  m.top_up.Amount = core::BigInt(5);
  return m;
}

// The four handlers' errors, in message order (empty text: success).
std::vector<std::string> Errors(DealFixture& f, const DealMessages& m) {
  // All four handlers run one after another on one context at the expiry time, so a handler that
  // changed state would show in the later answers or in the caller's dump.
  chain::Context ctx = f.Ctx(kExpiry);
  std::vector<std::string> out;
  auto text = [](const auto& r) { return r ? std::string() : r.error().Text(); };
  out.push_back(text(RenewStorageDeal(f.keeper, ctx, m.renew)));
  out.push_back(text(TerminateStorageDeal(f.keeper, ctx, m.terminate)));
  out.push_back(text(SettleStorageDeal(f.keeper, ctx, m.settle)));
  out.push_back(text(TopUpPermanentFund(f.keeper, ctx, m.top_up)));
  return out;
}

// Each case expects the same text from all four handlers, which pins their shared checks and the
// order of these.
TEST(DealMessages, RefusalsComeInOrderWithTheirTexts) {
  const std::string owner = Bech32(Addr(0x0C));
  // A well-formed bech32 text over 32 bytes: it gets past the parser and fails on the length
  // alone.
  const auto long_signer = encoding::ConvertAndEncode("cosmos", core::Bytes(32, 0x0C));
  ASSERT_TRUE(long_signer);
  const Hash unknown = HashOf(std::string(64, 'a'));
  struct Case {
    std::string name;
    bool paused;
    std::string signer;
    core::Bytes id;  // empty: the seeded intent's id
    std::string error;
  };
  // Two cases carry two faults at once to fix the order: the paused one also has a bad signer, and
  // the 32-byte signer also has a 31-byte id. In both, the earlier check must give the error.
  const std::vector<Case> cases = {
      {"paused surface before a bad signer",
       true,
       "nope",
       {},
       "storage write surface is paused: write surface is paused"},
      {"signer that is not bech32",
       false,
       "nope",
       {},
       "invalid signer: " + encoding::AccountBytesFromBech32("nope").error().Text()},
      {"signer of 32 bytes before a bad id", false, *long_signer, core::Bytes(31, 1),
       "signer must be a 20-byte address"},
      {"intent id of 31 bytes", false, owner, core::Bytes(31, 1), "intent_id must be 32 bytes"},
      {"intent that does not exist", false, owner, core::Bytes(unknown.begin(), unknown.end()),
       "intent " + std::string(64, 'a') + " not found"},
      {"another signer", false, Bech32(Addr(0x0D)), {}, "intent owner mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DealFixture f;
    f.SeedCommitted();
    if (c.paused) f.pause.SetPaused(txblacklist::kSurfaceStorage);
    const core::Bytes id =
        c.id.empty() ? core::Bytes(f.seeded.id.begin(), f.seeded.id.end()) : c.id;
    // Taken after seeding and pausing, so the comparison below covers just what the handlers did:
    // a refusal must leave no write behind.
    const auto before = f.Dump();
    EXPECT_EQ(Errors(f, Messages(c.signer, id)), std::vector<std::string>(4, c.error));
    EXPECT_EQ(f.Dump(), before);
  }
}

// Settling a deal that is already finalised is accepted without effect, whereas renewing it before
// its billing has expired is refused.
TEST(DealMessages, SettlingAFinalisedDealAnswersZerosAndChangesNothing) {
  DealFixture f;
  f.SeedCommitted();
  f.FinaliseDeal();
  const auto before = f.Dump();
  chain::Context ctx = f.Ctx();
  DealMessages m = Messages(Bech32(f.seeded.owner), f.seeded.id);
  auto got = SettleStorageDeal(f.keeper, ctx, m.settle);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got->RefundedFee, core::BigInt(0));
  EXPECT_EQ(*got->CancellationFee, core::BigInt(0));
  EXPECT_EQ(*got->TotalCharged, core::BigInt(0));
  EXPECT_EQ(f.Dump(), before);
  // Billing has not been expired on this fixture, which is what separates this renewal from the
  // successful one in the next test.
  auto early = RenewStorageDeal(f.keeper, ctx, m.renew);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().Text(), "intent lifecycle transition is invalid");
}

TEST(DealMessages, RenewalAnswersTheStoredNewExpiry) {
  DealFixture f;
  f.SeedCommitted();
  f.FinaliseDeal();
  // The quote's two parts add up to 0 + 4 = 4, the total the response must report.
  f.economics.renew_quote = RenewalQuote{core::BigInt(0), core::BigInt(4)};
  chain::Context ctx = f.Ctx(kExpiry);
  // Renewal acts on an expired deal, so the expiry has to be applied first; reaching the time
  // kExpiry is not the whole of it.
  ASSERT_TRUE(ExpireBilling(f.keeper, ctx, f.seeded.id, kExpiry));
  auto got = RenewStorageDeal(f.keeper, ctx, Messages(Bech32(f.seeded.owner), f.seeded.id).renew);
  ASSERT_TRUE(got) << got.error().Text();
  // The duration of 100 counts from kExpiry, and the response must agree with the record read back
  // from the store on the next line.
  EXPECT_EQ(got->ExpiresAtUnix, kExpiry + 100);
  EXPECT_EQ(f.Read().ExpiresAtUnix, kExpiry + 100);
  EXPECT_EQ(got->ActivatedReceipts, kDealReceipts);
  EXPECT_EQ(*got->TotalCharged, core::BigInt(4));
}

// Sets the service fee (13) apart from the top-up (5), so that a mix-up of the two would show in
// the calls or the balance.
TEST(DealMessages, ATopUpPaysItsFeeAndCreditsThePermanentFund) {
  DealFixture f;
  f.SeedCommitted();
  f.FinaliseDeal(0);  // a permanent deal
  f.economics.lifecycle_fees = LifecycleFees{core::BigInt(0), core::BigInt(0), core::BigInt(13)};
  chain::Context ctx = f.Ctx();
  auto got =
      TopUpPermanentFund(f.keeper, ctx, Messages(Bech32(f.seeded.owner), f.seeded.id).top_up);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_TRUE(got->Ok);
  const core::BigInt five(5);
  // The order matters to this comparison: the service fee is charged first, then the owner pays 5,
  // then the fund is credited with that 5.
  EXPECT_EQ(f.economics.calls,
            (std::vector<fakes::EconomicsCall>{
                {"ChargeLifecycleService", f.seeded.owner, core::BigInt(13), std::nullopt},
                {"ChargePermanentTopUp", f.seeded.owner, five, std::nullopt},
                {"CreditPermanentFund", Address{}, five, std::nullopt}}));
  // The fund holds 5 and not 18, since the service fee of 13 does not go into it.
  EXPECT_EQ(*PermanentFundBalance(f.keeper, ctx), five);
  ASSERT_FALSE(f.events.Events().empty());
  const chain::Event& e = f.events.Events().back();
  EXPECT_EQ(e.type, "ostrel.storage_permanent_top_up");
  // A term deal takes no top-up.
  DealFixture term;
  term.SeedCommitted();
  term.FinaliseDeal(1000);
  chain::Context tctx = term.Ctx();
  auto refused = TopUpPermanentFund(term.keeper, tctx,
                                    Messages(Bech32(term.seeded.owner), term.seeded.id).top_up);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "intent lifecycle transition is invalid");
}

// The renewal succeeds, then the read of the renewed intent runs out of gas: the handler must
// fail instead of answering an expiry of 0.
TEST(DealMessages, AFailedReadOfTheRenewedIntentIsAnError) {
  // Brings a fixture to the point where a renewal is valid. It runs on both the probe and the
  // tested fixture, so the gas measured on one applies to the other.
  auto renewed_fixture = [](DealFixture& f) {
    f.SeedCommitted();
    f.FinaliseDeal();
    chain::Context ctx = f.Ctx(kExpiry);
    ASSERT_TRUE(ExpireBilling(f.keeper, ctx, f.seeded.id, kExpiry));
  };
  DealFixture probe;
  renewed_fixture(probe);
  const DealMessages m = Messages(Bech32(probe.seeded.owner), probe.seeded.id);
  // Measures the whole successful renewal, including the final read, without a limit.
  chain::GasMeter whole = chain::GasMeter::Infinite();
  {
    chain::Context ctx = probe.Ctx(whole, kExpiry);
    ASSERT_TRUE(RenewStorageDeal(probe.keeper, ctx, m.renew));
  }
  // Measures the read of the renewed intent by itself, on the state the renewal left behind.
  chain::GasMeter last_read = chain::GasMeter::Infinite();
  {
    chain::Context ctx = probe.Ctx(last_read, kExpiry);
    ASSERT_TRUE(GetIntent(probe.keeper, ctx, probe.seeded.id));
  }
  // Shows that the renewal costs gas beyond that read, so the two measurements are not the same
  // work.
  ASSERT_GT(whole.Consumed(), last_read.Consumed());

  DealFixture f;
  renewed_fixture(f);
  // One unit short of the full cost, so the shortage falls on the last charge. If the whole took
  // 1000 and the read 200, a limit of 999 would let the first 800 pass and leave 199 for the read.
  chain::GasMeter short_meter(whole.Consumed() - 1);
  chain::Context ctx = f.Ctx(short_meter, kExpiry);
  auto got = RenewStorageDeal(f.keeper, ctx, m.renew);
  ASSERT_FALSE(got) << "answered expires_at_unix " << got->ExpiresAtUnix;
  // The kind is checked too, as a refusal for some other reason would also make the call fail.
  EXPECT_TRUE(got.error().Is(chain::kOutOfGasKind)) << got.error().Text();
}

// Runs settlement through real message routing, first signed by a stranger and then by the owner,
// on one stored intent.
TEST(DealMessages, TheRouterRunsTheDealMethods) {
  fakes::FakeServices services;
  const Keeper keeper = services.MakeKeeper();
  // The module and the direct store calls below use the same keeper, so the intent written by hand
  // is the one the routed message finds.
  StorageMsgModule module(keeper);
  TestChain c;
  ASSERT_NO_FATAL_FAILURE(c.Start({&module}));
  Hash id{};
  id.fill(0x42);
  {
    chain::Context ctx = c.Ctx();
    Intent in;
    in.SchemaVersion = 2;
    in.Owner = Addr(0x0C);
    in.SegmentCount = 1;
    // A pending intent still awaiting upload with 50 locked: settling it must close it and give
    // the whole 50 back.
    in.Status = kIntentStatusPending;
    in.StorageStatus = kStorageStatusAwaitingUpload;
    in.LockedFee = core::BigInt(50);
    ASSERT_TRUE(SetIntent(keeper, ctx, id, in));
  }
  auto run = [&](const proto::Message& msg) { return c.Run(kNow + 6, msg); };
  DealMessages theirs = Messages(Bech32(Addr(0x0D)), id);
  chain::TxResult refused = run(theirs.settle);
  EXPECT_FALSE(refused.Ok());
  // Searched for within the log and not compared whole, so text added around the error does not
  // matter.
  EXPECT_NE(refused.log.find("intent owner mismatch"), std::string::npos) << refused.log;
  chain::TxResult settled = run(Messages(Bech32(Addr(0x0C)), id).settle);
  ASSERT_TRUE(settled.Ok()) << settled.log;
  chain::Context ctx = c.Ctx();
  auto in = GetIntent(keeper, ctx, id);
  ASSERT_TRUE(in && in->found);
  // The stranger's attempt came first, so this also shows that its refusal left the intent open
  // for the owner to settle.
  EXPECT_EQ(in->value.Status, kIntentStatusSettled);
  EXPECT_EQ(in->value.RefundedFee, Amount(core::BigInt(50)));
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
