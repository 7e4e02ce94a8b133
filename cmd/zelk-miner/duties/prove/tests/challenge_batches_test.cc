// The order in which pending challenges are answered and their cut into batches.
#include "cmd/zelk-miner/duties/prove/challenge_batches.h"

#include <gtest/gtest.h>

namespace zelk::miner {
namespace {

// A deadline of 0 stands for none, and `expired` sets the view's own flag, which counts whatever
// the deadline says.
storage::ChallengeView Challenge(std::string id, int64_t deadline, bool expired = false) {
  storage::ChallengeView c;
  c.ChallengeId = std::move(id);
  c.DeadlineUnix = deadline;
  c.Expired = expired;
  return c;
}

std::vector<std::string> Ids(const std::vector<storage::ChallengeView>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.ChallengeId);
  return out;
}

// Equal deadlines must keep their incoming order, so the sort has to be stable: in the first case
// c and d, both at 10, stay in that order, ahead of a at 30, and b with 0 goes last.
TEST(ChallengeBatchesTest, EarliestDeadlineFirstAndNoDeadlineLast) {
  struct Case {
    const char* name;
    std::vector<storage::ChallengeView> list;
    std::vector<std::string> want;
  } cases[] = {
      {"30, 0, 10, 10 in gateway order",
       {Challenge("a", 30), Challenge("b", 0), Challenge("c", 10), Challenge("d", 10)},
       {"c", "d", "a", "b"}},
      {"ties keep the gateway's order",
       {Challenge("d", 10), Challenge("c", 10), Challenge("x", 0), Challenge("y", 0)},
       {"d", "c", "x", "y"}},
      {"negative deadlines count as deadlines",
       {Challenge("a", 0), Challenge("b", 5), Challenge("c", -3)},
       {"c", "b", "a"}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ids(OrderByDeadline(c.list)), c.want);
  }
}

TEST(ChallengeBatchesTest, ADeadlineAtTheBatchSecondHasPassed) {
  const int64_t now = 1'000;
  EXPECT_TRUE(ChallengeExpired(Challenge("a", now), now));
  EXPECT_FALSE(ChallengeExpired(Challenge("a", now + 1), now));
  EXPECT_FALSE(ChallengeExpired(Challenge("a", 0), now));
  // A negative deadline sorts ahead of positive ones, yet it does not expire by the clock; only
  // the flag can expire such a challenge.
  EXPECT_FALSE(ChallengeExpired(Challenge("a", -1), now));
  EXPECT_TRUE(ChallengeExpired(Challenge("a", 0, /*expired=*/true), now));
  EXPECT_TRUE(ChallengeExpired(Challenge("a", now + 100, /*expired=*/true), now));
}

TEST(ChallengeBatchesTest, BatchesOfNinePassingOverExpiredOnes) {
  const int64_t now = 100;
  std::vector<storage::ChallengeView> list;
  for (int i = 0; i < 20; ++i) list.push_back(Challenge("c" + std::to_string(i), 0));
  // Three expired ones: at positions 0, 9 (inside the first batch's walk) and 19.
  list[0].Expired = true;
  // Each of the three expires by a different rule: position 0 by its flag, 9 by a deadline equal
  // to now, 19 by one already past.
  list[9].DeadlineUnix = now;
  list[19].DeadlineUnix = 50;
  std::vector<size_t> sizes, expired;
  std::vector<size_t> members;
  size_t from = 0;
  while (true) {
    const ChallengeBatch b = NextChallengeBatch(list, from, now);
    // Recorded before the empty check, so the closing call's count is kept too: it is the final 0
    // in {2, 1, 0}.
    expired.push_back(b.expired);
    if (b.members.empty()) break;
    sizes.push_back(b.members.size());
    members.insert(members.end(), b.members.begin(), b.members.end());
    from = b.next;
  }
  // The first walk passes over 0 and 9 and fills up with 1 to 8 and 10; the second takes 11 to 18
  // and passes over 19.
  EXPECT_EQ(sizes, (std::vector<size_t>{9, 8}));
  EXPECT_EQ(expired, (std::vector<size_t>{2, 1, 0}));
  std::vector<size_t> want;
  for (size_t i = 0; i < 20; ++i) {
    if (i != 0 && i != 9 && i != 19) want.push_back(i);
  }
  // Members are positions in the whole list, not within the batch, so joined together they show
  // that nothing is lost, repeated or reordered.
  EXPECT_EQ(members, want);
}

TEST(ChallengeBatchesTest, TwentyAnswerableChallengesMakeNineNineAndTwo) {
  std::vector<storage::ChallengeView> list(20);
  std::vector<size_t> sizes;
  for (size_t from = 0;;) {
    const ChallengeBatch b = NextChallengeBatch(list, from, 0);
    if (b.members.empty()) break;
    sizes.push_back(b.members.size());
    from = b.next;
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{9, 9, 2}));
}

}  // namespace
}  // namespace zelk::miner
