/*
 * Feeds RepairTurnClock a series of scans and asks from which moment a task's turns are counted.
 * Observe takes the scan time, the pending list and the minimum reward; TurnsStart then answers
 * for one task. The clock compares each scan with what it saw before, so the order of the Observe
 * calls decides the result, and each case has its own clock.
 */
#include "cmd/zelk-miner/duties/repair/repair_turn_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk::miner::repair_turn_clock_test {
namespace {

constexpr int64_t kOpened = 1'800'000'000;

storage::RepairTaskView Task(std::string id, int64_t created, int64_t reward = 10,
                             std::string status = "pending") {
  storage::RepairTaskView t;
  t.TaskId = std::move(id);
  t.Status = std::move(status);
  t.CreatedAtUnix = created;
  t.Reward = core::BigInt(reward);
  return t;
}

// The scans a miner made, each the pending list it read and when; where the task's turns
// count from after them.
struct Case {
  const char* name;
  std::vector<std::pair<int64_t, std::vector<storage::RepairTaskView>>> scans;
  int64_t want;
};

// The opening time counts if the first scan already saw the task claimable, or if it opened after
// the scan before. Otherwise the scan that first saw it claimable counts: missing at +10 and seen
// at +13 gives +13. A gap in being claimable starts this afresh, yet a task reopened at +150 and
// seen at +200 counts from +150, which is later than the scan before.
TEST(RepairTurnClockTest, TurnsCountFromWhenTheTaskWasFirstSeenClaimable) {
  const storage::RepairTaskView open = Task("t", kOpened);
  // A reward of 0 is not claimable even though the scans pass a minimum of 0.
  const storage::RepairTaskView unfunded = Task("t", kOpened, 0);
  const storage::RepairTaskView claimed = Task("t", kOpened, 10, "claimed");
  const Case cases[] = {
      {"never observed", {}, kOpened},
      {"seen at the first scan, long after it opened", {{kOpened + 90, {open}}}, kOpened},
      {"opened after the scan before", {{kOpened - 2, {}}, {kOpened + 1, {open}}}, kOpened},
      {"opened before the scan before yet missing from it",
       {{kOpened + 10, {}}, {kOpened + 13, {open}}},
       kOpened + 13},
      {"kept while it stays claimable",
       {{kOpened + 10, {}}, {kOpened + 13, {open}}, {kOpened + 16, {open}}},
       kOpened + 13},
      {"funded late", {{kOpened + 1, {unfunded}}, {kOpened + 40, {open}}}, kOpened + 40},
      {"unfunded: never seen claimable", {{kOpened + 1, {unfunded}}}, kOpened},
      {"back from a lapsed claim",
       {{kOpened + 1, {open}}, {kOpened + 4, {claimed}}, {kOpened + 70, {open}}},
       kOpened + 70},
      {"back after leaving the list",
       {{kOpened + 1, {open}}, {kOpened + 4, {}}, {kOpened + 7, {open}}},
       kOpened + 7},
      {"reopened with a later opening",
       {{kOpened + 1, {open}}, {kOpened + 200, {Task("t", kOpened + 150)}}},
       kOpened + 150},
  };
  for (const Case& c : cases) {
    RepairTurnClock clock;
    storage::RepairTaskView last = open;  // the task as the last scan read it
    for (const auto& [at, pending] : c.scans) {
      clock.Observe(at, pending, core::BigInt(0));
      // An empty scan has no copy of the task, so the last one read is kept. With no scans at all
      // the question is asked with the open task.
      if (!pending.empty()) last = pending.back();
    }
    EXPECT_EQ(clock.TurnsStart(last), c.want) << c.name;
  }
}

TEST(RepairTurnClockTest, ARewardBelowTheMinimumIsNotClaimableYet) {
  RepairTurnClock clock;
  // 5 is below the minimum of 6, so this scan does not start the turns; the next one, with exactly
  // 6, does.
  clock.Observe(kOpened + 1, {Task("t", kOpened, 5)}, core::BigInt(6));
  clock.Observe(kOpened + 30, {Task("t", kOpened, 6)}, core::BigInt(6));
  EXPECT_EQ(clock.TurnsStart(Task("t", kOpened)), kOpened + 30);
}

// Each task keeps its own start; tasks that left the list are forgotten.
TEST(RepairTurnClockTest, EachTaskHasItsOwnStartAndLeftTasksAreForgotten) {
  RepairTurnClock clock;
  clock.Observe(kOpened + 1, {Task("a", kOpened)}, core::BigInt(0));
  // b opened before the scan at +1 but was not in it, so it counts from +20, while a keeps its
  // opening time.
  clock.Observe(kOpened + 20, {Task("a", kOpened), Task("b", kOpened)}, core::BigInt(0));
  EXPECT_EQ(clock.TurnsStart(Task("a", kOpened)), kOpened);
  EXPECT_EQ(clock.TurnsStart(Task("b", kOpened)), kOpened + 20);
  // Leaving a out of one scan is enough to drop its start. When it returns at +26 it counts from
  // there, and b, present throughout, stays at +20.
  clock.Observe(kOpened + 23, {Task("b", kOpened)}, core::BigInt(0));
  clock.Observe(kOpened + 26, {Task("a", kOpened), Task("b", kOpened)}, core::BigInt(0));
  EXPECT_EQ(clock.TurnsStart(Task("a", kOpened)), kOpened + 26);
  EXPECT_EQ(clock.TurnsStart(Task("b", kOpened)), kOpened + 20);
}

}  // namespace
}  // namespace zelk::miner::repair_turn_clock_test
