/*
 * Drives the upload module through whole blocks with recorded economics in place of a bank. The
 * tests send messages through the chain, take ids from the responses, and then read the stored
 * intents and sessions to see what the messages left behind. One test follows a session from
 * opening to close, one checks how many due sessions a block expires, and one checks the pause
 * rule. The miners must be added before an intent is created, and times move forward from kNow
 * because expiry depends on the block time.
 */
#include <gtest/gtest.h>

#include "platform/core/bigint.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/keeper/core/testing/intent_messages.h"
#include "x/storage/keeper/service/testing/upload_chain.h"
#include "x/storage/keeper/upload/sessions/session_store.h"
#include "x/storage/types/params/params_defaults.h"

namespace zelk::storage::keeper {
namespace {

using testing::Addr;
using testing::Bech32;
using testing::IntentMessage;
using testing::kNow;
using testing::ResponseOf;
using testing::UploadChain;

// A wrong length yields the zero hash and no failure here; the lookups that follow would then
// miss.
Hash ToHash(const core::Bytes& b) {
  Hash h{};
  if (b.size() == h.size()) std::copy(b.begin(), b.end(), h.begin());
  return h;
}

// The signer is the same as in CloseMsg, so one owner opens and closes. The gas budget is zero,
// which leaves the fee escrow as the one amount to follow. `expires` is absolute time, and without
// `ref` the message carries an empty client reference.
MsgCreateUploadSession SessionMsg(int64_t expires, std::string ref = "") {
  MsgCreateUploadSession m;
  m.Signer = Bech32(Addr(0x11));
  m.FeeBudget = core::BigInt(1'000'000);
  m.GasBudget = core::BigInt(0);
  m.ExpiresUnix = expires;
  m.PlannedIntents = 4;
  m.ClientRef = std::move(ref);
  return m;
}

MsgCloseUploadSession CloseMsg(const Hash& id) {
  MsgCloseUploadSession m;
  m.Signer = Bech32(Addr(0x11));
  m.SessionId.assign(id.begin(), id.end());
  return m;
}

// A session is opened, pays for an intent, refuses to close while the intent is open, and
// closes with its refund once the intent is settled; all through the message router.
TEST(UploadFlowTest, SessionOpenedUsedAndClosedThroughTheRouter) {
  UploadChain c;
  // Round prices are set before Start so that the locked fee can be worked out by hand further
  // down.
  c.economics.snapshot.BaseFeePerBytePerDay = core::BigInt(1);
  c.economics.snapshot.FixedFeePerIntent = core::BigInt(10);
  c.Start();
  for (uint32_t id = 1; id <= 3; ++id) c.AddMiner(id, 1ull << 30);

  chain::TxResult opened = c.Run(kNow + 5, SessionMsg(kNow + 3600, "batch-1"));
  ASSERT_TRUE(opened.Ok()) << opened.log;
  const Hash sid = ToHash(ResponseOf<MsgCreateUploadSessionResponse>(opened).SessionId);

  // The same message with the same reference a second later must return the first session, marked
  // as reused, and not open another.
  chain::TxResult retried = c.Run(kNow + 6, SessionMsg(kNow + 3600, "batch-1"));
  ASSERT_TRUE(retried.Ok()) << retried.log;
  auto reuse = ResponseOf<MsgCreateUploadSessionResponse>(retried);
  EXPECT_TRUE(reuse.Reused);
  EXPECT_EQ(ToHash(reuse.SessionId), sid);

  MsgCreateIntent intent = IntentMessage(Addr(0x11), {8000, 2000});
  intent.SessionId.assign(sid.begin(), sid.end());
  chain::TxResult created = c.Run(kNow + 7, intent);
  ASSERT_TRUE(created.Ok()) << created.log;
  const Hash iid = ToHash(ResponseOf<MsgCreateIntentResponse>(created).IntentId);
  {
    chain::Context ctx = c.Ctx();
    auto stored = GetIntent(c.keeper(), ctx, iid);
    ASSERT_TRUE(stored && stored->found);
    EXPECT_TRUE(stored->value.HasSession);
    // 10,000 bytes for a day at one per byte, plus the fixed fee.
    EXPECT_EQ(stored->value.LockedFee, Amount(core::BigInt(10'010)));
    auto s = GetUploadSession(c.keeper(), ctx, sid);
    // The lock comes out of the session's budget: 1,000,000 - 10,010 = 989,990 remain, the same
    // sum that the close pays back.
    EXPECT_EQ(s->value.FeeRemaining, Amount(core::BigInt(1'000'000 - 10'010)));
    EXPECT_EQ(s->value.OpenIntents, 1u);
  }

  // With one intent still open the close must fail, otherwise the escrow that backs it would be
  // paid out.
  chain::TxResult early = c.Run(kNow + 8, CloseMsg(sid));
  EXPECT_FALSE(early.Ok());
  EXPECT_NE(early.log.find("upload session still has open intents"), std::string::npos);

  {
    // The intent's settlement counts it down (settlement itself is another flow's).
    chain::Context ctx = c.Ctx();
    // The record is read, changed and written back whole, so the other fields, FeeRemaining among
    // them, stay as the intent left them.
    auto s = GetUploadSession(c.keeper(), ctx, sid);
    s->value.OpenIntents = 0;
    ASSERT_TRUE(SetUploadSession(c.keeper(), ctx, sid, s->value));
  }
  chain::TxResult closed = c.Run(kNow + 9, CloseMsg(sid));
  ASSERT_TRUE(closed.Ok()) << closed.log;
  auto refunds = ResponseOf<MsgCloseUploadSessionResponse>(closed);
  EXPECT_EQ(refunds.RefundedFee, core::BigInt(1'000'000 - 10'010));
  int closed_events = 0;
  for (const chain::Event& e : closed.events) {
    // The comparison adds 1 for a matching event and 0 otherwise, so a doubled event would be
    // noticed as well as an absent one.
    closed_events += e.type == "ostrel.storage_upload_session_closed";
  }
  EXPECT_EQ(closed_events, 1);

  // The reference stays bound to the closed session: a retry is refused, not reused.
  chain::TxResult late_retry = c.Run(kNow + 10, SessionMsg(kNow + 3600, "batch-1"));
  EXPECT_FALSE(late_retry.Ok());
  EXPECT_NE(late_retry.log.find("names a session that is no longer open"), std::string::npos);
}

// Checks the limit on expiry work in one block: 70 due sessions are closed as 64 and then 6,
// earliest expiry first.
TEST(UploadFlowTest, SeventyDueSessionsTakeTwoBlocks) {
  UploadChain c;
  c.Start();
  std::vector<MsgCreateUploadSession> msgs;
  // Expiries run from kNow + 100 to kNow + 169, one second apart, so the index in `msgs` is also
  // the expiry order that the checks below rely on.
  for (int i = 0; i < 70; ++i) msgs.push_back(SessionMsg(kNow + 100 + i));
  std::vector<const proto::Message*> ptrs;
  // The pointers refer to elements of `msgs`, which must not grow after this point.
  for (const auto& m : msgs) ptrs.push_back(&m);
  chain::BlockResult opened = c.Block(kNow + 1, ptrs);
  std::vector<Hash> ids;
  for (const chain::TxResult& r : opened.txs) {
    ASSERT_TRUE(r.Ok()) << r.log;
    ids.push_back(ToHash(ResponseOf<MsgCreateUploadSessionResponse>(r).SessionId));
  }
  ASSERT_EQ(ids.size(), 70u);

  // Reads the statuses afresh on each call, in the order the sessions were opened, so it can be
  // used after both blocks.
  auto statuses = [&] {
    chain::Context ctx = c.Ctx();
    std::vector<uint8_t> out;
    for (const Hash& id : ids) out.push_back(GetUploadSession(c.keeper(), ctx, id)->value.Status);
    return out;
  };
  // Counts recorded while the sessions were being opened are dropped, so the list starts with the
  // next block.
  c.module.expired_per_block.clear();
  // An empty block at kNow + 1000 is past the last expiry, so the whole set is due and just the
  // limit holds sessions back.
  c.Block(kNow + 1000, {});
  ASSERT_EQ(c.module.expired_per_block, std::vector<uint32_t>{64});
  std::vector<uint8_t> after_one = statuses();
  for (size_t i = 0; i < 70; ++i) {
    SCOPED_TRACE(i);
    // The 64 with the earliest expiry are closed with their refunds, the rest still active.
    EXPECT_EQ(after_one[i], i < 64 ? kSessionStatusClosed : kSessionStatusActive);
  }
  c.Block(kNow + 1001, {});
  ASSERT_EQ(c.module.expired_per_block, (std::vector<uint32_t>{64, 6}));
  for (uint8_t s : statuses()) EXPECT_EQ(s, kSessionStatusClosed);
  int refunds = 0;
  // One escrow close per session over the two blocks; a session handled twice or left out would
  // make the sum differ from 70.
  for (const auto& call : c.economics.calls) refunds += call.operation == "CloseSessionEscrow";
  EXPECT_EQ(refunds, 70);
}

TEST(UploadFlowTest, PausedSurfaceRefusesWritesButNotGovernance) {
  UploadChain c;
  c.Start();
  for (uint32_t id = 1; id <= 3; ++id) c.AddMiner(id, 1ull << 30);
  // The pause is set after the miners are in place, so a refusal cannot come from a lack of
  // miners.
  c.pause.SetPaused(txblacklist::kSurfaceStorage);

  chain::TxResult intent = c.Run(kNow + 1, IntentMessage(Addr(0x11), {4000}));
  EXPECT_EQ(intent.codespace, "txblacklist");
  EXPECT_EQ(intent.code, 1205u);
  EXPECT_NE(intent.log.find("storage write surface is paused: write surface is paused"),
            std::string::npos)
      << intent.log;
  chain::TxResult session = c.Run(kNow + 1, SessionMsg(kNow + 3600));
  EXPECT_EQ(session.code, 1205u);
  // Neither refused message reached the economics, which shows that the check comes before any
  // money is moved.
  EXPECT_TRUE(c.economics.calls.empty());

  // Parameter updates are exempt from the pause, so this must pass while storage is still paused.
  // It is signed by the governance authority.
  MsgUpdateParams update;
  update.Signer = testing::Authority();
  update.Params = DefaultParams();
  chain::TxResult governed = c.Run(kNow + 2, update);
  EXPECT_TRUE(governed.Ok()) << governed.log;

  // Another surface's pause leaves storage writable.
  c.pause.SetPaused(txblacklist::kSurfaceAgentKey);
  // The same kind of intent that was refused above now goes through.
  chain::TxResult resumed = c.Run(kNow + 3, IntentMessage(Addr(0x11), {4000}));
  EXPECT_TRUE(resumed.Ok()) << resumed.log;
}

}  // namespace
}  // namespace zelk::storage::keeper
