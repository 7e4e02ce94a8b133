// What the chain keeps of past challenges (storage challenges and retrieval probes alike).
//
// A closed challenge, answered or expired, is read by no rule, reward or judgement any more:
// what it counted for is in its miner's counters (ProofSuccess, ProofFailure,
// ConsecutiveFailures) and retrieval record, which the epoch's weights, rewards and retrieval
// judgement read; its proof record is looked up only while the challenge is open; and its id
// is never built again, since every challenge and probe id is drawn from its epoch's seed. It
// is kept TerminalTaskRetentionSeconds after it closed, for the queries that list challenges,
// and then removed with its proof and its index rows, oldest first:
//
//   0xBD 0x04 | closing time | challenge id         42 bytes   0x01, written as it closes
//
// (the retention is applied as the rows are swept, so that a change of it holds for the
// challenges closed before as well).
//
// The assignment markers of challenge generation (0xB7 | epoch seed | miner | slot) are read
// only by the generation of their own epoch, to build each (seed, miner, slot) once; the
// markers of every seed but that of the stored generation state are removed as well.
//
// SweepRetainedChallenges is an end-of-block step: at most `limit` retained challenges a block
// (a limit of 0: 256), then, at heights divisible by 8, with what is left of the limit as many
// markers; each block's removals are named in one event,
// "ostrel.storage_challenge_retention_pruned" ("challenges", "proofs", "markers", decimal), when
// there were any.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

inline constexpr uint32_t kRetainedChallengePruneLimit = 256;

// The earliest closing time from which every closed challenge is still kept at block time
// `now`: a challenge closed at t is removed at the first block at or after t + retention.
int64_t ChallengesKeptSince(int64_t now, int64_t retention_seconds);

struct RetainedChallengesPruned {
  uint32_t challenges = 0;
  uint32_t proofs = 0;
  uint32_t markers = 0;
};

// Errors: the store's, the parameters', the records' decoders, "malformed challenge retention
// index" and "malformed challenge retention marker" for a row of 0xBD 0x04 of another shape,
// the generation state's decoder.
core::Result<RetainedChallengesPruned> SweepRetainedChallenges(const Keeper& k, chain::Context& ctx,
                                                               int64_t now, uint32_t limit);

}  // namespace zelk::storage::keeper
