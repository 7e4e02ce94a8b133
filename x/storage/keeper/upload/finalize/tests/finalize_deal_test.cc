/*
 * Sends finalize messages through FinalizeStorageIntent and looks at what comes back, what the
 * store holds and which events were emitted. A test builds a FinalizeFixture, runs CommitAll to
 * bring the intent to the uploaded state, then bends the stored intent, the session or the message
 * before sending. The order matters: edits go on top of the committed state, and events left by
 * the commits are taken out before the send so that indexes into the event list refer to the
 * finalize call alone. The fixture's economics double supplies the policy parameters, can be told
 * to fail, and records its calls.
 */
#include "x/storage/keeper/upload/finalize/finalize_deal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/encoding/account_address.h"
#include "x/storage/keeper/upload/finalize/tests/finalize_fixture.h"
#include "x/storage/keeper/upload/sessions/session_store.h"

namespace zelk::storage::keeper::testing {
namespace {

// Valid as built, with the seeded owner as signer and the full 32-byte id, so a case has to spoil
// only the field it is about.
MsgFinalizeDeal DealMsg(FinalizeFixture& f) {
  MsgFinalizeDeal m;
  m.Signer = Bech32(f.seeded.owner);
  m.IntentId.assign(f.id().begin(), f.id().end());
  return m;
}

// Runs at block time kNow and height 20, the time the deadline cases are measured against. A null
// `k` means the fixture's own keeper; the refusal test passes another one to run without
// economics.
core::Result<MsgFinalizeDealResponse> Send(FinalizeFixture& f, const MsgFinalizeDeal& m,
                                           const Keeper* k = nullptr) {
  chain::Context ctx = f.Ctx(kNow, 20);
  return FinalizeStorageIntent(k ? *k : f.keeper, ctx, m);
}

Hash SessionIdOf(uint8_t b) {
  Hash h{};
  h.fill(b);
  return h;
}

// The terms differ from the parameters used elsewhere (2000 bps against 1000, an hourly epoch
// against a daily one), so a result shows which source was read. Two open intents leave room to
// see the count drop by exactly one.
UploadSession FrozenSession(const Address& owner) {
  UploadSession s;
  s.SchemaVersion = 2;
  s.Status = kSessionStatusExpired;  // an expired session still lends its frozen terms
  s.Owner = owner;
  s.TotalLocked = core::BigInt(2'000'000);
  s.FeeRemaining = core::BigInt(0);
  s.GasBudget = core::BigInt(0);
  s.RefundedFee = core::BigInt(0);
  s.RefundedGas = core::BigInt(0);
  s.FeeSnapshot.SchemaVersion = 2;
  s.FeeSnapshot.FoundationShareBps = 2000;
  s.FeeSnapshot.ReleaseEpochSeconds = 3600;
  s.FeeSnapshot.PermanentWindowSeconds = 1000;
  s.CreatedAtUnix = kNow - 5000;
  s.ExpiresUnix = kNow - 10;
  s.IntentCount = 2;
  s.OpenIntents = 2;
  s.PlannedIntents = 2;
  return s;
}

TEST(FinalizeDeal, RefusalsComeInOrder) {
  struct Case {
    std::string name;
    std::function<void(FinalizeFixture&, MsgFinalizeDeal&)> setup;
    bool without_economics;
    std::string want;  // "<id>" stands for the intent id
  };
  // The decoder's own message is fetched at run time, so only the "invalid signer: " prefix is
  // fixed here and a rewording in the decoder does not break the test.
  const std::string bad_signer =
      "invalid signer: " + encoding::AccountAddressFromBech32("x").error().Text();
  // Rows that carry two faults pin the order of the checks, because the expected text belongs to
  // the one that must be found first: economics before signer, signer before id length, owner
  // before status.
  const std::vector<Case> cases = {
      {"no economics, bad signer", [](FinalizeFixture&, MsgFinalizeDeal& m) { m.Signer = "x"; },
       true, "storage economics adapter is unavailable"},
      {"bad signer, short id",
       [](FinalizeFixture&, MsgFinalizeDeal& m) {
         m.Signer = "x";
         m.IntentId.pop_back();
       },
       false, bad_signer},
      {"short id", [](FinalizeFixture&, MsgFinalizeDeal& m) { m.IntentId.pop_back(); }, false,
       "intent_id must be 32 bytes"},
      {"unknown intent", [](FinalizeFixture&, MsgFinalizeDeal& m) { m.IntentId[0] ^= 1; }, false,
       "intent <other> not found"},
      {"another signer, finalised intent",
       [](FinalizeFixture& f, MsgFinalizeDeal& m) {
         // Status 5 is what a finished intent holds, and its owner gets Ok on a repeat. A stranger
         // must still be refused, so ownership has to be checked before that early answer.
         f.EditIntent([](Intent& i) { i.Status = 5; });
         m.Signer = Bech32(Addr(0x99));
       },
       false, "intent owner mismatch"},
      {"pending",
       [](FinalizeFixture& f, MsgFinalizeDeal&) { f.EditIntent([](Intent& i) { i.Status = 1; }); },
       false, "intent status 1 is not ready"},
      {"deadline at the block time",
       [](FinalizeFixture& f, MsgFinalizeDeal&) {
         // A deadline equal to the block time already counts as passed; kNow + 1, used in the next
         // test, is the earliest that still works.
         f.EditIntent([](Intent& i) { i.DeadlineUnix = kNow; });
       },
       false, "intent upload deadline expired"},
      {"session record gone",
       [](FinalizeFixture& f, MsgFinalizeDeal&) {
         // The intent names a session but no record is stored under it. That is an error, not a
         // reason to fall back on the current parameters.
         f.AttachSession(SessionIdOf(0x31), std::nullopt);
       },
       false, "finalize economics are invalid: frozen session policy is unavailable"},
      {"session of another owner",
       [](FinalizeFixture& f, MsgFinalizeDeal&) {
         // A stored session with the wrong owner gives the same text as a missing one.
         f.AttachSession(SessionIdOf(0x31), FrozenSession(Addr(0x99)));
       },
       false, "finalize economics are invalid: frozen session policy is unavailable"},
      {"parameters unreadable",
       [](FinalizeFixture& f, MsgFinalizeDeal&) {
         // A failed parameter read comes through with its own text, without the "finalize
         // economics are invalid" prefix of the session cases.
         f.economics.failures.FailOn("FinalizePolicy",
                                     core::Error::New("storage epoch interval is not positive"));
       },
       false, "storage epoch interval is not positive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinalizeFixture f;
    f.CommitAll();
    MsgFinalizeDeal m = DealMsg(f);
    c.setup(f, m);
    // Taken after the setup, so that its edits are part of the baseline and a difference can only
    // come from the refused call.
    const auto before = f.Dump();
    f.events.Take();
    const Keeper bare = f.keeper.WithEconomics(nullptr);
    auto r = Send(f, m, c.without_economics ? &bare : nullptr);
    ASSERT_FALSE(r);
    std::string want = c.want;
    if (auto at = want.find("<id>"); at != std::string::npos) want.replace(at, 4, f.IdHex());
    // The table is built before any fixture exists, so ids are filled in here. This one is read
    // from the message after the setup flipped a bit of its first byte.
    if (auto at = want.find("<other>"); at != std::string::npos) {
      want.replace(at, 7, core::HexEncode(core::ByteView(m.IntentId)));
    }
    EXPECT_EQ(r.error().Text(), want);
    EXPECT_EQ(f.Dump(), before);
    EXPECT_TRUE(f.events.Events().empty());
  }
}

TEST(FinalizeDeal, TheOwnerFinalisesUnderTheParameters) {
  FinalizeFixture f;
  f.CommitAll();
  // In order: foundation, validator and retrieval shares in bps, release epoch and permanent
  // window in seconds.
  f.economics.finalize_policy = {1000, 500, 250, 86'400, 946'080'000};
  // One second before the deadline the deal may still be finalised.
  f.EditIntent([](Intent& i) { i.DeadlineUnix = kNow + 1; });
  f.events.Take();
  MsgFinalizeDeal m = DealMsg(f);
  auto r = Send(f, m);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->Ok);
  const Intent in = f.ReadIntent();
  EXPECT_EQ(in.Status, 5);
  EXPECT_EQ(in.FinalizeSource, 1);
  // Settlement moves the whole locked fee to paid, so a later call finds nothing left to settle.
  EXPECT_EQ(in.PaidFee, core::BigInt(1'000'000));
  EXPECT_EQ(in.LockedFee, core::BigInt(0));
  ASSERT_EQ(
      EventTypesOf(f.events.Events()),
      (std::vector<std::string>{"ostrel.storage_fee_settled", "ostrel.storage_finalize_deal"}));
  // 1,000,000 less 100,000, 50,000 and 25,000 for the three shares.
  EXPECT_EQ(EventAttrOf(f.events.Events()[0], "pending_miner_release"), "825000");
  const chain::Event& done = f.events.Events()[1];
  EXPECT_EQ(done.attributes.size(), 2u);
  EXPECT_EQ(EventAttrOf(done, "intent_id"), f.IdHex());
  EXPECT_EQ(EventAttrOf(done, "owner"), m.Signer);

  // Twice more: Ok, nothing emitted, no fee moved.
  const size_t calls = f.economics.calls.size();
  for (int i = 0; i < 2; ++i) {
    f.events.Take();
    auto again = Send(f, m);
    ASSERT_TRUE(again) << again.error().Text();
    EXPECT_TRUE(again->Ok);
    EXPECT_TRUE(f.events.Events().empty());
  }
  EXPECT_EQ(f.economics.calls.size(), calls);
}

TEST(FinalizeDeal, ASessionBackedIntentTakesItsFrozenTerms) {
  FinalizeFixture f;
  f.CommitAll();
  const Hash sid = SessionIdOf(0x31);
  f.AttachSession(sid, FrozenSession(f.seeded.owner));
  // Any request for the parameters would now fail the call, so success means the session's
  // snapshot was enough.
  f.economics.failures.FailOn("FinalizePolicy", core::Error::New("not to be asked"));
  f.events.Take();
  auto r = Send(f, DealMsg(f));
  ASSERT_TRUE(r) << r.error().Text();
  // 20% to the foundation: 800,000 for the miners, released hourly.
  EXPECT_EQ(EventAttrOf(f.events.Events()[0], "pending_miner_release"), "800000");
  chain::Context ctx = f.Ctx();
  auto s = GetUploadSession(f.keeper, ctx, sid);
  ASSERT_TRUE(s && s->found);
  // The session started with two open intents; finalising this one closes it there too.
  EXPECT_EQ(s->value.OpenIntents, 1u);
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
