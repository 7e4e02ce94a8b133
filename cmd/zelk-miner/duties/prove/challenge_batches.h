// Which pending challenges the proving loop answers, in which order and in which transactions:
// the list ordered by deadline, then cut into batches of at most kProofBatchSize answerable
// challenges, each batch judged at one time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "proto/zelk/storage/query.zpb.h"

namespace zelk::miner {

// Proofs per transaction.
inline constexpr size_t kProofBatchSize = 9;

// A stably sorted copy: a comes before b exactly when a's deadline is not 0 and b's is 0 or
// later than a's. Challenges without a deadline come last; ties keep the gateway's order.
std::vector<storage::ChallengeView> OrderByDeadline(std::span<const storage::ChallengeView> list);

// Whether a challenge can no longer be answered at `now_unix`: the chain expired it, or its
// deadline is positive and not later than now.
bool ChallengeExpired(const storage::ChallengeView& c, int64_t now_unix);

struct ChallengeBatch {
  std::vector<size_t> members;  // positions in the list, in list order
  size_t next = 0;              // where the following batch starts
  size_t expired = 0;           // challenges passed over as expired on the way
};

// The batch that starts at position `from`: challenges that expired at `now_unix` are passed
// over and counted, every other one joins until the batch holds kProofBatchSize or the list
// ends. An empty batch means the list is done.
ChallengeBatch NextChallengeBatch(std::span<const storage::ChallengeView> list, size_t from,
                                  int64_t now_unix);

}  // namespace zelk::miner
