// The miner exit status and the chain totals through the query router.
#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "x/storage/keeper/core/state/intent_totals.h"
#include "x/storage/keeper/service/queries/tests/query_fixture.h"
#include "x/storage/types/records/state_delete_task.h"
#include "x/storage/types/records/state_receipt.h"

namespace zelk::storage::keeper::testing {
namespace {

using ExitQueriesTest = QueryFixture;

// Drives the ChainStats and MinerExitStatus queries and compares the answers with records written
// just before. Intents and summaries go in through the fixture and this helper, then the request
// travels as marshalled bytes through the router and the response is decoded again. The totals
// tests build their own stores, so that one test can compare several chains. The exit test writes
// pending activations and delete tasks under their raw keys and reads one miner's answer. Writing
// a summary for an id that has one replaces it.
void PutSummary(KeeperFixture& f, const Hash& id, uint64_t bytes) {
  CommitSummary s;
  s.SchemaVersion = 2;
  s.ReceiptBitmap = core::Bytes(113, 0);
  s.CommittedBytes = bytes;
  chain::Context ctx = f.Ctx();
  ASSERT_TRUE(SetCommitSummary(f.keeper, ctx, id, s).has_value());
}

// A fresh store, with the intent totals kept from the start or not at all.
struct StatsChain : QueryFixture {
  // Storing zeroed totals before the first intent starts the chain in kept mode; with false no
  // totals record is written and the query has to walk. EXPECT is used because gtest's ASSERT
  // macros cannot be used in a constructor.
  explicit StatsChain(bool kept) {
    chain::Context ctx = Ctx();
    if (kept) {
      EXPECT_TRUE(SetIntentTotals(keeper, ctx, {}).has_value());
    }
  }
  // The empty body lets a test create this fixture as a plain local object, one fresh store for
  // each mode or size.
  void TestBody() override {}
  QueryChainStatsResponse Stats(chain::Gas* gas = nullptr) {
    auto bytes = QueryChainStatsRequest{}.Marshal();
    EXPECT_TRUE(bytes.has_value());
    // An infinite meter counts the gas without ever stopping the query, so Consumed() gives its
    // full cost.
    chain::GasMeter meter = chain::GasMeter::Infinite();
    chain::Context ctx = Ctx(meter);
    chain::QueryAnswer a = router.Query(ctx, "/zelk.storage.Query/ChainStats", *bytes);
    EXPECT_EQ(a.code, chain::kGrpcOk);
    QueryChainStatsResponse r;
    EXPECT_TRUE(r.Unmarshal(a.value).has_value());
    if (gas != nullptr) *gas = meter.Consumed();
    return r;
  }
};

// The same answers from the running totals as from the walk of every intent.
TEST(ChainStats, CountsAndSaturatesTheSignedByteTotalWithOrWithoutTheTotals) {
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "totals kept" : "walked");
    StatsChain f(kept);
    auto empty = f.Stats();
    EXPECT_EQ(empty.IntentsTotal, 0u);
    EXPECT_EQ(empty.TotalUploadedBytes, 0);

    Intent finalized = QueryFixture::BasicIntent(Addr(0x21));
    finalized.Status = 5;
    f.PutIntent(QueryFixture::Id(0x01), finalized);
    // The byte total comes from the summary, not from the intent: the second intent below has no
    // summary and adds nothing.
    PutSummary(f, QueryFixture::Id(0x01), 1000);
    Intent expired = QueryFixture::BasicIntent(Addr(0x21));
    expired.Status = 6;
    f.PutIntent(QueryFixture::Id(0x02), expired);
    auto one = f.Stats();
    EXPECT_EQ(one.IntentsTotal, 2u);
    EXPECT_EQ(one.IntentsFinalized, 1u);
    EXPECT_EQ(one.TotalUploadedBytes, 1000);

    // The finalised one ends, the other is finalised, a summary is written again.
    finalized.Status = 7;
    // Leaving status 5 must take one off the finalized count, and the other intent's move to 5
    // adds one: 1 - 1 + 1 = 1.
    f.PutIntent(QueryFixture::Id(0x01), finalized);
    expired.Status = 5;
    f.PutIntent(QueryFixture::Id(0x02), expired);
    // Writing the same status twice must not count the intent twice.
    f.PutIntent(QueryFixture::Id(0x02), expired);
    // A replaced summary counts by its difference, 1000 - 1000 + 400 = 400, although its intent is
    // no longer in status 5.
    PutSummary(f, QueryFixture::Id(0x01), 400);
    auto moved = f.Stats();
    EXPECT_EQ(moved.IntentsTotal, 2u);
    EXPECT_EQ(moved.IntentsFinalized, 1u);
    EXPECT_EQ(moved.TotalUploadedBytes, 400);

    // Two summaries near the top of the unsigned range: the signed total stops at its maximum,
    // and comes down again when they do.
    PutSummary(f, QueryFixture::Id(0x02), std::numeric_limits<uint64_t>::max() - 5);
    // The true sum is 2^64 - 6 + 400, so an unsigned 64-bit sum would wrap round to 394 instead of
    // stopping at the maximum.
    EXPECT_EQ(f.Stats().TotalUploadedBytes, std::numeric_limits<int64_t>::max());
    PutSummary(f, QueryFixture::Id(0x01), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(f.Stats().TotalUploadedBytes, std::numeric_limits<int64_t>::max());
    PutSummary(f, QueryFixture::Id(0x01), uint64_t{1} << 61);
    PutSummary(f, QueryFixture::Id(0x02), uint64_t{1} << 61);
    // 2^61 + 2^61 = 2^62 fits again. A running total that had been cut to the maximum when written
    // could not come back to this exact value.
    EXPECT_EQ(f.Stats().TotalUploadedBytes, int64_t{1} << 62);
  }
}

// With the totals kept the answer costs the same whatever the number of intents.
TEST(ChainStats, TheKeptTotalsAnswerWithoutWalkingTheIntents) {
  std::map<uint32_t, chain::Gas> gas;
  for (const uint32_t n : {5u, 300u}) {
    StatsChain f(true);
    for (uint32_t i = 0; i < n; ++i) {
      Intent in = QueryFixture::BasicIntent(Addr(0x21));
      // Even positions are finalized: 0, 2 and 4 of five give 3, and 150 of 300, which is the (n +
      // 1) / 2 expected below.
      in.Status = i % 2 == 0 ? 5 : 2;
      f.PutIntent(QueryFixture::IdOf(i + 1), in);
      PutSummary(f, QueryFixture::IdOf(i + 1), 10);
    }
    const QueryChainStatsResponse r = f.Stats(&gas[n]);
    EXPECT_EQ(r.IntentsTotal, n);
    EXPECT_EQ(r.IntentsFinalized, (n + 1) / 2);
    EXPECT_EQ(r.TotalUploadedBytes, 10 * int64_t{n});
  }
  // The gas must be exactly equal; a single extra read per intent would set the two sizes apart.
  EXPECT_EQ(gas[300], gas[5]);
}

TEST_F(ExitQueriesTest, ExitStatusListsItsBlockersPendingIntentsAndTasks) {
  AddMiner(4, 1 << 30);
  Miner m = GetMiner(4);
  // The exit status draws on the miner record too: the 7 reserved bytes come back as
  // PendingReservedBytes.
  m.StoredBytes = 10;
  m.ReservedBytes = 7;
  chain::Context ctx = Ctx();
  ASSERT_TRUE(registry.SetMiner(ctx, m).has_value());

  Intent committing = BasicIntent(Addr(0x21));
  committing.Status = 2;
  committing.FileSize = 4096;
  PutIntent(Id(0x01), committing);
  Intent finalized = BasicIntent(Addr(0x21));
  finalized.Status = 5;
  PutIntent(Id(0x02), finalized);
  // Writes the row straight to the store under 0x9C, intent, miner in four bytes and slot in two,
  // both big-endian. No intent has to exist, which allows the row of an absent one below.
  auto pending = [&](const Hash& intent, uint32_t miner, uint16_t slot, uint64_t size) {
    const core::Bytes key = KeyOf({0x9C}, {intent, BigEndian(miner, 4), BigEndian(slot, 2)});
    PendingActivation p;
    p.MinerID = miner;
    p.ShardSize = size;
    PutRaw(key, EncodePendingActivation(p));
  };
  pending(Id(0x01), 4, 0, 100);
  pending(Id(0x01), 4, 1, 200);
  pending(Id(0x01), 4, 7, 300);
  pending(Id(0x02), 4, 0, 999);  // finalized: counts nowhere
  pending(Id(0x03), 4, 0, 999);  // absent intent
  pending(Id(0x01), 5, 2, 999);  // another miner

  auto task = [&](uint8_t reason, uint8_t status, uint16_t segment) {
    DeleteTask t;
    t.SchemaVersion = 2;
    t.IntentID = Id(0x01);
    t.MinerID = 4;
    t.SegmentIndex = segment;
    t.Generation = 1;
    t.Reason = reason;
    t.Status = status;
    // The task id is computed from the task, so the other fields must be filled in first.
    t.TaskID = DeleteTaskIDOf(t);
    PutRaw(KeyOf({0x92, 0x01}, {t.TaskID}), *EncodeDeleteTask(t));
  };
  task(1, 1, 0);  // purge, pending
  task(2, 1, 1);  // drain, pending
  task(2, 2, 2);  // drain, completed
  task(2, 3, 3);  // drain, expired

  QueryMinerExitStatusRequest req;
  req.MinerAddress = Bech32(m.Address);
  auto a = Ask<QueryMinerExitStatusResponse>("MinerExitStatus", req);
  ASSERT_EQ(a.code, chain::kGrpcOk) << a.text;
  const QueryMinerExitStatusResponse& r = a.response;
  EXPECT_EQ(r.Status, "active");
  EXPECT_FALSE(r.Draining);
  EXPECT_EQ(r.UnfinalizedReceipts, 3u);
  ASSERT_EQ(r.PendingIntents.size(), 1u);
  // 100 + 200 + 300: the three slots of one intent are summed into a single entry.
  EXPECT_EQ(r.PendingIntents[0].MinerBytes, 600u);
  EXPECT_EQ(r.PendingIntents[0].IntentBytes, 4096u);
  EXPECT_EQ(r.PendingIntents[0].Status, "committing");
  EXPECT_EQ(r.PendingIntents[0].Kind, "unfinalized");
  EXPECT_EQ(r.PendingUnfinalizedBytes, 600u);
  EXPECT_EQ(r.PendingReservedBytes, 7u);
  // Pending tasks of either reason count here, the purge and the drain.
  EXPECT_EQ(r.CleanupPending, 2u);
  // Of the three drain tasks one is pending and one done; the expired one shows in the total
  // alone.
  EXPECT_EQ(r.DrainTasksTotal, 3u);
  EXPECT_EQ(r.DrainTasksPending, 1u);
  EXPECT_EQ(r.DrainTasksDone, 1u);
  EXPECT_EQ(r.CooldownSeconds, 604800);
  EXPECT_EQ(r.RedeemAtUnix, 0);
  std::vector<std::string> codes;
  for (const MinerExitBlocker& b : r.Blockers) codes.push_back(b.Code);
  // The comparison covers the order of the blockers as well as their codes.
  EXPECT_EQ(codes, (std::vector<std::string>{"active_storage", "pending_reservations",
                                             "unfinalized_receipts"}));
  EXPECT_FALSE(r.Truncated);
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
