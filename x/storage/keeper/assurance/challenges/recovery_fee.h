// Recovery-proof fee advances: the storage fee pool pays the fee of a proof transaction for an
// active miner that has failed challenges, a few times per epoch, so that a degraded miner can
// prove its way back without funds. The count per miner lives under 0xBC | miner id u32
// (RecoveryProofAdvance: epoch index, advances); a record of another epoch counts as none.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/codec.h"

namespace zelk::storage::keeper {

core::Status setRecoveryProofAdvance(const Keeper& k, chain::Context& ctx, uint32_t miner_id,
                                     uint64_t epoch_index, uint32_t advances);

// The fee paid to the miner of `signer`, or 0 when it is not eligible (no fee, advances off,
// a fee above RecoveryFeeAdvanceWei, no such active degraded miner, the epoch's quota used, a
// fee pool smaller than the fee; none of these is an error). A failed pool debit or payment
// is logged and answered with 0, the pool ledger restored. Errors: reading the parameters,
// the epoch state or the pools, and writing the count.
core::Result<core::BigInt> AdvanceRecoveryProofFee(const Keeper& k, chain::Context& ctx,
                                                   std::string_view signer, const Amount& fee);

}  // namespace zelk::storage::keeper
