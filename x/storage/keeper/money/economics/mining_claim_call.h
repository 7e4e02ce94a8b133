// The mining reward claim through the storage precompile: the call data checked
// (x/storage/types/rules/claim_call.h), the claim run for the EVM sender, the answer encoded.
#pragma once

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/rules/claim_call.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// Checks the call data, runs the claim for `caller` and gives the ABI answer (claimed,
// claimable). The claim runs in a branch of its own, so a refused claim (a failed transfer,
// say) leaves nothing behind even where the EVM's caller keeps its own state after an error.
core::Result<core::Bytes> RunClaimMiningRewardsCall(const Keeper& k, chain::Context& ctx,
                                                    const Address& caller, core::ByteView input);

}  // namespace zelk::storage::keeper
