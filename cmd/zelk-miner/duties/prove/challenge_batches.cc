/*
 * Sorts challenges by deadline and cuts the list into batches. A caller passes each batch's next
 * as the following call's from, over the same unchanged list, since members are positions in it.
 */
#include "cmd/zelk-miner/duties/prove/challenge_batches.h"

#include <algorithm>

namespace zelk::miner {

std::vector<storage::ChallengeView> OrderByDeadline(std::span<const storage::ChallengeView> list) {
  std::vector<storage::ChallengeView> out(list.begin(), list.end());
  std::stable_sort(out.begin(), out.end(),
                   [](const storage::ChallengeView& a, const storage::ChallengeView& b) {
                     // Zero never sorts before anything, so two zeros tie: deadlines 50, 0, 20
                     // become 20, 50, 0.
                     return a.DeadlineUnix != 0 &&
                            (b.DeadlineUnix == 0 || a.DeadlineUnix < b.DeadlineUnix);
                   });
  return out;
}

bool ChallengeExpired(const storage::ChallengeView& c, int64_t now_unix) {
  return c.Expired || (c.DeadlineUnix > 0 && c.DeadlineUnix <= now_unix);
}

ChallengeBatch NextChallengeBatch(std::span<const storage::ChallengeView> list, size_t from,
                                  int64_t now_unix) {
  ChallengeBatch batch;
  size_t i = from;
  for (; i < list.size() && batch.members.size() < kProofBatchSize; ++i) {
    if (ChallengeExpired(list[i], now_unix)) {
      ++batch.expired;
    } else {
      batch.members.push_back(i);
    }
  }
  // Expired entries after the ninth member are left for the next call, so each is counted once.
  batch.next = i;
  return batch;
}

}  // namespace zelk::miner
