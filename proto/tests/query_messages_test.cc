// The storage query service's request and response messages: their encodings, the records they
// always write, merging of a held record against appending to a list, 32-bit truncation of
// wide varints, and unknown fields skipped.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/core/hex.h"
#include "platform/core/bigint.h"
#include "proto/tests/message_test_util.h"
#include "proto/zelk/storage/query.zpb.h"

namespace zelk::storage {
namespace {

using proto::testing::Hex;
using proto::testing::Make;

// Binding by reference gives the shared helper a local name without wrapping it, so both tests of
// encodings and tests of re-encoding go through the same function.
const auto& EncQuery = proto::testing::EncodedHex;

// Each row builds a message, compares its bytes with hex written by hand, and then reads those
// bytes back. To read the hex, take a tag as field number times 8 plus wire type: 0a is field 1
// with a length, 18 is field 3 as a varint, and tags from field 16 up take two bytes, such as a201
// for field 20.
TEST(QueryMessagesTest, Encodings) {
  const std::string id32(32, '\x11');
  struct Case {
    const char* name;
    // The row owns its message through the base class, which lets one array hold many message
    // types and lets the loop ask each for a fresh message of its own type.
    std::unique_ptr<proto::Message> m;
    // The full expected encoding in lower-case hex. An amount of zero still appears as the text
    // "0", so 4a0130 is field 9, length 1, byte 30, while zero integers, false flags and empty
    // strings leave no bytes at all.
    std::string want;
  } cases[] = {
      {"intent request, 32-byte id",
       Make<QueryIntentRequest>([&](auto& r) { r.IntentId = core::Bytes(32, 0x11); }),
       "0a20" + core::HexEncode(core::Bytes(32, 0x11))},
      {"intent request, empty", Make<QueryIntentRequest>(), ""},
      {"intent view request, 71 characters",
       Make<QueryIntentViewRequest>([](auto& r) { r.IntentId = "intent_" + std::string(64, 'a'); }),
       "0a47" + core::HexEncode(core::AsBytes("intent_" + std::string(64, 'a')))},
      {"intent response", Make<QueryIntentResponse>(),
       "0a06"
       "620130"
       "6a0130"},
      {"commit summary response", Make<QueryCommitSummaryResponse>(), "0a00"},
      {"intent view response", Make<QueryIntentViewResponse>(),
       "0a127201307a013082010130"
       "8a010130b2040130"},
      {"user intents response", Make<QueryUserIntentsResponse>(), ""},
      {"intents by root response", Make<QueryIntentsByRootResponse>(), ""},
      {"receipts by shard request", Make<QueryReceiptsByShardRequest>([](auto& r) {
         // Two string fields in a row: 0a 02 6162 is field 1 with "ab", and 12 01 63 is field 2
         // with "c". The next row leaves the hash empty, and then only the second group remains.
         r.ShardHash = "ab";
         r.ShardCid = "c";
       }),
       "0a0261621201"
       "63"},
      {"receipts by shard request, cid only",
       Make<QueryReceiptsByShardRequest>([](auto& r) { r.ShardCid = "c"; }), "120163"},
      {"receipts response, two empty receipts",
       Make<QueryReceiptsResponse>([](auto& r) { r.Receipts.resize(2); }), "0a000a00"},
      {"upload session response", Make<QueryUploadSessionResponse>(),
       "0a2e2a0130320130"
       "3a0130"
       "42150a01301201301a0130220130"
       "2a0130320130"
       "6a0130"
       "720130"
       "7a0130"
       "9a010130"
       "a2010130"},
      {"miner view request", Make<QueryMinerViewRequest>([](auto& r) { r.MinerAddress = "abc"; }),
       "0a03616263"},
      {"miners request", Make<QueryMinersRequest>(), ""},
      {"exit status, all defaults", Make<QueryMinerExitStatusResponse>(), "4a0130520130"},
      {"exit status, truncated",
       Make<QueryMinerExitStatusResponse>([](auto& r) { r.Truncated = true; }),
       "4a0130520130"
       "a80101"},
      {"exit status, evm address last", Make<QueryMinerExitStatusResponse>([](auto& r) {
         // The address is set first but comes out last, because output follows field numbers and
         // not the order of assignment: b801 is field 23 and c201 is field 24. The cooldown of -1
         // is written as a 64-bit varint, nine ff bytes and a final 01, ten bytes in all.
         r.MinerAddressEvm = "e";
         r.CooldownSeconds = -1;
       }),
       "4a0130520130"
       "b801ffffffffffffffffff01"
       "c2010165"},
      {"exit status, one blocker", Make<QueryMinerExitStatusResponse>([](auto& r) {
         // The nested length counts the inner tag and length too: "active_storage" has 14
         // characters (0e), and with its two leading bytes the blocker takes 16 (10).
         r.Blockers.emplace_back().Code = "active_storage";
       }),
       "4a0130520130"
       "a201100a0e" +
           core::HexEncode(core::AsBytes("active_storage"))},
      {"epoch response", Make<QueryEpochResponse>(), "0a03320130"},
      {"reward pools response", Make<QueryRewardPoolsResponse>(),
       "0a1e"
       "0a0130"
       "120130"
       "1a0130"
       "220130"
       "2a0130"
       "3a0130"
       "420130"
       "4a0130"
       "520130"
       "5a0130"},
      {"solvency response", Make<QuerySolvencyResponse>(),
       "0a01301a0130220130"
       "2a0130420130"},
      {"solvency response, balanced, delta -5", Make<QuerySolvencyResponse>([](auto& r) {
         // The delta is written as decimal text, so -5 becomes 22 02 2d35, the characters "-" and
         // "5", and not a varint. The flag is field 6 and therefore lands between the amounts of
         // fields 5 and 8.
         r.Balanced = true;
         r.Delta = core::BigInt(-5);
       }),
       "0a01301a0130"
       "22022d35"
       "2a0130"
       "3001"
       "420130"},
      {"solvency, negative baseline height",
       Make<QuerySolvencyResponse>([](auto& r) { r.BaselineSetAtHeight = -2; }),
       "0a01301a0130220130"
       "2a0130"
       "38feffffffffffffffff01"
       "420130"},
      {"chain stats", Make<QueryChainStatsResponse>([](auto& r) {
         // 4096 needs two varint bytes: 80 carries seven zero bits and a continuation mark, and 20
         // adds 32 * 128. Field 2 is zero and is passed over, so tag 08 is followed directly by
         // tag 18.
         r.IntentsTotal = 3;
         r.TotalUploadedBytes = 4096;
       }),
       "0803188020"},
      {"challenges request, only open",
       Make<QueryChallengesRequest>([](auto& r) { r.OnlyOpen = true; }), "1801"},
      {"repair tasks, first page", Make<QueryRepairTasksRequest>([](auto& r) {
         // The limit of 200 is c801, which is 72 + 1 * 128. The offset is left at zero here, so a
         // first page sends no offset field.
         r.Status = "pending";
         r.Limit = 200;
       }),
       "1207" + core::HexEncode(core::AsBytes("pending")) + "18c801"},
      {"repair tasks, second page", Make<QueryRepairTasksRequest>([](auto& r) {
         r.Status = "pending";
         r.Limit = 200;
         // The same query with an offset adds field 4 (tag 20) after the limit and changes nothing
         // before it.
         r.Offset = 200;
       }),
       "1207" + core::HexEncode(core::AsBytes("pending")) +
           "18c801"
           "20c801"},
      {"repair tasks response, truncated only",
       Make<QueryRepairTasksResponse>([](auto& r) { r.Truncated = true; }), "1801"},
      {"repair tasks response, two empty views", Make<QueryRepairTasksResponse>([](auto& r) {
         // Each default view still takes three bytes, 5a0130, for its amount in field 11, which is
         // why both elements have length 3 and not 0.
         r.Tasks.resize(2);
         r.Returned = 2;
       }),
       "0a035a0130"
       "0a035a0130"
       "1002"},
      {"repair task response", Make<QueryRepairTaskResponse>(),
       "0a03"
       "5a0130"},
      {"key envelopes request", Make<QueryKeyEnvelopesRequest>([](auto& r) {
         // 300 is ac02, which is 44 + 2 * 128. The flag is field 6 and the limit field 7, so the
         // flag comes first.
         r.IncludeRevoked = true;
         r.Limit = 300;
       }),
       "300138ac02"},
      {"key envelopes request, offset",
       Make<QueryKeyEnvelopesRequest>([](auto& r) { r.Offset = 1; }), "4001"},
      {"key envelopes response", Make<QueryKeyEnvelopesResponse>([](auto& r) {
         // An envelope has nothing that must be written when empty, so each element is just tag
         // and length 0. They are still written, since dropping them would change the number of
         // elements the reader sees.
         r.Envelopes.resize(2);
         r.Returned = 2;
       }),
       "0a000a001002"},
      {"envelope response", Make<QueryEnvelopeResponse>(), "0a00"},
      {"collection records request", Make<QueryCollectionRecordsRequest>(), "1200"},
      {"collection records request with id",
       Make<QueryCollectionRecordsRequest>([](auto& r) { r.CollectionId = "ab"; }), "0a0261621200"},
      {"collection records response", Make<QueryCollectionRecordsResponse>(), "0a001200"},
      {"collection response", Make<QueryCollectionResponse>(), "0a00"},
      {"record response", Make<QueryRecordResponse>(), "0a00"},
      {"user collections response", Make<QueryUserCollectionsResponse>([](auto& r) {
         // The default collection between the two strings shows up as 1200: a list element is kept
         // even with no content, and it sits between fields 1 and 3.
         r.User = "a";
         r.UserEvm = "b";
         r.Collections.emplace_back();
       }),
       "0a016112001a0162"},
  };
  for (const auto& c : cases) {
    // The trace puts the row's name in a failure message, as the assertion lines are the same for
    // each row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncQuery(*c.m), c.want);
    // The bytes read back into a fresh message give the same bytes.
    std::unique_ptr<proto::Message> back = c.m->New();
    // This reads the hand-written hex and not the output of the first check, so decoding is tested
    // against the expected bytes even if encoding has failed. A failed ASSERT leaves the whole
    // test, and later rows do not run.
    ASSERT_TRUE(back->Unmarshal(Hex(c.want)).has_value());
    EXPECT_EQ(EncQuery(*back), c.want);
  }
}

// The repair task answer writes its view whole even when empty; a bare "0a 00" from a writer
// that leaves out the always-written amount reads back to an empty view too.
TEST(QueryMessagesTest, EmptyHeldViewsReadFromZeroLength) {
  QueryRepairTaskResponse r;
  ASSERT_TRUE(r.Unmarshal(Hex("0a00")).has_value());
  // The views are compared as values because a comparison of bytes would not match the input: a
  // default view encodes as 0a035a0130, longer than the 0a00 that was read.
  EXPECT_EQ(r.Task, RepairTaskView());
  QueryEnvelopeResponse e;
  ASSERT_TRUE(e.Unmarshal(Hex("0a00")).has_value());
  EXPECT_EQ(e.Envelope, KeyEnvelope());
  QueryCollectionRecordsRequest q;
  ASSERT_TRUE(q.Unmarshal(Hex("1200")).has_value());
  EXPECT_EQ(q, QueryCollectionRecordsRequest());
}

// A repeated tag means different things by field kind: for a single held record the occurrences
// are merged field by field, for a list each one adds an element, and for a plain string the later
// one replaces the earlier.
TEST(QueryMessagesTest, HeldRecordsMergeAndListsAppend) {
  // Two occurrences of a held view: the second's fields replace, the first's others remain.
  QueryRepairTaskResponse task;
  // The first occurrence is six bytes, two strings of three bytes each; the second carries only
  // field 1. Resetting the held view on the second would lose the status.
  ASSERT_TRUE(task.Unmarshal(Hex("0a06"
                                 "0a0161"
                                 "4a0173"  // task_id "a", status "s"
                                 "0a03"
                                 "0a0162"))  // task_id "b"
                  .has_value());
  EXPECT_EQ(task.Task.TaskId, "b");
  EXPECT_EQ(task.Task.Status, "s");

  // Three occurrences of one held record: the second changes only the endpoint, and the third adds
  // a peer address. Its tag d202 is 82 + 2 * 128 = 338, which is field 42 with a length.
  QueryMinerViewResponse miner;
  ASSERT_TRUE(miner
                  .Unmarshal(Hex("0a06"
                                 "0a016d"
                                 "1a0165"  // miner_address "m", endpoint "e"
                                 "0a03"
                                 "1a0166"          // endpoint "f"
                                 "0a04d2020178"))  // peer_addrs + "x"
                  .has_value());
  EXPECT_EQ(miner.Miner.MinerAddress, "m");
  EXPECT_EQ(miner.Miner.Endpoint, "f");
  EXPECT_EQ(miner.Miner.PeerAddrs, (std::vector<std::string>{"x"}));

  // Both rules at once: the held rewards record is merged, and the list inside it grows. Replacing
  // the record on the second occurrence would leave one bucket, for day 2 only.
  QueryMiningRewardsResponse rewards;
  ASSERT_TRUE(rewards
                  .Unmarshal(Hex("0a04"
                                 "12020801"  // bucket day 1
                                 "0a07"
                                 "12020802"
                                 "2a0131"))  // bucket day 2, claimable 1
                  .has_value());
  // The size is asserted first because the next line indexes element 1.
  ASSERT_EQ(rewards.Rewards.Buckets.size(), 2u);
  EXPECT_EQ(rewards.Rewards.Buckets[1].Day, 2u);
  EXPECT_EQ(*rewards.Rewards.Claimable, 1);

  // The same bytes that would merge into one held record give two elements here, since the field
  // is a list; a length of 0 still counts as an element.
  QueryMinersResponse miners;
  ASSERT_TRUE(miners
                  .Unmarshal(Hex("0a00"
                                 "0a00"))
                  .has_value());
  EXPECT_EQ(miners.Miners.size(), 2u);

  // The filter arrives in two parts, field 1 and then field 7, and both must survive in the one
  // held filter.
  QueryCollectionRecordsRequest records;
  ASSERT_TRUE(records
                  .Unmarshal(Hex("1203"
                                 "0a01"
                                 "63"  // filter kind "c"
                                 "1202"
                                 "3801"))  // filter reverse
                  .has_value());
  EXPECT_EQ(records.Filter.Kind, "c");
  EXPECT_TRUE(records.Filter.Reverse);

  QuerySolvencyResponse solvency;
  ASSERT_TRUE(solvency
                  .Unmarshal(Hex("1200"
                                 "1200"))
                  .has_value());
  EXPECT_EQ(solvency.Components.size(), 2u);

  // A pending-intent entry of length 0 is a present element, written again as its tag and 0.
  QueryMinerExitStatusResponse exit;
  // Tag 9a01 is 26 + 1 * 128 = 154, field 19 with a length. On re-encoding it follows the two zero
  // amounts, which were not in the input but are added by the writer.
  ASSERT_TRUE(exit.Unmarshal(Hex("9a0100")).has_value());
  ASSERT_EQ(exit.PendingIntents.size(), 1u);
  EXPECT_EQ(EncQuery(exit),
            "4a0130520130"
            "9a0100");

  // In a request, the last string wins.
  QueryUploadSessionRequest session;
  ASSERT_TRUE(session
                  .Unmarshal(Hex("0a0161"
                                 "0a0162"))
                  .has_value());
  EXPECT_EQ(session.SessionId, "b");
}

// Narrow integers and flags must accept varints wider than their type: integers keep the low bits,
// and a flag is true for a nonzero value, not just for 1.
TEST(QueryMessagesTest, WideVarintsAndFlags) {
  // 2^32 + 200 as a limit keeps its low 32 bits.
  QueryRepairTasksRequest tasks;
  // The bytes after tag 18 add up as 72 + 1 * 128 + 16 * 2^28, which is 2^32 + 200.
  ASSERT_TRUE(tasks
                  .Unmarshal(Hex("18c8818080"
                                 "10"))
                  .has_value());
  EXPECT_EQ(tasks.Limit, 200u);
  QueryKeyEnvelopesRequest envelopes;
  // Here the varint is 7 + 16 * 2^28, so 7 is left after the cut. The flag is sent as 2 and must
  // still read as true.
  ASSERT_TRUE(envelopes
                  .Unmarshal(Hex("3887808080"
                                 "10"
                                 "3002"))
                  .has_value());
  EXPECT_EQ(envelopes.Limit, 7u);
  EXPECT_TRUE(envelopes.IncludeRevoked);
  QueryMinerExitStatusResponse exit;
  ASSERT_TRUE(exit.Unmarshal(Hex("6885808080"
                                 "10"
                                 "1805"
                                 "a80107"))
                  .has_value());
  EXPECT_EQ(exit.DrainTasksTotal, 5u);
  EXPECT_TRUE(exit.Draining);
  EXPECT_TRUE(exit.Truncated);
  QuerySolvencyResponse solvency;
  // The height is the ten-byte form of -2, fe followed by ff bytes and a final 01, and must come
  // back negative.
  ASSERT_TRUE(solvency
                  .Unmarshal(Hex("3009"
                                 "38feffffffffffffffff01"))
                  .has_value());
  EXPECT_TRUE(solvency.Balanced);
  EXPECT_EQ(solvency.BaselineSetAtHeight, -2);
  QueryChallengesRequest challenges;
  // The flag is sent as 128, whose first byte carries only zero bits. A reader that looked at that
  // byte alone would wrongly give false.
  ASSERT_TRUE(challenges
                  .Unmarshal(Hex("1880"
                                 "01"))
                  .has_value());
  EXPECT_TRUE(challenges.OnlyOpen);
}

TEST(QueryMessagesTest, UnknownFieldsSkippedAndErrors) {
  QueryRepairTasksRequest tasks;
  // The unknown field comes before the known one, so the reader must skip its value exactly to
  // find the status. Encoding again shows that the skipped field is dropped and not kept for
  // output.
  ASSERT_TRUE(tasks
                  .Unmarshal(Hex("2801"
                                 "1201"
                                 "61"))
                  .has_value());  // field 5 skipped
  EXPECT_EQ(EncQuery(tasks), "120161");
  QueryUserCollectionsResponse user;
  // The fields come in as 3, 2, 1 and go out as 1, 2, 3.
  ASSERT_TRUE(user.Unmarshal(Hex("1a0162"
                                 "1200"
                                 "0a0161"))
                  .has_value());  // any field order
  EXPECT_EQ(EncQuery(user), "0a016112001a0162");
  QueryReceiptsByShardRequest shard;
  // This unknown field has a length, so skipping it means passing over its payload byte as well as
  // the length.
  ASSERT_TRUE(shard
                  .Unmarshal(Hex("1a0178"
                                 "0a0161"))
                  .has_value());  // field 3 skipped
  EXPECT_EQ(EncQuery(shard), "0a0161");

  struct Case {
    const char* name;
    std::unique_ptr<proto::Message> m;
    // The shortest input that triggers the error, mostly a tag with the wrong wire type: 1a is
    // field 3 with a length where a flag expects a varint, and a001 is field 20 as a varint where
    // a list of records expects a length.
    std::string hex;
    // The exact text, compared whole. In the two nested rows it is the inner decoder's message
    // alone, with nothing added by the outer message; the last one comes from the byte 5a, "Z",
    // which is not a number.
    std::string want;
  } cases[] = {
      {"params request, tag 0", Make<QueryParamsRequest>(), "00",
       "proto: QueryParamsRequest: illegal tag 0 (wire type 0)"},
      {"epoch request, end group", Make<QueryEpochRequest>(), "0c",
       "proto: QueryEpochRequest: wiretype end group for non-group"},
      {"intent view request, varint id", Make<QueryIntentViewRequest>(), "0800",
       "proto: wrong wireType = 0 for field IntentId"},
      {"repair tasks, varint status", Make<QueryRepairTasksRequest>(), "1000",
       "proto: wrong wireType = 0 for field Status"},
      {"repair tasks response, bytes truncated", Make<QueryRepairTasksResponse>(), "1a00",
       "proto: wrong wireType = 2 for field Truncated"},
      {"challenges, varint list", Make<QueryChallengesResponse>(), "0801",
       "proto: wrong wireType = 0 for field Challenges"},
      {"exit status, varint blockers", Make<QueryMinerExitStatusResponse>(), "a00101",
       "proto: wrong wireType = 0 for field Blockers"},
      {"inner view error passes unchanged", Make<QueryReceiptsResponse>(),
       "0a02"
       "0801",
       "proto: wrong wireType = 0 for field IntentId"},
      {"inner amount error passes unchanged", Make<QueryEpochResponse>(),
       "0a03"
       "32015a",
       "math/big: cannot unmarshal \"Z\" into a *big.Int"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = c.m->Unmarshal(Hex(c.hex));
    // Success has to end the test here, because the next line reads the error.
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace zelk::storage
