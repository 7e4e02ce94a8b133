// The application's precompiled contracts, as the EVM reaches them: a call from `caller` to
// one of their addresses runs the module operation behind it on the chain's context.
//
//   0x0000000000000000000000000000000000000a03  the storage precompile: claimMiningRewards()
//       (x/storage/keeper/money/economics/mining_claim_call.h), the caller's vested mining rewards
//       paid to its account; the ABI answer (claimed, claimable)
//
// An address without a precompile: "no precompile at 0x<address>".
#pragma once

#include "platform/chain/context.h"
#include "platform/chain/evm_keeper.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::app {

// Whether `to` is one of the application's precompiled contracts.
bool IsPrecompile(const chain::EvmAddress& to);

// `storage` is the wired storage keeper, or nullptr while storage is not wired ("storage
// precompile: storage is not wired").
core::Result<core::Bytes> CallPrecompile(const storage::keeper::Keeper* storage,
                                         chain::Context& ctx, const chain::EvmAddress& caller,
                                         const chain::EvmAddress& to, core::ByteView input);

}  // namespace zelk::app
