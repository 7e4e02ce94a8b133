// Retrieval probe generation: every epoch, probes ("retrieval-probe" challenges with a short
// deadline) for live shards of miners visited in a rotation from a seeded start, at most
// PerMinerCap a miner and Target in all, spread over blocks by one resumable cursor under the
// single byte 0xB4 (ProbeGenState).
//
// A step is either a miner step (load the next miner of the rotation, start a scan of its
// active-index ordinals from a seeded start) or a candidate step (one ordinal of the scan); a
// block takes at most its budget of steps (150 when 0, never above 300), whatever the roster.
// A failed call drops its branch: no probe, count or cursor move of it survives.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/found.h"
#include "x/storage/types/records/state_epoch.h"
#include "x/storage/types/records/state_probe_gen.h"
#include "x/storage/types/rules/challenge.h"

namespace zelk::storage::keeper {

inline constexpr uint32_t kDefaultProbeStepsPerBlock = 150;
inline constexpr uint32_t kMaxProbeStepsPerBlock = 300;

struct RetrievalProbeGenResult {
  uint64_t Created = 0;   // probes created by this call
  uint64_t Examined = 0;  // steps taken by this call
  bool Done = false;      // the cursor is terminal after the call
  std::vector<Challenge> Challenges;  // the probes created, in creation order
};

// First 8 bytes (big-endian) of SHA-256("ostrel/storage/retrieval-epoch-seed" | EpochID |
// Index u64 | StartedAtUnix i64).
uint64_t retrievalEpochSeed(const EpochState& epoch);
// First 8 bytes (big-endian) of SHA-256(seed u64 | miner id u32), modulo `limit` (> 0).
uint64_t probeGenSeedOrdinal(uint64_t seed, uint32_t miner_id, uint64_t limit);

core::Result<Found<ProbeGenState>> GetProbeGenState(const Keeper& k, chain::Context& ctx);
core::Status setProbeGenState(const Keeper& k, chain::Context& ctx, const ProbeGenState& s);
// A fresh cursor for the epoch from the miner high-water mark and the parameters' target, cap
// and deadline; terminal at once without miners or without a target (a terminal cursor with
// miners keeps its seeded start miner).
ProbeGenState FreshProbeGenState(uint64_t epoch_index, uint64_t seed, uint32_t high_water,
                                 const Params& params);
// A fresh cursor (not written) from the stored parameters and high-water mark.
// "invalid retrieval probe generation state: miner ID counter width %d".
core::Result<ProbeGenState> startProbeGenState(const Keeper& k, chain::Context& ctx,
                                               uint64_t epoch_index, uint64_t seed);

// One bounded generation step. Errors (around "invalid retrieval probe generation state"
// unless said): "epoch index must be positive", "cursor epoch %d is ahead of requested epoch
// %d", "examined counter overflow", "miner key %x", "miner key contains reserved ID zero",
// "miner %d missing while scanning", "miner key %d contains value ID %d"; around "active index
// invariant is broken": "miner %d has active receipts without a sequence bound", "active
// receipt index shape %d at miner %d ordinal %d"; "miner not found"; the readers' and writers'.
core::Result<RetrievalProbeGenResult> AdvanceRetrievalProbeGen(const Keeper& k,
                                                               chain::Context& ctx,
                                                               uint64_t epoch_index,
                                                               uint64_t seed, uint32_t budget);

// The end-block step: the open epoch's generation with RetrievalProbeBudgetPerBlock; a zero
// result without an open epoch.
core::Result<RetrievalProbeGenResult> ProcessRetrievalProbeBlock(const Keeper& k,
                                                                 chain::Context& ctx);

}  // namespace zelk::storage::keeper
