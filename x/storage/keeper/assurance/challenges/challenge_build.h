// Building one storage challenge for a miner from an epoch seed and an assignment slot, and
// the marker that resolves the slot:
//
//   0xB7 | epoch seed u64 | miner id u32 | assignment slot u64    21 bytes   ChallengeAssignment
//
// A marker is written for every attempt that ends without error, with or without a
// challenge, and never deleted: a second attempt on the same slot does nothing. An attempt is
// all or nothing (one branch): an error leaves no challenge, marker, miner update, scan move or
// event behind.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/rules/challenge.h"

namespace zelk::storage::keeper {

struct ChallengeBuild {
  std::vector<Challenge> challenges;  // the one challenge created, or none
  uint64_t probes = 0;  // active-index entries the receipt sampler looked at (0 before it ran)
};

// Errors: the marker's decoder's, the sampler's, "miner record is invalid: miner %d identity",
// the readers', "challenge assignment counter overflow", SetChallenge's and SetMiner's. The
// builder's refusals (zero sizes, too many leaves, overflows) end the attempt without a
// challenge and without an error.
core::Result<ChallengeBuild> generateChallenge(const Keeper& k, chain::Context& ctx,
                                               uint32_t miner_id, uint64_t epoch_seed,
                                               uint64_t assignment_slot, int64_t deadline_seconds);

// generateChallenge without the probe count.
core::Result<std::vector<Challenge>> GenerateChallenges(const Keeper& k, chain::Context& ctx,
                                                        uint32_t miner_id, uint64_t epoch_seed,
                                                        uint64_t assignment_slot,
                                                        int64_t deadline_seconds);

}  // namespace zelk::storage::keeper
