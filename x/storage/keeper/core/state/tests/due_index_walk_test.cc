/*
 * Checks CollectDueRows, which reads the rows of a time-ordered index up to a cut-off. Each test
 * plants rows through Fixture::Put, walks them through Fixture::Walk and compares the "time:id"
 * texts made by Names, or the error text made by Malformed. The two shared indexes differ in their
 * rules: a deadline row must hold the marker and is due at the cut-off itself, while a session row
 * holds an empty value and is due only before it.
 */
#include "x/storage/keeper/core/state/due_index_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/hex.h"
#include "x/storage/keeper/core/keys/assurance_keys.h"
#include "x/storage/keeper/core/keys/intent_keys.h"
#include "x/storage/keeper/core/keys/session_keys.h"
#include "x/storage/keeper/core/ports/fakes/keeper_harness.h"

namespace zelk::storage::keeper {
namespace {

using fakes::KeeperHarness;

// All bytes of the id are alike, so the one byte that Names prints is enough to tell the rows
// apart.
Hash WalkId(uint8_t fill) {
  Hash h{};
  h.fill(fill);
  return h;
}

const DueIndex kDeadlines{{prefix::kUploadDeadline}, kUploadDeadlineKeyLen, true, true, false};
const DueIndex kSessionsDue{
    {prefix::kUploadSessions, prefix::kSessionDue}, kSessionDueKeyLen, true, false, true};

// The walk calls this to build its error. The key's size goes into the text so that a test can
// tell which row was refused, as in "malformed length 40".
core::Error Malformed(DueRowFault fault, core::ByteView key) {
  const char* what = fault == DueRowFault::kLength         ? "length"
                     : fault == DueRowFault::kNegativeTime ? "time"
                                                           : "value";
  return core::Error::New(std::string("malformed ") + what + " " + std::to_string(key.size()));
}

struct Fixture {
  KeeperHarness h;
  // A failed ASSERT here leaves only Put, not the test that called it. Session rows pass an empty
  // value in place of the default marker.
  void Put(const core::Bytes& key, core::Bytes value = {prefix::kMarker}) {
    auto st = h.keeper.store(h.ctx);
    ASSERT_TRUE(st.Set(key, value));
  }
  // The default limit of 64 is above the number of rows in these tests, so it cuts nothing off
  // unless a case gives its own.
  core::Result<std::vector<DueRow>> Walk(const DueIndex& index, int64_t cutoff, size_t limit = 64) {
    auto st = h.keeper.store(h.ctx);
    return CollectDueRows(st, index, cutoff, limit, Malformed);
  }
};

// "time:first id byte" of each row.
std::vector<std::string> Names(const std::vector<DueRow>& rows) {
  std::vector<std::string> out;
  for (const DueRow& r : rows) {
    out.push_back(std::to_string(r.time) + ":" + std::to_string(r.Rest()[0]));
  }
  return out;
}

TEST(DueIndexWalk, GathersDueRowsInTimeThenIdOrder) {
  Fixture f;
  // The rows go in out of order, and the two at time 200 with id 2 before id 1, so the wanted
  // order can't come from the order of writing.
  f.Put(UploadDeadlineKey(200, WalkId(2)));
  f.Put(UploadDeadlineKey(100, WalkId(9)));
  f.Put(UploadDeadlineKey(200, WalkId(1)));
  f.Put(UploadDeadlineKey(300, WalkId(3)));
  f.Put(IntentKey(WalkId(4)), {0x00});  // another kind is never met
  struct Case {
    std::string name;
    int64_t cutoff;
    size_t limit;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"before every row", 99, 64, {}},
      {"at a row's time it is due", 200, 64, {"100:9", "200:1", "200:2"}},
      {"all", 1'000, 64, {"100:9", "200:1", "200:2", "300:3"}},
      {"the limit", 1'000, 2, {"100:9", "200:1"}},
      {"a limit of 0", 1'000, 0, {}},
  };
  // The cases share one store, so the walk must leave its rows in place: "all" still expects the
  // rows that an earlier case returned.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = f.Walk(kDeadlines, c.cutoff, c.limit);
    ASSERT_TRUE(rows);
    EXPECT_EQ(Names(*rows), c.want);
  }
}

TEST(DueIndexWalk, ARowAfterTheCutOffEndsTheWalk) {
  Fixture f;
  f.Put(UploadDeadlineKey(100, WalkId(1)));
  f.Put(UploadDeadlineKey(500, WalkId(2)));
  // A malformed row behind the cut-off is never reached.
  core::Bytes odd = UploadDeadlineKey(900, WalkId(3));
  // One byte more than the 41 of a deadline key gives the 42 in the error below. The walk to 400
  // stops at the row of 500 and so doesn't see this one.
  odd.push_back(0);
  f.Put(odd);
  auto rows = f.Walk(kDeadlines, 400);
  ASSERT_TRUE(rows);
  EXPECT_EQ(Names(*rows), (std::vector<std::string>{"100:1"}));
  auto all = f.Walk(kDeadlines, 1'000);
  // The due rows at 100 and 500 come before the odd one, yet the result is an error and not a
  // partial list.
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().Text(), "malformed length 42");
}

TEST(DueIndexWalk, SessionRowsAreDueStrictlyBeforeTheCutOff) {
  Fixture f;
  f.Put(SessionDueKey(100, WalkId(1)), {});
  f.Put(SessionDueKey(200, WalkId(2)), {});
  auto rows = f.Walk(kSessionsDue, 200);
  ASSERT_TRUE(rows);
  EXPECT_EQ(Names(*rows), (std::vector<std::string>{"100:1"}));
  ASSERT_EQ(rows->size(), 1u);
  // A returned row carries its whole store key, prefix included.
  EXPECT_EQ((*rows)[0].key, SessionDueKey(100, WalkId(1)));
}

TEST(DueIndexWalk, MalformedRowsEndTheWalk) {
  struct Case {
    std::string name;
    core::Bytes key;
    core::Bytes value;
    std::string want;
  };
  core::Bytes short_key = UploadDeadlineKey(100, WalkId(1));
  // 41 bytes less one gives the 40 in the wanted text.
  short_key.pop_back();
  const std::vector<Case> cases = {
      {"short key", short_key, {prefix::kMarker}, "malformed length 40"},
      {"time with its top bit set",
       UploadDeadlineKey(-5, WalkId(1)),
       {prefix::kMarker},
       "malformed time 41"},
      {"value not the marker", UploadDeadlineKey(100, WalkId(1)), {0x02}, "malformed value 41"},
      {"empty value", UploadDeadlineKey(100, WalkId(1)), {}, "malformed value 41"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store for each case leaves the malformed row as the only one the walk can meet.
    Fixture f;
    f.Put(c.key, c.value);
    auto rows = f.Walk(kDeadlines, 1'000);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().Text(), c.want);
  }
}

TEST(DueIndexWalk, AWalkOverOneSubKindNeverMeetsTheNext) {
  Fixture f;
  // The key length 42 is two prefix bytes, eight of time and 32 of id. The retention row's time of
  // 50 is far below the cut-off, so the prefix must keep it out, not its time.
  const DueIndex repair_due{{prefix::kRepairTasks, prefix::kRepairDue}, 42, true, true, false};
  f.Put(RepairDueKey(100, WalkId(1)));
  f.Put(RepairRetentionKey(50, WalkId(2)));
  auto rows = f.Walk(repair_due, 1'000);
  ASSERT_TRUE(rows);
  EXPECT_EQ(Names(*rows), (std::vector<std::string>{"100:1"}));
}

}  // namespace
}  // namespace zelk::storage::keeper
