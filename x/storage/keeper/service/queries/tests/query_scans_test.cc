// The record walks, the miner lookups by id and the views that read nothing.
#include "x/storage/keeper/service/queries/query_scans.h"

#include <gtest/gtest.h>

#include "x/storage/keeper/service/queries/deal_views.h"
#include "x/storage/keeper/service/queries/registry_views.h"
#include "x/storage/keeper/service/queries/tests/query_fixture.h"
#include "x/storage/types/records/state_intent.h"

namespace zelk::storage::keeper::testing {
namespace {

using QueryScansTest = QueryFixture;

// A good intent key is the prefix byte and 32 id bytes, 33 in all. The extra zero byte makes 34,
// and the key sorts between ids 0x01 and 0x03, so the visitor sees the first row and not the
// third.
TEST_F(QueryScansTest, AKeyOfTheWrongWidthEndsTheWalkAfterTheRowsBeforeIt) {
  PutIntent(Id(0x01), BasicIntent(Addr(0x21)));
  PutRaw(KeyOf({0x80}, {Id(0x02), core::Bytes(1, 0x00)}), core::Bytes(1, 0x00));
  PutIntent(Id(0x03), BasicIntent(Addr(0x21)));
  chain::Context ctx = Ctx();
  std::vector<Hash> seen;
  auto s = scanIntents(keeper, ctx, [&](const Hash& id, const Intent&) {
    seen.push_back(id);
    return true;
  });
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), "unexpected key width 34 under prefix 0x80");
  EXPECT_EQ(seen, std::vector<Hash>{Id(0x01)});

  // The session prefix takes two bytes, hence 2 + 32 + 1 = 35. The message writes each prefix byte
  // without a leading zero, as `0x1`.
  PutRaw(KeyOf({0x96, 0x01}, {Id(0x02), core::Bytes(1, 0x00)}), core::Bytes(1, 0x00));
  auto sessions = scanSessions(keeper, ctx, [](const Hash&, const UploadSession&) { return true; });
  ASSERT_FALSE(sessions.has_value());
  EXPECT_EQ(sessions.error().Text(), "unexpected key width 35 under prefix 0x96/0x1");
}

TEST_F(QueryScansTest, AnUndecodableRecordStopsTheScanWithItsDecoderError) {
  PutIntent(Id(0x01), BasicIntent(Addr(0x21)));
  // The key has the right width, so the walk gets as far as decoding the value, and the three
  // bytes there are no valid intent.
  PutRaw(KeyOf({0x80}, {Id(0x02)}), core::Bytes(3, 0x02));
  PutIntent(Id(0x03), BasicIntent(Addr(0x21)));
  chain::Context ctx = Ctx();
  int seen = 0;
  // `++seen > 0` is true on each call, so the visitor never asks to stop. Ending after one row is
  // the scan's own doing.
  auto s = scanIntents(keeper, ctx, [&](const Hash&, const Intent&) { return ++seen > 0; });
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), DecodeIntent(core::Bytes(3, 0x02)).error().Text());
  EXPECT_EQ(seen, 1);
  int first_only = 0;
  // Returning false ends the walk as a success. The bad record at id 0x02 is not reached, so its
  // decoder error does not appear.
  auto stopped = scanIntents(keeper, ctx, [&](const Hash&, const Intent&) {
    ++first_only;
    return false;
  });
  EXPECT_TRUE(stopped.has_value());
  EXPECT_EQ(first_only, 1);
}

// Id 0 and an id without a record both give an empty string and not an error, so views can show a
// row whose miner is gone. Miner 3 has no redemption row, and its time reads as 0.
TEST_F(QueryScansTest, MinerLookupsByIdAreEmptyForZeroAndAbsentMiners) {
  AddMiner(3, 1 << 20);
  chain::Context ctx = Ctx();
  EXPECT_EQ(minerAddressByID(keeper, ctx, 0), "");
  EXPECT_EQ(minerAddressEvmByID(keeper, ctx, 0), "");
  EXPECT_EQ(minerAddressByID(keeper, ctx, 9), "");
  EXPECT_EQ(minerAddressByID(keeper, ctx, 3), Bech32(GetMiner(3).Address));
  EXPECT_EQ(minerAddressEvmByID(keeper, ctx, 3), renderAddrEvm(GetMiner(3).Address));
  EXPECT_EQ(minerRedeemAt(keeper, ctx, 3), 0);
}

TEST_F(QueryScansTest, ViewsOfTasksEnvelopesAndSessionsNameTheirCodes) {
  chain::Context ctx = Ctx();
  RepairTask repair;
  repair.IntentID = Id(0x0a);
  repair.SegmentIndex = 3;
  repair.ShardIndex = 2;
  repair.TaskID = Id(0xee);  // never shown
  repair.Reason = 9;
  repair.Status = 9;
  RepairTaskView rv = repairTaskView(keeper, ctx, repair);
  // The shown id is composed from the intent, segment 3 and shard 2, not from the stored `TaskID`.
  EXPECT_EQ(rv.TaskId, "repair_" + core::HexEncode(Id(0x0a)) + ":3:2");
  EXPECT_EQ(rv.Reason, "unknown");
  EXPECT_EQ(rv.Status, "unknown");
  EXPECT_EQ(rv.Assignee, "");
  DeleteTask del;
  del.Reason = 9;
  del.Status = 9;
  DeleteTaskView dv = deleteTaskView(keeper, ctx, del);
  // The fallbacks differ: an unnamed delete reason keeps its number, while an unnamed delete
  // status, like both repair codes above, is plain `unknown`.
  EXPECT_EQ(dv.Reason, "unknown_9");
  EXPECT_EQ(dv.Status, "unknown");
  del.Reason = 2;
  del.Status = 3;
  EXPECT_EQ(deleteTaskView(keeper, ctx, del).Reason, "miner_drain");
  EXPECT_EQ(deleteTaskView(keeper, ctx, del).Status, "expired");
  // Types 2, 4 and 5 are the shared ones: they carry a mode and repeat the envelope id as the
  // share id. Types 0 and 6 lie just outside the named range and give an empty name, not
  // `unknown`.
  struct EnvelopeCase {
    uint8_t type;
    std::string name;
    std::string mode;
    bool shared;
  } envelopes[] = {{0, "", "", false},
                   {1, "owner", "", false},
                   {2, "address", "address", true},
                   {3, "agent", "", false},
                   {4, "passcode", "link_fragment", true},
                   {5, "share", "link_fragment", true},
                   {6, "", "", false}};
  for (const EnvelopeCase& c : envelopes) {
    SCOPED_TRACE(static_cast<int>(c.type));
    Envelope e;
    e.RecipientType = c.type;
    KeyEnvelope v = envelopeView(Id(0x00), e);
    EXPECT_EQ(v.RecipientType, c.name);
    EXPECT_EQ(v.Mode, c.mode);
    // The envelope id here is all zero bytes and still renders as 64 zeros. An empty share id thus
    // means that the type is not shared, not that the id was zero.
    EXPECT_EQ(v.ShareId, c.shared ? std::string(64, '0') : "");
    EXPECT_EQ(v.EnvelopeId, std::string(64, '0'));
  }
  UploadSession s;
  s.Owner = Addr(0x21);
  s.Status = 2;
  // The session holds only a hash of the client reference, so the view's `ClientRef` text stays
  // empty even though the flag is set.
  s.HasClientRef = true;
  s.ClientRefHash = Id(0x07);
  s.FeeSnapshot.PermanentReserveBPS = 500;
  UploadSessionView sv = sessionView(Id(0x0b), s);
  EXPECT_EQ(sv.SessionId, core::HexEncode(Id(0x0b)));
  EXPECT_EQ(sv.Status, "closed");
  EXPECT_EQ(sv.ClientRef, "");
  // The session's amounts were left unset. The view must still hold a value in these fields,
  // because the test dereferences them, and that value prints as 0.
  EXPECT_EQ(sv.ClientRefFeeBudget->str(), "0");
  EXPECT_EQ(sv.Agent, "");
  EXPECT_EQ(sv.FeeSnapshot.PermanentReserveBps, 500u);
  EXPECT_EQ(sv.TotalLocked->str(), "0");
}

TEST_F(QueryScansTest, ChallengeViewOfARemovedIntentHasNoSegmentRoot) {
  chain::Context ctx = Ctx();
  Challenge c;
  // No intent is stored under this id. The view is still built, with the segment root and leaf
  // fields left empty or zero and the intent id taken from the challenge itself.
  c.IntentID = Id(0x0c);
  c.MinerID = 0;
  ChallengeView v = challengeView(keeper, ctx, Id(0x00), c);
  EXPECT_EQ(v.ChallengeId, std::string(64, '0'));
  EXPECT_EQ(v.SegmentRoot, "");
  EXPECT_EQ(v.LeafIndex, 0);
  EXPECT_TRUE(v.LeafIndices.empty());
  EXPECT_EQ(v.IntentId, "intent_" + core::HexEncode(Id(0x0c)));
}

}  // namespace
}  // namespace zelk::storage::keeper::testing

namespace zelk::storage::keeper::testing {
namespace {

TEST_F(QueryScansTest, EveryRouteAnswersArbitraryRequestBytesWithAStatus) {
  // Three intents with different statuses give the listing routes some records to walk, so that
  // requests which happen to decode do more than meet an empty store.
  for (uint8_t i = 1; i <= 3; ++i) {
    Intent in = BasicIntent(Addr(i));
    in.Status = i;
    PutIntent(Id(i), in);
  }
  // Pins the number of routes. Adding or removing one changes this figure, and the loop below
  // picks up a new route by itself.
  EXPECT_EQ(router.Paths().size(), 28u);
  uint64_t seed = 0x9e3779b97f4a7c15ull;
  // A xorshift generator with a fixed seed, so a failing request comes back on each run. The seed
  // must not be zero, since shifts and xors of zero stay zero.
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (const std::string& path : router.Paths()) {
    SCOPED_TRACE(path);
    for (int round = 0; round < 64; ++round) {
      // Lengths run from 0 to 47 bytes, so the empty request is tried as well.
      core::Bytes request(next() % 48);
      for (uint8_t& b : request) b = static_cast<uint8_t>(next());
      chain::Context ctx = Ctx();
      chain::QueryAnswer a = router.Query(ctx, path, request);
      EXPECT_TRUE(a.code == chain::kGrpcOk || a.code == chain::kGrpcUnknown ||
                  a.code == chain::kGrpcInvalidArgument || a.code == chain::kGrpcNotFound ||
                  a.code == chain::kGrpcUnimplemented || a.code == chain::kGrpcInternal)
          << a.code;
      // An answer carries an error exactly when its code is not OK. `Ask` relies on the same
      // pairing when it fills `text`.
      EXPECT_EQ(a.code == chain::kGrpcOk, !a.error.has_value());
    }
  }
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
