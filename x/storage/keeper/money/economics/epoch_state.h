// The open epoch's record, kept under 0xB2 (keys/economics_keys.h), as the challenge, probe
// and recovery-fee steps read it.
#pragma once

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/found.h"
#include "x/storage/types/records/state_epoch.h"

namespace zelk::storage::keeper {

// The stored epoch state; found false with a zero state while none is stored. A value that
// does not decode: "epoch state: " and the decoder's text.
core::Result<Found<EpochState>> GetEpochState(const Keeper& k, chain::Context& ctx);
// Encodes and writes; the encoder refuses an invalid record and nothing is written.
core::Status SetEpochState(const Keeper& k, chain::Context& ctx, const EpochState& s);
// The stored epoch, or "epoch_1" opened at `now` and written when none is stored.
core::Result<EpochState> EnsureEpochState(const Keeper& k, chain::Context& ctx, int64_t now);

}  // namespace zelk::storage::keeper
