/*
 * Checks the paged listing of one miner's active receipts against rows put straight into the
 * store. The first test checks the fixture itself, because the others rely on Row laying complete
 * entries. The rest cover where a page starts and ends, the cases in which the index must not be
 * read at all, and the exact error texts. Each test sets up the miner before adding rows, and
 * malformed rows are written through the raw store, past the fixture's helper.
 */
#include "x/storage/keeper/upload/receipts/active_listing.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "x/storage/keeper/core/keys/commit_keys.h"
#include "x/storage/keeper/upload/receipts/active_row.h"
#include "x/storage/keeper/upload/receipts/tests/active_rows_fixture.h"

namespace zelk::storage::keeper::testing {
namespace {

// Reduces a page to its sequence numbers, enough to check which rows came and in what order.
std::vector<uint64_t> SeqsOf(const ActiveReceiptPage& page) {
  std::vector<uint64_t> out;
  for (const ActiveReceipt& r : page.rows) out.push_back(r.ActiveSeq);
  return out;
}

// The fixture lays down whole active entries: each forward row with its by-intent marker and
// the reverse row of its slot that names it back.
TEST(FixtureRows, EachRowComesWithItsCompanionRows) {
  ActiveRowsFixture f;
  f.SetUpMiner(2, 9);
  struct Case {
    uint64_t seq;
    Hash intent;
    uint16_t slot;
  };
  // Slot 899 is 0x0383, so it fills both bytes of the stored slot; 0 and 13 would not show a lost
  // high byte.
  const std::vector<Case> cases = {{1, ActiveRowsFixture::IntentIdOf(0xA1), 0},
                                   {4, ActiveRowsFixture::IntentIdOf(0xA1), 13},
                                   {8, ActiveRowsFixture::IntentIdOf(0xB2), 899}};
  // All rows are laid before any is checked, so a row that overwrote an earlier one would show up.
  // Two of them share an intent for that reason.
  for (const Case& c : cases) f.Row(c.seq, c.intent, c.slot);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seq);
    const uint32_t m = ActiveRowsFixture::kMiner;
    // The first star opens the result, the second the optional value inside it.
    EXPECT_EQ(**f.Store().Get(ForwardActiveKey(m, c.seq)), ForwardActiveValue(c.intent, c.slot));
    EXPECT_TRUE(*f.Store().Has(ForwardByIntentKey(m, c.intent, c.seq)));
    EXPECT_EQ(**f.Store().Get(ReverseActiveKey(c.intent, c.slot)), ReverseActiveValue(m, c.seq));
  }
}

TEST(ActiveListing, PagesThroughTheRowsAfterTheCursor) {
  ActiveRowsFixture f;
  f.SetUpMiner(3, 6);
  const Hash a = ActiveRowsFixture::IntentIdOf(0xA1);
  f.Row(1, a, 0);
  f.Row(2, a, 13);
  // A row of an intent that is no longer a live deal is still listed.
  Intent closed = ActiveRowsFixture::LiveDeal();
  closed.StorageStatus = 4;
  f.Row(5, ActiveRowsFixture::IntentIdOf(0xB2), 899, closed);
  // Another miner's rows lie beyond the range.
  ASSERT_TRUE(f.Store().Set(ForwardActiveKey(8, 1), core::Bytes(34, 0)));
  struct Case {
    uint64_t cursor;
    uint32_t limit;
    std::vector<uint64_t> seqs;
    uint64_t next;
  };
  // The cursor is exclusive and need not name an existing row: 3 with limit 1 finds row 5. The
  // next cursor is the last sequence listed, or the cursor passed in when the page is empty, as
  // with 5. The total stays 3 whatever the page holds.
  const std::vector<Case> cases = {
      {0, 2, {1, 2}, 2}, {2, 2, {5}, 5}, {5, 2, {}, 5}, {0, 256, {1, 2, 5}, 5}, {3, 1, {5}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cursor) + "/" + std::to_string(c.limit));
    chain::Context ctx = f.Ctx();
    auto page = ListActiveReceipts(f.keeper, ctx, ActiveRowsFixture::kMiner, c.cursor, c.limit);
    ASSERT_TRUE(page) << page.error().Text();
    EXPECT_EQ(SeqsOf(*page), c.seqs);
    EXPECT_EQ(page->next_cursor, c.next);
    EXPECT_EQ(page->total, 3u);
  }
  chain::Context ctx = f.Ctx();
  // Starting after 1 gives rows 2 and 5, so one page checks two slot splits.
  auto page = ListActiveReceipts(f.keeper, ctx, ActiveRowsFixture::kMiner, 1, 2);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->rows.size(), 2u);
  ActiveReceipt want;
  want.IntentId = ActiveRowsFixture::IntentIdOf(0xB2);
  want.MinerID = ActiveRowsFixture::kMiner;
  // Slot 899 splits into segment 149 and shard 5.
  want.SegmentIndex = 149;
  want.ShardIndex = 5;
  want.ShardHash.fill(5);
  want.CommittedHeight = 105;
  want.ActiveSeq = 5;
  EXPECT_EQ(page->rows[1], want);
  // Slot 13 is 2 * 6 + 1.
  EXPECT_EQ(page->rows[0].SegmentIndex, 2);
  EXPECT_EQ(page->rows[0].ShardIndex, 1);
}

TEST(ActiveListing, NothingToListReadsNoRow) {
  // The miner's only row is malformed: a listing that reads it fails, one that must not
  // read the index answers at once.
  struct Case {
    std::string name;
    uint64_t active;
    uint64_t cursor;
    uint64_t total;
  };
  // No sequence can follow the largest cursor, and adding one to it would wrap to 0 and list from
  // the beginning. The total still comes from the miner record, here 4.
  const std::vector<Case> cases = {
      {"no active receipts", 0, 0, 0},
      {"the largest cursor", 4, std::numeric_limits<uint64_t>::max(), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActiveRowsFixture f;
    f.SetUpMiner(c.active, 9);
    // Five bytes instead of 34, so parsing this value would fail.
    ASSERT_TRUE(f.Store().Set(ForwardActiveKey(ActiveRowsFixture::kMiner, 3), core::Bytes(5, 1)));
    chain::Context ctx = f.Ctx();
    auto page = ListActiveReceipts(f.keeper, ctx, ActiveRowsFixture::kMiner, c.cursor, 256);
    ASSERT_TRUE(page) << page.error().Text();
    EXPECT_TRUE(page->rows.empty());
    // An empty page hands the caller's cursor back unchanged, so a client that keeps polling does
    // not lose its place.
    EXPECT_EQ(page->next_cursor, c.cursor);
    EXPECT_EQ(page->total, c.total);
  }
}

TEST(ActiveListing, RefusalsNameTheirCause) {
  struct Case {
    std::string name;
    uint32_t miner;
    uint32_t limit;
    // Returns void because ASSERT_TRUE inside a lambda can only leave a void function. Such a
    // failure ends the lambda, not the test.
    void (*lay)(ActiveRowsFixture&);
    std::string want;
  };
  const std::vector<Case> cases = {
      {"limit 0", ActiveRowsFixture::kMiner, 0, [](ActiveRowsFixture&) {},
       "active index invariant is broken: active receipt limit must be between 1 and 256"},
      {"limit 257", ActiveRowsFixture::kMiner, 257, [](ActiveRowsFixture&) {},
       "active index invariant is broken: active receipt limit must be between 1 and 256"},
      {"unknown miner", 99, 10, [](ActiveRowsFixture&) {},
       "miner record is invalid: miner 99 not found"},
      {"short value", ActiveRowsFixture::kMiner, 10,
       [](ActiveRowsFixture& f) {
         // One byte short of the 34 a forward value needs.
         ASSERT_TRUE(
             f.Store().Set(ForwardActiveKey(ActiveRowsFixture::kMiner, 2), core::Bytes(33, 0)));
       },
       "active index invariant is broken: forward index shape or miner mismatch"},
      {"missing receipt", ActiveRowsFixture::kMiner, 10,
       [](ActiveRowsFixture& f) {
         // The last argument is the miner of the receipt; 0 stands for a row without one.
         f.Row(2, ActiveRowsFixture::IntentIdOf(0xA1), 4, ActiveRowsFixture::LiveDeal(), 0);
       },
       "active index invariant is broken: active row points to a missing or foreign receipt"},
      {"another miner's receipt", ActiveRowsFixture::kMiner, 10,
       [](ActiveRowsFixture& f) {
         // The receipt belongs to miner 8 while the row lies under the miner listed. Listing
         // refuses this, whereas sampling passes over such a row.
         f.Row(2, ActiveRowsFixture::IntentIdOf(0xA1), 4, ActiveRowsFixture::LiveDeal(), 8);
       },
       "active index invariant is broken: active row points to a missing or foreign receipt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActiveRowsFixture f;
    f.SetUpMiner(2, 4);
    // A good row comes first, so the bad row 2 must fail the whole page and not merely cut it
    // short after row 1.
    f.Row(1, ActiveRowsFixture::IntentIdOf(0xA0), 0);
    c.lay(f);
    chain::Context ctx = f.Ctx();
    auto page = ListActiveReceipts(f.keeper, ctx, c.miner, 0, c.limit);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace zelk::storage::keeper::testing
