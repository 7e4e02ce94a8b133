/*
 * Exercises creating, closing and expiring upload sessions through the message functions, from the
 * request to the stored record, the money calls and the events. Each test builds its own
 * KeeperFixture, whose fake economics records every call by operation name and whose event list
 * grows until it is taken. Time moves by asking the fixture for another context at a later block
 * time, while the sessions made earlier stay readable. Many checks compare running totals, so an
 * unchanged count is the proof that a retry or refusal moved no money.
 */
#include "x/storage/keeper/upload/sessions/session_messages.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/core/bigint.h"
#include "platform/core/hex.h"
#include "x/storage/keeper/core/testing/keeper_fixture.h"
#include "x/storage/keeper/upload/sessions/session_store.h"

namespace zelk::storage::keeper {
namespace {

using testing::Addr;
using testing::Bech32;
using testing::KeeperFixture;
using testing::kNow;

// A request that is accepted as it stands, so a test changes one field and knows what caused the
// outcome. The expiry is counted from kNow and not from the context's time, which makes a retry
// built for a later block carry identical terms.
MsgCreateUploadSession CreateMsg(std::string ref = "") {
  MsgCreateUploadSession m;
  m.Signer = Bech32(Addr(0x11));
  m.FeeBudget = core::BigInt(1000);
  m.GasBudget = core::BigInt(0);
  m.ExpiresUnix = kNow + 3600;
  m.PlannedIntents = 2;
  m.ClientRef = std::move(ref);
  return m;
}

// Turns the response's byte string into the fixed-size key type that the store takes. The response
// must hold no more bytes than a Hash, and callers assert success before using it.
Hash IdOf(const MsgCreateUploadSessionResponse& r) {
  Hash h{};
  std::copy(r.SessionId.begin(), r.SessionId.end(), h.begin());
  return h;
}

// The default signer is the owner that CreateMsg uses; passing another address gives a close by a
// stranger.
MsgCloseUploadSession CloseMsg(const Hash& id, const Address& signer = Addr(0x11)) {
  MsgCloseUploadSession m;
  m.Signer = Bech32(signer);
  m.SessionId.assign(id.begin(), id.end());
  return m;
}

// Adds one for each recorded call with this operation name, since the fixture was built. A total
// that stays at 1 after a second request therefore shows that nothing was charged again.
int Count(const fakes::FakeEconomics& e, std::string_view op) {
  int n = 0;
  for (const auto& c : e.calls) n += c.operation == op;
  return n;
}

TEST(UploadSessionMessagesTest, CreateLocksBudgetsAndEmits) {
  KeeperFixture f;
  f.economics.snapshot.FinalizeFee = core::BigInt(4);
  chain::Context ctx = f.Ctx();
  auto got = CreateStorageUploadSession(f.keeper, ctx, CreateMsg());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_FALSE(got->Reused);
  // Exactly one call is expected: with a gas budget of zero the creation charges the session but
  // does not fund a gas account.
  ASSERT_EQ(f.economics.calls.size(), 1u);
  EXPECT_EQ(f.economics.calls[0], (fakes::EconomicsCall{"ChargeSessionCreate", Addr(0x11),
                                                        core::BigInt(1000), core::BigInt(0)}));
  // The record is read back through the store, so these checks cover what was saved and not just
  // what the response says.
  auto s = GetUploadSession(f.keeper, ctx, IdOf(*got));
  ASSERT_TRUE(s && s->found);
  EXPECT_EQ(s->value.TotalLocked, Amount(core::BigInt(1000)));
  EXPECT_EQ(s->value.FeeRemaining, Amount(core::BigInt(1000)));
  EXPECT_EQ(s->value.GasAccount, Address{});
  EXPECT_EQ(s->value.CreatedAtUnix, kNow);
  // The fee set on the fake before the creation must appear in the record, which shows that the
  // snapshot is taken when the session is created.
  EXPECT_EQ(s->value.FeeSnapshot.FinalizeFee, Amount(core::BigInt(4)));
  ASSERT_EQ(f.events.Events().size(), 1u);
  const chain::Event& e = f.events.Events()[0];
  EXPECT_EQ(e.type, "ostrel.storage_upload_session_created");
  // Attributes are checked by position: session id, owner, fee budget, gas budget. Reordering them
  // in the event breaks this test.
  EXPECT_EQ(e.attributes[0].value, core::HexEncode(IdOf(*got)));
  EXPECT_EQ(e.attributes[1].value, Bech32(Addr(0x11)));
  EXPECT_EQ(e.attributes[2].value, "1000");
  EXPECT_EQ(e.attributes[3].value, "0");
}

TEST(UploadSessionMessagesTest, GasBudgetFundsTheDerivedAccount) {
  KeeperFixture f;
  // Registers agent 0x33 under owner 0x11. Without an entry a message naming an agent is refused,
  // as the unregistered agent case below shows.
  f.economics.agents[Addr(0x33)] = Addr(0x11);
  MsgCreateUploadSession m = CreateMsg();
  m.Agent.assign(20, 0x33);
  m.GasBudget = core::BigInt(70);
  chain::Context ctx = f.Ctx();
  auto got = CreateStorageUploadSession(f.keeper, ctx, m);
  ASSERT_TRUE(got) << got.error().Text();
  auto s = GetUploadSession(f.keeper, ctx, IdOf(*got));
  ASSERT_TRUE(s && s->found);
  // The account depends on the session id, so the expected value can be worked out only after the
  // creation has answered.
  EXPECT_EQ(s->value.GasAccount, UploadSessionGasAccount(IdOf(*got)));
  // The lock covers both budgets: 1000 for fees plus 70 for gas gives 1070.
  EXPECT_EQ(s->value.TotalLocked, Amount(core::BigInt(1070)));
  EXPECT_EQ(Count(f.economics, "FundSessionGas"), 1);
}

TEST(UploadSessionMessagesTest, CreateRefusals) {
  struct Case {
    const char* name;
    std::function<void(MsgCreateUploadSession&)> edit;
    std::string error;
  };
  // Each row spoils one field of a good message and gives the full error text. Limits are
  // approached from just outside, such as 10001 planned intents, a reference of 65 bytes and an
  // expiry equal to the block time. The last row names an agent with a zero gas budget, so
  // registration is checked even when no gas is involved.
  const std::vector<Case> cases = {
      {"signer", [](MsgCreateUploadSession& m) { m.Signer = "x"; },
       "upload session record is invalid: signer must be a 20-byte address"},
      {"agent of 19 bytes", [](MsgCreateUploadSession& m) { m.Agent.assign(19, 1); },
       "upload session record is invalid: agent must be empty or 20 bytes"},
      {"zero fee budget", [](MsgCreateUploadSession& m) { m.FeeBudget = core::BigInt(0); },
       "upload session record is invalid: fee budget must be positive and gas budget "
       "non-negative"},
      {"no gas budget", [](MsgCreateUploadSession& m) { m.GasBudget = std::nullopt; },
       "upload session record is invalid: fee budget must be positive and gas budget "
       "non-negative"},
      {"planned 10001", [](MsgCreateUploadSession& m) { m.PlannedIntents = 10001; },
       "upload session record is invalid: planned intents 10001"},
      {"planned 0", [](MsgCreateUploadSession& m) { m.PlannedIntents = 0; },
       "upload session record is invalid: planned intents 0"},
      {"negative gas budget", [](MsgCreateUploadSession& m) { m.GasBudget = core::BigInt(-1); },
       "upload session record is invalid: fee budget must be positive and gas budget "
       "non-negative"},
      {"client ref of 65 bytes",
       [](MsgCreateUploadSession& m) { m.ClientRef = std::string(65, 'a'); },
       "upload session record is invalid: invalid client_ref"},
      {"expiry before the block time", [](MsgCreateUploadSession& m) { m.ExpiresUnix = kNow - 1; },
       "upload session record is invalid: expiry is outside the accepted window"},
      {"client ref with a blank", [](MsgCreateUploadSession& m) { m.ClientRef = "a b"; },
       "upload session record is invalid: invalid client_ref"},
      {"expiry at the block time", [](MsgCreateUploadSession& m) { m.ExpiresUnix = kNow; },
       "upload session record is invalid: expiry is outside the accepted window"},
      {"expiry a second past 30 days",
       [](MsgCreateUploadSession& m) { m.ExpiresUnix = kNow + 2'592'001; },
       "upload session record is invalid: expiry is outside the accepted window"},
      {"gas without agent", [](MsgCreateUploadSession& m) { m.GasBudget = core::BigInt(1); },
       "upload session record is invalid: a gas budget needs an agent"},
      {"unregistered agent", [](MsgCreateUploadSession& m) { m.Agent.assign(20, 0x44); },
       "agent key is not registered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each row keeps the cases apart, so the empty call list at the end speaks
    // for this row alone.
    KeeperFixture f;
    MsgCreateUploadSession m = CreateMsg();
    c.edit(m);
    chain::Context ctx = f.Ctx();
    auto got = CreateStorageUploadSession(f.keeper, ctx, m);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.error);
    // A refusal has to come before any money call, not be undone after one.
    EXPECT_TRUE(f.economics.calls.empty());
  }
  KeeperFixture f;
  chain::Context ctx = f.Ctx();
  // The accepted side of the upper limit: 30 days are 30 * 86400 = 2592000 seconds, so this expiry
  // passes while the row with one second more is refused.
  auto ok = CreateStorageUploadSession(f.keeper, ctx, [] {
    auto m = CreateMsg();
    m.ExpiresUnix = kNow + 2'592'000;
    return m;
  }());
  EXPECT_TRUE(ok) << ok.error().Text();
}

// The close message's refusals before anything moves, and a client reference bound to a session
// whose terms differ.
TEST(UploadSessionMessagesTest, CloseAndRetryRefusals) {
  KeeperFixture f;
  chain::Context ctx = f.Ctx();
  auto made = CreateStorageUploadSession(f.keeper, ctx, CreateMsg("job-1"));
  ASSERT_TRUE(made) << made.error().Text();
  const Hash id = IdOf(*made);
  struct Case {
    const char* name;
    MsgCloseUploadSession msg;
    std::string error;
  };
  MsgCloseUploadSession bad_signer = CloseMsg(id);
  bad_signer.Signer = "cosmos1nothing";
  // A length of 31 must be refused as malformed, and not be padded to some other id and reported
  // as not found.
  MsgCloseUploadSession short_id = CloseMsg(id);
  short_id.SessionId.resize(31);
  Hash other = id;
  // Flipping every bit of the first byte gives an id that surely differs from the real one while
  // keeping its full length.
  other[0] ^= 0xff;
  const std::vector<Case> cases = {
      {"signer", bad_signer, "upload session record is invalid: signer must be a 20-byte address"},
      {"id of 31 bytes", short_id, "upload session record is invalid: session id must be 32 bytes"},
      {"unknown session", CloseMsg(other), "upload session not found"},
      {"another owner", CloseMsg(id, Addr(0x12)),
       "upload session record is invalid: session belongs to another owner"},
  };
  // The rows share one fixture and one session. That works because each is refused without closing
  // it, so the later rows still meet an active session.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = CloseStorageUploadSession(f.keeper, ctx, c.msg);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.error);
    EXPECT_EQ(Count(f.economics, "CloseSessionEscrow"), 0);
  }
  // The same reference with another fee budget is another session's reference.
  MsgCreateUploadSession retry = CreateMsg("job-1");
  retry.FeeBudget = core::BigInt(1001);
  auto taken = CreateStorageUploadSession(f.keeper, ctx, retry);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().Text(),
            "upload session client_ref already belongs to another session: client_ref \"job-1\"");
  // The one charge belongs to the first creation; the refused retry added none.
  EXPECT_EQ(Count(f.economics, "ChargeSessionCreate"), 1);
}

TEST(UploadSessionMessagesTest, CloseRefundsOnlyWithoutOpenIntents) {
  KeeperFixture f;
  chain::Context ctx = f.Ctx();
  auto made = CreateStorageUploadSession(f.keeper, ctx, CreateMsg());
  ASSERT_TRUE(made);
  const Hash id = IdOf(*made);
  // An intent of the session is open and has spent part of the budget.
  auto s = GetUploadSession(f.keeper, ctx, id);
  // Puts the session in mid-use by editing the record directly: 360 of the 1000 is spent and 640
  // is left. The save accepts this because the remaining fee and the intent counters are not among
  // the immutable fields.
  s->value.FeeRemaining = core::BigInt(640);
  s->value.IntentCount = 1;
  s->value.OpenIntents = 1;
  ASSERT_TRUE(SetUploadSession(f.keeper, ctx, id, s->value));
  // Clears the creation event, so the emptiness check below sees only what the refused close might
  // emit.
  f.events.Take();

  chain::Context later = f.Ctx(kNow + 10);
  auto refused = CloseStorageUploadSession(f.keeper, later, CloseMsg(id));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "upload session still has open intents");
  EXPECT_EQ(Count(f.economics, "CloseSessionEscrow"), 0);
  EXPECT_TRUE(f.events.Events().empty());

  // The agent (or anyone but the owner) may not close it.
  auto stranger = CloseStorageUploadSession(f.keeper, later, CloseMsg(id, Addr(0x33)));
  ASSERT_FALSE(stranger);
  EXPECT_EQ(stranger.error().Text(),
            "upload session record is invalid: session belongs to another owner");

  // The intent settles; now the close refunds what is left.
  s->value.OpenIntents = 0;
  // The copy loaded earlier can be saved again because the refused closes changed nothing in the
  // record; only the open count differs, going from 1 to 0.
  ASSERT_TRUE(SetUploadSession(f.keeper, later, id, s->value));
  auto closed = CloseStorageUploadSession(f.keeper, later, CloseMsg(id));
  ASSERT_TRUE(closed) << closed.error().Text();
  // The refund is what remains, 640, and not the 1000 locked at creation.
  EXPECT_EQ(closed->RefundedFee, core::BigInt(640));
  EXPECT_EQ(closed->RefundedGas, core::BigInt(0));
  ASSERT_EQ(Count(f.economics, "CloseSessionEscrow"), 1);
  EXPECT_EQ(f.economics.calls.back().first, Amount(core::BigInt(640)));
  auto after = GetUploadSession(f.keeper, later, id);
  EXPECT_EQ(after->value.Status, kSessionStatusClosed);
  // After closing, the remaining fee has moved to the refunded field: 640 and 0 become 0 and 640.
  EXPECT_EQ(after->value.FeeRemaining, Amount(core::BigInt(0)));
  EXPECT_EQ(after->value.RefundedFee, Amount(core::BigInt(640)));
  // The closing time is the block time of the context that closed the session, ten seconds after
  // its creation.
  EXPECT_EQ(after->value.ClosedAtUnix, kNow + 10);
  ASSERT_EQ(f.events.Events().size(), 1u);
  EXPECT_EQ(f.events.Events()[0].type, "ostrel.storage_upload_session_closed");
  EXPECT_EQ(f.events.Events()[0].attributes[2].value, "640");

  // Closing again answers the recorded refunds, moving nothing and emitting nothing.
  auto twice = CloseStorageUploadSession(f.keeper, later, CloseMsg(id));
  ASSERT_TRUE(twice);
  // The answer must come from the recorded refund, since the remaining fee is already zero by now.
  EXPECT_EQ(twice->RefundedFee, core::BigInt(640));
  EXPECT_EQ(Count(f.economics, "CloseSessionEscrow"), 1);
  EXPECT_EQ(f.events.Events().size(), 1u);
}

TEST(UploadSessionMessagesTest, RetryReusedWhileOpenRefusedAfterClose) {
  KeeperFixture f;
  chain::Context ctx = f.Ctx();
  auto first = CreateStorageUploadSession(f.keeper, ctx, CreateMsg("job-7"));
  ASSERT_TRUE(first);
  // Remembers the event total so that the retry can be shown to add none, whatever the creation
  // emitted.
  const size_t events = f.events.Events().size();
  chain::Context later = f.Ctx(kNow + 60);
  // The same message a minute later is still a repeat: the new block time does not make the terms
  // differ.
  auto retry = CreateStorageUploadSession(f.keeper, later, CreateMsg("job-7"));
  ASSERT_TRUE(retry) << retry.error().Text();
  EXPECT_TRUE(retry->Reused);
  EXPECT_EQ(retry->SessionId, first->SessionId);
  EXPECT_EQ(Count(f.economics, "ChargeSessionCreate"), 1);
  EXPECT_EQ(f.events.Events().size(), events);

  // The session is still open here, so the refusal is due to the changed budget alone and its text
  // lacks the part about being no longer open.
  MsgCreateUploadSession bigger = CreateMsg("job-7");
  bigger.FeeBudget = core::BigInt(1001);
  auto differs = CreateStorageUploadSession(f.keeper, later, bigger);
  ASSERT_FALSE(differs);
  EXPECT_EQ(differs.error().Text(),
            "upload session client_ref already belongs to another session: client_ref \"job-7\"");

  ASSERT_TRUE(CloseStorageUploadSession(f.keeper, later, CloseMsg(IdOf(*first))));
  // Closing does not release the reference. The terms match again, so this time the refusal is
  // about the session's state and the message says so.
  auto after_close = CreateStorageUploadSession(f.keeper, later, CreateMsg("job-7"));
  ASSERT_FALSE(after_close);
  EXPECT_EQ(after_close.error().Text(),
            "upload session client_ref already belongs to another session: client_ref \"job-7\" "
            "names a session that is no longer open");
  EXPECT_EQ(Count(f.economics, "ChargeSessionCreate"), 1);
}

TEST(UploadSessionMessagesTest, RetryAfterExpiryIsRefused) {
  KeeperFixture f;
  chain::Context ctx = f.Ctx();
  ASSERT_TRUE(CreateStorageUploadSession(f.keeper, ctx, CreateMsg("job-8")));
  // Past its expiry but not yet swept: no longer open either.
  chain::Context late = f.Ctx(kNow + 3601);
  // The status is still active here, so the refusal rests on the time alone. The message's own
  // expiry has also passed by now, yet the expected error is about the reference, not the accepted
  // window.
  auto retry = CreateStorageUploadSession(f.keeper, late, CreateMsg("job-8"));
  ASSERT_FALSE(retry);
  EXPECT_NE(retry.error().Text().find("names a session that is no longer open"),
            std::string::npos);
  ASSERT_TRUE(ExpireDueUploadSessionsWithEconomics(f.keeper, late, kNow + 3601, 64));
  // After the sweep the stored status is no longer active, and the reference must still be held
  // and give the same refusal.
  auto swept = CreateStorageUploadSession(f.keeper, late, CreateMsg("job-8"));
  ASSERT_FALSE(swept);
  EXPECT_NE(swept.error().Text().find("names a session that is no longer open"),
            std::string::npos);
}

TEST(UploadSessionMessagesTest, ExpiryClosesSessionsWithoutOpenIntents) {
  KeeperFixture f;
  chain::Context ctx = f.Ctx();
  auto idle = CreateStorageUploadSession(f.keeper, ctx, CreateMsg());
  // The messages are identical and carry no reference, so they make two separate sessions and not
  // a reuse.
  auto busy = CreateStorageUploadSession(f.keeper, ctx, CreateMsg());
  ASSERT_TRUE(idle && busy);
  auto s = GetUploadSession(f.keeper, ctx, IdOf(*busy));
  s->value.IntentCount = 1;
  s->value.OpenIntents = 1;
  ASSERT_TRUE(SetUploadSession(f.keeper, ctx, IdOf(*busy), s->value));

  const int64_t t = kNow + 3601;
  chain::Context late = f.Ctx(t);
  auto n = ExpireDueUploadSessionsWithEconomics(f.keeper, late, t, 64);
  ASSERT_TRUE(n) << n.error().Text();
  // Both sessions count as expired, although only the idle one goes on to be closed.
  EXPECT_EQ(*n, 2u);
  auto a = GetUploadSession(f.keeper, late, IdOf(*idle));
  EXPECT_EQ(a->value.Status, kSessionStatusClosed);
  EXPECT_EQ(a->value.ClosedAtUnix, t);
  EXPECT_EQ(a->value.RefundedFee, Amount(core::BigInt(1000)));
  auto b = GetUploadSession(f.keeper, late, IdOf(*busy));
  // The open intent keeps this session at expired, so its escrow stays in place and the single
  // close call belongs to the idle one.
  EXPECT_EQ(b->value.Status, kSessionStatusExpired);
  EXPECT_EQ(Count(f.economics, "CloseSessionEscrow"), 1);
}

TEST(UploadSessionMessagesTest, ExpiryFailureLeavesNothing) {
  KeeperFixture f;
  chain::Context ctx = f.Ctx();
  auto one = CreateStorageUploadSession(f.keeper, ctx, CreateMsg());
  ASSERT_TRUE(one);
  // The failure is armed after the creation, so it hits the refund step of the sweep, when the
  // session is already due.
  f.economics.failures.FailOn("CloseSessionEscrow", core::Error::New("escrow refused"));
  const int64_t t = kNow + 3601;
  chain::Context late = f.Ctx(t);
  auto n = ExpireDueUploadSessionsWithEconomics(f.keeper, late, t, 64);
  ASSERT_FALSE(n);
  auto s = GetUploadSession(f.keeper, late, IdOf(*one));
  // The sweep changes the status before it refunds, so an active record shows that the failed
  // sweep's earlier write was not kept. A session left at expired here would mean a partial
  // result.
  EXPECT_EQ(s->value.Status, kSessionStatusActive);
}

}  // namespace
}  // namespace zelk::storage::keeper
