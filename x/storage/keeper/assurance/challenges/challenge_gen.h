// The per-epoch challenge generation: one resumable record under the single byte 0xB6
// (ChallengeGenState), advanced at the end of every block within a budget of miner records
// examined (500) and challenge builds attempted (8), and saved where it stopped.
//
// Phases: 1 weighted draws (a threshold below the frozen roster weight picks the first miner,
// in id order, at which the running sum of audit weights exceeds it; if it yields nothing the
// following weighted miners are tried, wrapping once), 2 rotation (the least recently
// challenged miners not yet picked, up to the rotation slots), 3 fill draws up to the target,
// 4 finished (1 target reached, 2 nobody to challenge, 3 candidates spent). The epoch clock
// closes an epoch only after its generation finished, and deletes the record when it opens the
// next one. Every error drops the call's branch: no state, challenge or event of it survives.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/found.h"
#include "x/storage/types/records/state_challenge_gen.h"
#include "x/storage/types/records/state_epoch.h"

namespace zelk::storage::keeper {

// The work of one block: miner records read, challenge builds attempted, and draw steps over
// records already read in the block (each draw walks from the roster's start).
inline constexpr int kChallengeGenUnitsPerBlock = 500;
inline constexpr int kChallengeGenBuildsPerBlock = 8;
inline constexpr uint32_t kChallengeGenExaminedPerBlock = 8192;

// What one call did: the growth of the created total, of Examined and of ReceiptProbes, and
// whether the generation has finished.
struct ChallengeGenResult {
  uint32_t Created = 0;
  uint64_t Examined = 0;
  uint64_t ReceiptProbes = 0;
  bool Done = false;

  bool operator==(const ChallengeGenResult&) const = default;
};

// First 8 bytes (big-endian) of SHA-256("ostrel/storage/storage-epoch-seed" | EpochID |
// Index u64 | StartedAtUnix i64).
uint64_t storageEpochSeed(const EpochState& epoch);

core::Result<Found<ChallengeGenState>> getChallengeGenState(const Keeper& k, chain::Context& ctx);
core::Status setChallengeGenState(const Keeper& k, chain::Context& ctx,
                                  const ChallengeGenState& s);
// A fresh state for `epoch` (not written): the parameter snapshots, the miner high-water mark
// and the audit weight aggregate. The readers' errors; a high-water error as "invalid challenge
// generation state: %v".
core::Result<ChallengeGenState> startChallengeGenState(const Keeper& k, chain::Context& ctx,
                                                       const EpochState& epoch);

// Advances the generation of `epoch` by one block's work; a budget outside 1..500 means 500.
// Errors (around "invalid challenge generation state" unless said): "cursor epoch %d ahead of
// open epoch %d", "cursor epoch %d behind open epoch %d", the audit weight's, "miner %d: %v",
// "miner %d missing inside frozen high-water %d", "receipt probe counter overflow", "unknown
// phase %d", generateChallenge's and the state codec's.
core::Result<ChallengeGenResult> AdvanceChallengeGen(const Keeper& k, chain::Context& ctx,
                                                     const EpochState& epoch, int budget);

// The end-block step: the open epoch's generation with the budget 500; a zero result without
// an open epoch. "storage economics adapter is unavailable" without the adapter.
core::Result<ChallengeGenResult> ProcessStorageChallengeBlock(const Keeper& k,
                                                              chain::Context& ctx);

}  // namespace zelk::storage::keeper
