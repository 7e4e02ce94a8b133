// Accepted proofs, under 0x94 | challenge id | miner id u32 (37 bytes), kept for good.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/found.h"
#include "x/storage/types/records/state_challenge.h"

namespace zelk::storage::keeper {

// "proof record is invalid" for a zero challenge id or miner 0; the encoder's errors.
core::Status SetProof(const Keeper& k, chain::Context& ctx, const Proof& p);
// A missing or empty value gives found false; otherwise the decoded record with found true
// and the decoder's error, if any.
core::Result<Found<Proof>> GetProof(const Keeper& k, chain::Context& ctx, const Hash& challenge_id,
                                    uint32_t miner_id);
// Whether a non-empty value is stored under the key.
core::Result<bool> HasProof(const Keeper& k, chain::Context& ctx, const Hash& challenge_id,
                            uint32_t miner_id);

}  // namespace zelk::storage::keeper
