// The intent, session and receipt queries through the query router.
#include <gtest/gtest.h>

#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/service/queries/tests/query_fixture.h"
#include "x/storage/keeper/upload/sessions/session_store.h"

namespace zelk::storage::keeper::testing {
namespace {

using IntentQueriesTest = QueryFixture;

// Checks how intents, receipts, sessions and params are answered through the query router, and how
// bad or missing input is refused. Records are stored through the keeper's own setters, or as raw
// bytes where a test needs a state those setters would not leave. Ask then sends a request and
// gives back the code, the error text and the decoded response. Error texts are compared in full
// in most refusals, since clients see them and they repeat the id or user just as it was sent. Ids
// in these views are hex text, often behind a prefix, which this helper supplies without one.
std::string HexOf(const Hash& h) { return core::HexEncode(h); }

TEST_F(IntentQueriesTest, IntentAndCommitSummaryRefuseBadIdsAndAbsentRecords) {
  const Hash present = Id(0x11);
  Intent in = BasicIntent(Addr(0x21));
  PutIntent(present, in);
  struct Case {
    const char* name;
    const char* method;
    // This query takes the id as raw bytes, not as text, so its length is the first thing that can
    // be wrong.
    core::Bytes id;
    uint32_t code;
    std::string text;
  } cases[] = {
      {"31 bytes", "Intent", core::Bytes(31, 0x11), chain::kGrpcInvalidArgument,
       "intent id must be 32 bytes, got 31"},
      {"33 bytes", "Intent", core::Bytes(33, 0x11), chain::kGrpcInvalidArgument,
       "intent id must be 32 bytes, got 33"},
      {"absent", "Intent", core::Bytes(32, 0x12), chain::kGrpcNotFound,
       "intent " + std::string(64, '1') + "2 not found"},
      {"summary bad id", "CommitSummary", core::Bytes(31, 0x11), chain::kGrpcInvalidArgument,
       "intent id must be 32 bytes, got 31"},
      {"summary absent intent", "CommitSummary", core::Bytes(32, 0x12), chain::kGrpcNotFound,
       "intent " + std::string(64, '1') + "2 not found"},
      {"no summary yet", "CommitSummary", core::Bytes(32, 0x11), chain::kGrpcNotFound,
       "commit summary for " + std::string(64, '1') + " not found"},
  };
  // The absent id is 0x12 repeated: its text is "1212...12".
  cases[2].text = "intent " + HexOf(Id(0x12)) + " not found";
  // Both queries name an absent intent in the same words; CommitSummary reports a missing intent
  // before it looks for the summary.
  cases[4].text = cases[2].text;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryIntentRequest req;
    req.IntentId = c.id;
    // CommitSummary is sent the intent request as well, which works because it reads the id from
    // the same place. The response type does not matter here, as each case is refused.
    auto a = Ask<QueryIntentResponse>(c.method, req);
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.text, c.text);
  }
  QueryIntentRequest ok;
  ok.IntentId = core::Bytes(present.begin(), present.end());
  auto a = Ask<QueryIntentResponse>("Intent", ok);
  ASSERT_EQ(a.code, chain::kGrpcOk) << a.text;
  EXPECT_EQ(a.response.Intent.Owner, core::Bytes(20, 0x21));
  // A root that was never set comes back as 32 zero bytes, whereas an unset collection comes back
  // empty.
  EXPECT_EQ(a.response.Intent.FileRoot, core::Bytes(32, 0));
  EXPECT_TRUE(a.response.Intent.CollectionId.empty());
  EXPECT_EQ(a.response.Intent.FileName, "file.bin");
}

TEST_F(IntentQueriesTest, IntentViewTakesEitherIdFormAndRepeatsTheTextAsSentWhenAbsent) {
  const Hash id = Id(0xab);
  Intent in = BasicIntent(Addr(0x21));
  in.HasCollection = true;
  in.CollectionID = Id(0x05);
  in.EncryptionAlgorithm = 7;
  in.AccessStatus = 3;
  in.LockedFee = core::BigInt(10500);
  in.Policy.PermanentReserveBPS = 500;
  PutIntent(id, in);
  // The prefix, the bare hex, and the prefix followed by 0x with blanks around it name the same
  // intent, and the view shows the one prefixed form for each.
  for (std::string text : {"intent_" + HexOf(id), HexOf(id), " intent_0x" + HexOf(id) + " "}) {
    SCOPED_TRACE(text);
    QueryIntentViewRequest req;
    req.IntentId = text;
    auto a = Ask<QueryIntentViewResponse>("IntentView", req);
    ASSERT_EQ(a.code, chain::kGrpcOk) << a.text;
    const IntentView& v = a.response.Intent;
    EXPECT_EQ(v.IntentId, "intent_" + HexOf(id));
    EXPECT_EQ(v.CollectionId, HexOf(Id(0x05)));
    // An algorithm number without a name is shown with its number, while the access status 3 below
    // becomes empty text.
    EXPECT_EQ(v.Encryption->Algorithm, "unknown_7");
    EXPECT_EQ(v.AccessStatus, "");
    EXPECT_TRUE(v.Policy->Permanent);
    // The locked fee already contains the reserve: 10500 is 10000 plus 5% of it, so the reserve is
    // 500. Taking 5% of the whole fee would give 525.
    EXPECT_EQ(v.ServiceReserve->str(), "500");
    EXPECT_EQ(v.Status, "pending");
    EXPECT_EQ(v.User, Bech32(Addr(0x21)));
  }
  QueryIntentViewRequest missing;
  missing.IntentId = " intent_" + HexOf(Id(0xac)) + " ";
  auto a = Ask<QueryIntentViewResponse>("IntentView", missing);
  EXPECT_EQ(a.code, chain::kGrpcNotFound);
  // The id is trimmed for the lookup, yet the error repeats the text with its blanks.
  EXPECT_EQ(a.text, "intent " + missing.IntentId + " not found");
  QueryIntentViewRequest bad;
  // The order of the prefixes counts: 0x may follow intent_ but not come before it.
  bad.IntentId = "0xintent_" + HexOf(id);
  EXPECT_EQ(Ask<QueryIntentViewResponse>("IntentView", bad).code, chain::kGrpcInvalidArgument);
}

TEST_F(IntentQueriesTest, IntentViewFailsInternallyOnAMissingSegmentRow) {
  const Hash id = Id(0x31);
  Intent in = BasicIntent(Addr(0x21));
  in.SegmentCount = 2;
  PutIntent(id, in);
  chain::Context ctx = Ctx();
  SegmentState seg;
  seg.Size = 10;
  // Only row 1 of two is stored. The record promises row 0, so its absence is an internal error,
  // not a shorter list of segments.
  ASSERT_TRUE(SetSegmentState(keeper, ctx, id, 1, false, seg).has_value());
  QueryIntentViewRequest req;
  req.IntentId = HexOf(id);
  auto a = Ask<QueryIntentViewResponse>("IntentView", req);
  EXPECT_EQ(a.code, chain::kGrpcInternal);
  EXPECT_EQ(a.text, "intent " + HexOf(id) + " missing segment row 0");
}

// Termination deletes a finalised deal's release tranches at once and the purge its segment
// records at its finish, while the record keeps both counts: a closed intent reads as what it
// is, with the rows still there; a live one with a row missing fails as above.
TEST_F(IntentQueriesTest, AClosedIntentReadsWithoutTheRowsItsClosingRemoved) {
  struct Case {
    const char* name;
    uint8_t status;
    uint8_t storage_status;
    bool keep_segment_0;
    // The number of tranches the record claims. No case stores a tranche row, so any count above
    // zero refers to rows that are gone.
    uint32_t tranches;
    uint32_t code;
  } cases[] = {
      {"purged: no segment rows", kIntentStatusTerminated, kStorageStatusDeleted, false, 1,
       chain::kGrpcOk},
      {"terminating: tranches gone", kIntentStatusTerminated, kStorageStatusTerminating, true, 2,
       chain::kGrpcOk},
      {"settled and purged", kIntentStatusSettled, kStorageStatusDeleted, false, 0,
       chain::kGrpcOk},
      {"active with a row missing", kIntentStatusFinalized, kStorageStatusActive, false, 0,
       chain::kGrpcInternal},
      {"active with a tranche missing", kIntentStatusFinalized, kStorageStatusActive, true, 1,
       chain::kGrpcInternal},
  };
  // Raised before each use, so the cases get different ids, from 0x51 on, and do not share rows.
  uint8_t n = 0x50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Hash id = Id(++n);
    Intent in = BasicIntent(Addr(0x21));
    in.SegmentCount = 2;
    in.Status = c.status;
    in.StorageStatus = c.storage_status;
    in.ReleaseTrancheCount = c.tranches;
    PutIntent(id, in);
    chain::Context ctx = Ctx();
    // Stores both segment rows or neither. The active case with tranches missing has both, so its
    // failure can only come from the tranche; the active case without rows claims no tranches, so
    // the segments must cause it.
    if (c.keep_segment_0) {
      SegmentState seg;
      seg.Size = 10;
      ASSERT_TRUE(SetSegmentState(keeper, ctx, id, 0, false, seg).has_value());
      ASSERT_TRUE(SetSegmentState(keeper, ctx, id, 1, false, seg).has_value());
    }
    QueryIntentViewRequest req;
    req.IntentId = HexOf(id);
    auto a = Ask<QueryIntentViewResponse>("IntentView", req);
    EXPECT_EQ(a.code, c.code) << a.text;
    // A refused query carries no view to check.
    if (c.code != chain::kGrpcOk) continue;
    EXPECT_EQ(a.response.Intent.IntentId, "intent_" + HexOf(id));
    EXPECT_EQ(a.response.Intent.Status, c.status == kIntentStatusSettled ? "settled" : "terminated");
    EXPECT_EQ(a.response.Intent.Segments.size(), c.keep_segment_0 ? 2u : 0u);
    // Closed intents list no tranches even where the record still counts one or two.
    EXPECT_TRUE(a.response.Intent.ReleaseTranches.empty());
  }
}

TEST_F(IntentQueriesTest, IntentViewShowsAssignmentsWithShardSizesAndReceiptHashes) {
  const Hash id = Id(0x41);
  Intent in = BasicIntent(Addr(0x21));
  in.SegmentCount = 1;
  in.DataShards = 4;
  in.ParityShards = 2;
  PutIntent(id, in);
  AddMiner(7, 1 << 30);
  chain::Context ctx = Ctx();
  SegmentState seg;
  seg.Size = 10;
  seg.Root = Id(0x09);
  // One entry for each of the 4 + 2 shards. Zero means that no miner is assigned, so those four
  // places give no assignment.
  seg.MinerIDs = {7, 0, 0, 0, 0, 99};
  ASSERT_TRUE(SetSegmentState(keeper, ctx, id, 0, false, seg).has_value());
  Receipt r;
  r.MinerID = 7;
  r.ShardHash = Id(0x0e);
  ASSERT_TRUE(PutReceipt(keeper, ctx, id, 0, r).has_value());
  QueryIntentViewRequest req;
  req.IntentId = HexOf(id);
  auto a = Ask<QueryIntentViewResponse>("IntentView", req);
  ASSERT_EQ(a.code, chain::kGrpcOk) << a.text;
  const IntentView& v = a.response.Intent;
  ASSERT_EQ(v.Assignments.size(), 2u);
  EXPECT_EQ(v.Assignments[0].ShardHash, HexOf(Id(0x0e)));
  // Ten bytes over four data shards take three bytes each, the last one partly filled.
  EXPECT_EQ(v.Assignments[0].ShardSize, 3);  // ceil(10 / 4)
  EXPECT_EQ(v.Assignments[0].MinerAddress, Bech32(GetMiner(7).Address));
  // The shard index is the position in MinerIDs, not in the list of assignments, which has two
  // entries.
  EXPECT_EQ(v.Assignments[1].ShardIndex, 5);
  EXPECT_EQ(v.Assignments[1].MinerAddress, "");  // miner 99 does not exist
  // The hash comes from the stored receipt, and slot 5 has none.
  EXPECT_EQ(v.Assignments[1].ShardHash, "");
  ASSERT_EQ(v.Segments.size(), 1u);
  // A receipt alone does not fill the hashes of the segment view; the segment row stored here has
  // none.
  EXPECT_TRUE(v.Segments[0].ShardHashes.empty());

  QueryReceiptsRequest rr;
  rr.IntentId = "intent_" + HexOf(id);
  auto receipts = Ask<QueryReceiptsResponse>("Receipts", rr);
  ASSERT_EQ(receipts.code, chain::kGrpcOk) << receipts.text;
  ASSERT_EQ(receipts.response.Receipts.size(), 1u);
  EXPECT_EQ(receipts.response.Receipts[0].Version, 1);
  // The receipt was stored without a root; the view takes it from the segment row.
  EXPECT_EQ(receipts.response.Receipts[0].SegmentRoot, HexOf(Id(0x09)));

  // Upper-case digits of the shard hash find the stored receipt.
  QueryReceiptsByShardRequest by_shard;
  // The hash 0x0e contains a letter, so changing the case really alters the text that is sent.
  std::string upper = HexOf(Id(0x0e));
  // The cast to unsigned char is required, because std::toupper is undefined for negative values
  // other than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  by_shard.ShardHash = upper;
  auto found = Ask<QueryReceiptsResponse>("ReceiptsByShard", by_shard);
  ASSERT_EQ(found.code, chain::kGrpcOk) << found.text;
  EXPECT_EQ(found.response.Receipts.size(), 1u);
}

TEST_F(IntentQueriesTest, UserIntentsListsAtMost5000AndNamesTheUserAsSent) {
  const Address user = Addr(0x21);
  // Exactly 5000 intents must still be listed; the limit itself is allowed and one more is
  // refused.
  for (uint32_t i = 0; i < 5000; ++i) PutIntent(IdOf(i), BasicIntent(user));
  QueryUserIntentsRequest all;
  auto listed = Ask<QueryUserIntentsResponse>("UserIntents", all);
  ASSERT_EQ(listed.code, chain::kGrpcOk) << listed.text;
  EXPECT_EQ(listed.response.Intents.size(), 5000u);

  // This is the 5001st intent of the user; the next line adds one of another owner, which makes
  // 5002 on the chain.
  PutIntent(IdOf(5000), BasicIntent(user));
  PutIntent(IdOf(1, 0x7f), BasicIntent(Addr(0x22)));
  auto over = Ask<QueryUserIntentsResponse>("UserIntents", all);
  // Above the limit the query refuses instead of cutting the list, so a caller cannot take a part
  // for the whole.
  EXPECT_EQ(over.code, chain::kGrpcUnknown);
  EXPECT_EQ(over.text,
            "user_intents: no user filter and more than 5000 intents on chain; pass user to narrow "
            "the scan: invalid request");
  QueryUserIntentsRequest mine;
  // The leading blank is ignored when the address is read but appears again in the error text.
  mine.User = " " + Bech32(user);
  auto per_user = Ask<QueryUserIntentsResponse>("UserIntents", mine);
  EXPECT_EQ(per_user.text, "user_intents: user " + mine.User +
                               " owns more than 5000 intents on chain; chain_stats reports the "
                               "totals: invalid request");
  QueryUserIntentsRequest other;
  other.User = Bech32(Addr(0x22));
  auto one = Ask<QueryUserIntentsResponse>("UserIntents", other);
  // The limit counts the intents of the user asked for: this owner gets an answer although the
  // chain as a whole is above it.
  ASSERT_EQ(one.code, chain::kGrpcOk) << one.text;
  ASSERT_EQ(one.response.Intents.size(), 1u);
  EXPECT_EQ(one.response.Intents[0].IntentId, "intent_" + HexOf(IdOf(1, 0x7f)));
}

TEST_F(IntentQueriesTest, UserIntentsFollowsAnIntentToItsNewOwner) {
  Intent in = BasicIntent(Addr(0x21));
  PutIntent(Id(0x01), in);
  PutIntent(Id(0x02), in);
  in.Owner = Addr(0x22);
  // The second write under the same id must drop the old owner's index entry as well as add the
  // new one. Otherwise the first user would still list this intent.
  PutIntent(Id(0x01), in);  // changes hands
  struct Case {
    Address user;
    std::vector<std::string> ids;
  } cases[] = {
      {Addr(0x21), {"intent_" + HexOf(Id(0x02))}},
      {Addr(0x22), {"intent_" + HexOf(Id(0x01))}},
      {Addr(0x23), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Bech32(c.user));
    QueryUserIntentsRequest req;
    req.User = Bech32(c.user);
    auto a = Ask<QueryUserIntentsResponse>("UserIntents", req);
    ASSERT_EQ(a.code, chain::kGrpcOk) << a.text;
    std::vector<std::string> got;
    for (const IntentView& v : a.response.Intents) got.push_back(v.IntentId);
    EXPECT_EQ(got, c.ids);
  }
}

TEST_F(IntentQueriesTest, ListQueriesRefuseBadTextAndFailOnAnUndecodableIntent) {
  Intent in = BasicIntent(Addr(0x21));
  in.FileRoot = Id(0x66);
  // The higher id is written first, so the check that 0x01 leads the answer shows that the order
  // is by id and not by time of writing.
  PutIntent(Id(0x02), in);
  PutIntent(Id(0x01), in);
  QueryIntentsByRootRequest by_root;
  by_root.FileRoot = HexOf(Id(0x66));
  auto two = Ask<QueryIntentsByRootResponse>("IntentsByRoot", by_root);
  ASSERT_EQ(two.code, chain::kGrpcOk) << two.text;
  ASSERT_EQ(two.response.Intents.size(), 2u);
  EXPECT_EQ(two.response.Intents[0].IntentId, "intent_" + HexOf(Id(0x01)));

  QueryIntentsByRootRequest empty_root;
  auto e = Ask<QueryIntentsByRootResponse>("IntentsByRoot", empty_root);
  EXPECT_EQ(e.code, chain::kGrpcInvalidArgument);
  EXPECT_EQ(e.text, "id must be 64 hex characters, got \"\"");
  QueryUserUploadSessionsRequest no_user;
  auto s = Ask<QueryUserUploadSessionsResponse>("UserUploadSessions", no_user);
  EXPECT_EQ(s.code, chain::kGrpcInvalidArgument);
  // Only the start of the text is fixed; the rest gives the reason the address was refused.
  EXPECT_TRUE(s.text.starts_with("invalid address \"\": ")) << s.text;
  QueryReceiptsByShardRequest cid_only;
  // A CID does not replace the hash: the query asks for shard_hash even when this field is filled.
  cid_only.ShardCid = "bafy";
  auto r = Ask<QueryReceiptsResponse>("ReceiptsByShard", cid_only);
  EXPECT_EQ(r.code, chain::kGrpcInvalidArgument);
  EXPECT_EQ(r.text, "shard_hash is required");
  QueryReceiptsByShardRequest blanks;
  // Blanks are not the same as a missing hash. They pass the check for an empty field and then
  // fail as an id, with the text quoted untrimmed.
  blanks.ShardHash = "   ";
  EXPECT_EQ(Ask<QueryReceiptsResponse>("ReceiptsByShard", blanks).text,
            "id must be 64 hex characters, got \"   \"");
  QueryUploadSessionRequest session;
  session.SessionId = "session_" + HexOf(Id(0x09));
  auto missing = Ask<QueryUploadSessionResponse>("UploadSession", session);
  EXPECT_EQ(missing.code, chain::kGrpcNotFound);
  EXPECT_EQ(missing.text, "upload session " + session.SessionId + " not found");

  // An undecodable intent that the root and shard indexes name fails the walk.
  PutRaw(KeyOf({prefix::kIntent}, {Id(0x03)}), core::Bytes(3, 0x02));
  // The raw record went in without index entries, so these two are added by hand; without them the
  // root and shard queries would never reach it.
  PutRaw(IntentByRootKey(Id(0x66), Id(0x03)), core::Bytes{prefix::kMarker});
  PutRaw(ReceiptByShardKey(Id(0x66), Id(0x03), 0), core::Bytes{prefix::kMarker});
  QueryUserIntentsRequest all;
  QueryReceiptsByShardRequest shard;
  shard.ShardHash = HexOf(Id(0x66));
  // With no user given the query walks the intents themselves and meets the bad record there. The
  // two good intents are not returned as a partial answer.
  EXPECT_EQ(Ask<QueryUserIntentsResponse>("UserIntents", all).code, chain::kGrpcInternal);
  EXPECT_EQ(Ask<QueryIntentsByRootResponse>("IntentsByRoot", by_root).code, chain::kGrpcInternal);
  EXPECT_EQ(Ask<QueryReceiptsResponse>("ReceiptsByShard", shard).code, chain::kGrpcInternal);
}

TEST_F(IntentQueriesTest, IntentsByRootAnswersMoreThan5000MatchesInPages) {
  Intent in = BasicIntent(Addr(0x21));
  in.FileRoot = Id(0x66);
  // The bound is included, which stores 5001 intents, one more than the unpaged listing allows.
  for (uint32_t i = 0; i <= 5000; ++i) PutIntent(IdOf(i), in);
  QueryIntentsByRootRequest req;
  req.FileRoot = HexOf(Id(0x66));
  req.Limit = 1000;
  size_t seen = 0;
  // Five pages of 1000 and one with a single intent make six requests; the bound of ten ends the
  // loop if the key never becomes empty.
  for (int page = 0; page < 10; ++page) {
    auto a = Ask<QueryIntentsByRootResponse>("IntentsByRoot", req);
    ASSERT_EQ(a.code, chain::kGrpcOk) << a.text;
    ASSERT_FALSE(a.response.Intents.empty());
    // The first intent of each page must be the one numbered by the count seen so far, for example
    // IdOf(1000) on the second page. This catches a gap or a repeat between pages.
    EXPECT_EQ(a.response.Intents.front().IntentId, "intent_" + HexOf(IdOf(uint32_t(seen))));
    seen += a.response.Intents.size();
    req.PageKey = a.response.NextKey;
    if (req.PageKey.empty()) break;
  }
  EXPECT_EQ(seen, 5001u);
}

TEST_F(IntentQueriesTest, ParamsAnswersTheDefaultsWhileNoneAreStored) {
  auto a = Ask<QueryParamsResponse>("Params", QueryParamsRequest{});
  ASSERT_EQ(a.code, chain::kGrpcOk) << a.text;
  // A zero here would mean that the query answered with unfilled params instead of the defaults.
  EXPECT_GT(a.response.Params.MaxIntentSize, 0);
}

TEST_F(IntentQueriesTest, ReceiptsStopAtTheLastSixteenBitSlot) {
  // 10923 segments number 65538 slots, beyond the 65536 that receipt keys hold: the views must
  // not wrap around to slots 0 and 1 again.
  const Hash id = Id(0x51);
  Intent in = BasicIntent(Addr(0x21));
  in.SegmentCount = 10923;
  PutIntent(id, in);
  chain::Context ctx = Ctx();
  // These are the slots that 65536 and 65537 would turn into if cut to sixteen bits.
  for (uint16_t slot : {uint16_t{0}, uint16_t{1}}) {
    Receipt r;
    r.MinerID = 3;
    r.ShardHash = Id(static_cast<uint8_t>(0x60 + slot));
    ASSERT_TRUE(PutReceipt(keeper, ctx, id, slot, r).has_value());
  }
  QueryReceiptsRequest req;
  req.IntentId = HexOf(id);
  auto a = Ask<QueryReceiptsResponse>("Receipts", req);
  ASSERT_EQ(a.code, chain::kGrpcOk) << a.text;
  // With wrapping, the same two receipts would be listed a second time and the size would be four.
  ASSERT_EQ(a.response.Receipts.size(), 2u);
  EXPECT_EQ(a.response.Receipts[1].ShardIndex, 1);
  // At six slots a segment, slot 1 still belongs to segment 0.
  EXPECT_EQ(a.response.Receipts[1].SegmentIndex, 0);
  // An unknown intent gives NotFound rather than an empty list of receipts.
  req.IntentId = "intent_" + HexOf(Id(0x52));
  auto missing = Ask<QueryReceiptsResponse>("Receipts", req);
  EXPECT_EQ(missing.code, chain::kGrpcNotFound);
  EXPECT_EQ(missing.text, "intent " + req.IntentId + " not found");
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
