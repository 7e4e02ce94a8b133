// Judging a miner's retrieval window and the penalties that follow: suspension from probes and
// retrieval rewards after RetrievalBadWindowsToSuspend bad windows, and a slash of the stake
// into the pools' slashed compensation after RetrievalBadWindowsToSlash. Zero parameters fall
// back to their defaults (interval 34 epochs, 6 samples, 12 for penalties, 5000 bps misses,
// 3 and 6 bad windows, 30 suspension epochs).
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/storage.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_retrieval.h"

namespace zelk::storage::keeper {

// "invalid retrieval penalty"; "retrieval penalty overflow".
const core::Error& ErrInvalidRetrievalPenalty();
const core::Error& ErrRetrievalPenaltyOverflow();

// Closes the window of `r` when `judge_epoch` is at least `interval` epochs after its start:
// with enough samples sets the quality (10000 − the miss ratio in basis points) and, with
// enough for penalties, counts a bad window (miss ratio ≥ RetrievalMissBps) or resets the
// count; carries surplus misses into the next window. Gives whether the window was judged.
// A null `r` is never judged.
bool judgeRetrievalWindow(RetrievalState* r, uint64_t judge_epoch, uint32_t interval,
                          const Params& p);

// stake × RetrievalSlashBps / 10000, at most what lies above the serving floor; 0 for no
// stake, no rate or a stake at or below the floor.
core::BigInt retrievalSlashAmount(const Amount& stake, const Params& p);

// Suspends and slashes an active miner by its bad-window count, in a branch of its own
// committed only on success. Errors: "miner record is invalid" (id 0), "miner not found",
// around "invalid retrieval penalty": "miner key %d contains value ID %d", "negative block
// time %d", "retrieval slash bps %d", "epoch interval %d"; around "retrieval penalty
// overflow": "suspension deadline now=%d epochs=%d interval=%d"; the readers' and writers'.
core::Status applyRetrievalPenalty(const Keeper& k, chain::Context& ctx, uint32_t miner_id,
                                   int64_t now, const Params& p);

}  // namespace zelk::storage::keeper
