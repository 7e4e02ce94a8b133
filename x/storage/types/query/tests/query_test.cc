// Storage query paths, the miner's request encodings, the answer readers and the paging of
// pending repair tasks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "platform/core/bigint.h"
#include "proto/zelk/storage/query.zpb.h"
#include "x/storage/types/query/query_answers.h"
#include "x/storage/types/query/query_decode.h"
#include "x/storage/types/query/query_paths.h"
#include "x/storage/types/query/query_requests.h"
#include "x/storage/types/query/repair_task_scan.h"

namespace zelk::storage {
namespace {

// Literals must be valid hex, because value() is taken without looking for an error.
core::Bytes Hex(std::string_view h) { return core::HexDecode(h).value(); }

// Lets an expected encoding spell its payload as readable text: "ab" becomes "6162".
std::string HexOf(std::string_view text) {
  return core::HexEncode(
      core::ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TEST(QueryPathTest, FullMethodNames) {
  struct Case {
    std::string_view got;
    std::string_view want;
  } cases[] = {
      {kQueryIntentViewPath, "/zelk.storage.Query/IntentView"},
      {kQueryMinerViewPath, "/zelk.storage.Query/MinerView"},
      {kQueryMiningRewardsPath, "/zelk.storage.Query/MiningRewards"},
      {kQueryReceiptsPath, "/zelk.storage.Query/Receipts"},
      {kQueryRepairTasksPath, "/zelk.storage.Query/RepairTasks"},
      {kQueryRepairTaskPath, "/zelk.storage.Query/RepairTask"},
      {kQueryParamsPath, "/zelk.storage.Query/Params"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.want));
    EXPECT_EQ(c.got, c.want);
    // Cuts the 20-character prefix off the full path and rebuilds it, which ties each constant to
    // what QueryPath makes.
    EXPECT_EQ(QueryPath(c.want.substr(kQueryServicePrefix.size())), c.want);
  }
  // A method that has no constant of its own still gets a path.
  EXPECT_EQ(QueryPath("CollectionRecords"), "/zelk.storage.Query/CollectionRecords");
}

// Expected bytes are tag, length, payload. Tag 0a is field 1, length-delimited, and the intent id
// has 7 + 64 = 71 characters, hence length 47 in hex. Fields at their default value leave no
// bytes, so an empty id encodes to nothing.
TEST(QueryRequestTest, Encodings) {
  const std::string intent = "intent_" + std::string(64, 'a');
  struct Case {
    const char* name;
    core::Result<core::Bytes> got;
    // In the repair pages 12 07 opens the 7 bytes of "pending" in field 2, and 18 c801 is the
    // limit in field 3: c8 gives 72, 01 gives 128, together 200. The offset, field 4 with tag 20,
    // appears only on the second page because 0 is not written.
    std::string want_hex;
  } cases[] = {
      {"intent view, 71 characters", IntentViewRequest(intent), "0a47" + HexOf(intent)},
      {"intent view, ab", IntentViewRequest("ab"), "0a026162"},
      {"intent view, empty", IntentViewRequest(""), ""},
      {"miner view", MinerViewRequest("zk1x"), "0a04" + HexOf("zk1x")},
      {"mining rewards", MiningRewardsRequest("zk1x"), "0a04" + HexOf("zk1x")},
      {"receipts", ReceiptsRequest("ab"), "0a026162"},
      {"first repair page", PendingRepairTasksRequest(0), "1207" + HexOf("pending") + "18c801"},
      {"second repair page", PendingRepairTasksRequest(200),
       "1207" + HexOf("pending") + "18c80120c801"},
      {"repair task", RepairTaskRequest("ab"), "0a026162"},
      {"params", ParamsRequest(), ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must stop the test here on an error, since the result is dereferenced next.
    ASSERT_TRUE(c.got.has_value());
    EXPECT_EQ(core::HexEncode(*c.got), c.want_hex);
  }
}

// The outer result tells whether decoding worked, the inner optional whether there is an intent. A
// view that is present but has an empty id must read the same as no bytes at all.
TEST(QueryAnswerTest, IntentViewWithEmptyIdIsNoIntent) {
  // An always-written empty view: tag 0a and the 18-byte empty IntentView.
  const core::Bytes empty_view =
      Hex("0a12"
          "720130"
          "7a0130"
          "82010130"
          "8a010130"
          "b2040130");
  // The 18 bytes are five text fields each holding "0": two of 3 bytes with one-byte tags and
  // three of 4 bytes with two-byte tags.
  auto none = ReadIntentViewAnswer(empty_view);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto none2 = ReadIntentViewAnswer({});
  ASSERT_TRUE(none2.has_value());
  EXPECT_FALSE(none2->has_value());

  // 0a04 opens a 4-byte view, in which 0a02 6162 sets field 1 to "ab".
  auto some = ReadIntentViewAnswer(Hex("0a040a026162"));
  ASSERT_TRUE(some.has_value());
  ASSERT_TRUE(some->has_value());
  EXPECT_EQ((*some)->IntentId, "ab");
}

// Inner lengths must match what follows them: the miner view's 0b is 11 bytes, 8 for the status
// and 3 for the id. When editing a literal, adjust its length byte too.
TEST(QueryAnswerTest, Readers) {
  // MinerView: status "active" (field 11) and miner_id 7 (field 53, tag a8 03).
  auto miner =
      ReadMinerViewAnswer(Hex("0a0b"
                              "5a06616374697665"
                              "a80307"));
  ASSERT_TRUE(miner.has_value());
  EXPECT_EQ(miner->Status, "active");
  EXPECT_EQ(miner->MinerId, 7u);

  // MiningRewardsView claimable (field 5) "12"; absent reads as 0.
  auto claimable =
      ReadClaimableRewards(Hex("0a04"
                               "2a023132"));
  ASSERT_TRUE(claimable.has_value());
  EXPECT_EQ(*claimable, core::BigInt(12));
  auto zero = ReadClaimableRewards({});
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(*zero, core::BigInt(0));

  // Two receipt views: segment 1 shard 2, then an empty one.
  auto receipts =
      ReadReceiptsAnswer(Hex("0a0428013002"
                             "0a00"));
  ASSERT_TRUE(receipts.has_value());
  // The indexing below needs both entries, so a wrong count ends the test.
  ASSERT_EQ(receipts->size(), 2u);
  EXPECT_EQ((*receipts)[0].SegmentIndex, 1);
  EXPECT_EQ((*receipts)[0].ShardIndex, 2);
  // A zero-length embedded message still adds an element, equal to a default receipt.
  EXPECT_EQ((*receipts)[1], MinerReceipt{});

  // Two empty views, returned 2, truncated false.
  auto page = ReadRepairTasksAnswer(Hex("0a000a001002"));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->Tasks.size(), 2u);
  EXPECT_EQ(page->Returned, 2u);
  // Field 3 is absent from the bytes, so the flag keeps its default.
  EXPECT_FALSE(page->Truncated);

  auto task =
      ReadRepairTaskAnswer(Hex("0a09"
                               "4a07636c61696d6564"));
  ASSERT_TRUE(task.has_value());
  // Field 9 takes 2 bytes of tag and length plus 7 of text, which is the 09 of the outer length.
  EXPECT_EQ(task->Status, "claimed");

  // An answer without bytes is still a successful decode.
  auto params = ReadParamsAnswer({});
  ASSERT_TRUE(params.has_value());
}

// The wanted texts show which layer failed. 0a0561 promises 5 bytes and holds 1. 0a020801 has a
// well-formed outer field, so the error names the inner IntentId, whereas 0801 already fails at
// the outer Intent.
TEST(QueryAnswerTest, DecodeErrorsPassUnchanged) {
  struct Case {
    const char* name;
    std::string hex;
    std::string want;
  } cases[] = {
      {"field 1 as varint", "0801", "proto: wrong wireType = 0 for field Intent"},
      {"short payload", "0a0561", "unexpected EOF"},
      {"end group", "0c", "proto: QueryIntentViewResponse: wiretype end group for non-group"},
      {"inner view", "0a020801", "proto: wrong wireType = 0 for field IntentId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ReadIntentViewAnswer(Hex(c.hex));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(QueryAnswerTest, DecodeStartsFromEmpty) {
  // The message is made dirty first. The bytes 1801 set only field 3, so the count falling from 9
  // to 0 and the list becoming empty can come only from the reset.
  QueryRepairTasksResponse resp;
  resp.Returned = 9;
  resp.Tasks.emplace_back();
  ASSERT_TRUE(DecodeQueryAnswer(Hex("1801"), resp).has_value());
  EXPECT_TRUE(resp.Tasks.empty());
  EXPECT_EQ(resp.Returned, 0u);
  EXPECT_TRUE(resp.Truncated);
}

// Makes a page with ids repair_first up to repair_(first + count - 1): Page(200, 100) ends at
// repair_299. Overlapping ranges repeat ids, which is how the tests produce duplicates.
QueryRepairTasksResponse Page(int first, int count, bool truncated) {
  QueryRepairTasksResponse page;
  for (int i = first; i < first + count; ++i) {
    RepairTaskView v;
    v.TaskId = "repair_" + std::to_string(i);
    page.Tasks.push_back(v);
  }
  page.Returned = static_cast<uint32_t>(count);
  page.Truncated = truncated;
  return page;
}

TEST(RepairTaskScanTest, PagesWhileTruncated) {
  // 300 pending tasks: the first page of 200 is truncated, the second holds the last 100.
  RepairTaskScan scan;
  EXPECT_EQ(scan.NextOffset(), 0u);
  EXPECT_TRUE(scan.Take(Page(0, 200, true)));
  // The offset moved by the 200 tasks of the page just taken.
  EXPECT_EQ(scan.NextOffset(), 200u);
  EXPECT_FALSE(scan.Take(Page(200, 100, false)));
  EXPECT_EQ(scan.Tasks().size(), 300u);
  EXPECT_EQ(scan.Tasks().back().TaskId, "repair_299");
}

// Covers each reason for ending a scan: no further page, no new id, and the offset limit.
TEST(RepairTaskScanTest, Stops) {
  struct Case {
    const char* name;
    std::vector<QueryRepairTasksResponse> pages;
    size_t want_pages_taken;
    // In the last case the second page repeats all 200 ids, so the total stays at 200.
    size_t want_tasks;
  } cases[] = {
      {"not truncated", {Page(0, 200, false)}, 1, 200},
      {"empty answer", {Page(0, 0, false)}, 1, 0},
      {"truncated but nothing new", {Page(0, 200, true), Page(0, 200, true)}, 2, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepairTaskScan scan;
    size_t taken = 0;
    for (const auto& p : c.pages) {
      // Counted before Take, so the page that ends the scan is included.
      ++taken;
      if (!scan.Take(p)) break;
    }
    EXPECT_EQ(taken, c.want_pages_taken);
    EXPECT_EQ(scan.Tasks().size(), c.want_tasks);
  }
  // The offset never reaches 5000: the page that would move it there ends the scan.
  RepairTaskScan scan;
  // Counts the pages after which Take asked for more, and also picks the next page's first id, so
  // every page brings new ids and only the offset limit can end the loop.
  int pages = 0;
  while (scan.Take(Page(pages * 200, 200, true))) ++pages;
  // The 24th page moves the offset to 24 * 200 = 4800; the 25th would make it 5000, so Take
  // returns false and the offset stays.
  EXPECT_EQ(pages, 24);
  EXPECT_EQ(scan.NextOffset(), 4800u);
  // Take stores tasks before it decides whether to go on, so the 25th page counts too: 25 * 200 =
  // 5000.
  EXPECT_EQ(scan.Tasks().size(), 5000u);
}

}  // namespace
}  // namespace zelk::storage
