/*
 * Matches a call's target against the one precompile address and forwards the caller and the raw
 * input to the storage keeper's mining claim.
 */
#include "app/precompiles.h"

#include <string>

#include "platform/core/hex.h"
#include "x/storage/keeper/money/economics/mining_claim_call.h"
#include "x/storage/types/rules/storage_precompile.h"

namespace zelk::app {

bool IsPrecompile(const chain::EvmAddress& to) { return to == storage::kStoragePrecompileAddress; }

core::Result<core::Bytes> CallPrecompile(const storage::keeper::Keeper* storage,
                                         chain::Context& ctx, const chain::EvmAddress& caller,
                                         const chain::EvmAddress& to, core::ByteView input) {
  if (to == storage::kStoragePrecompileAddress) {
    // Checked only after the address matched, so a foreign address gets the other error even while
    // storage is null.
    if (storage == nullptr) return core::Fail("storage precompile: storage is not wired");
    return storage::keeper::RunClaimMiningRewardsCall(*storage, ctx, caller, input);
  }
  return core::Fail("no precompile at 0x" + core::HexEncode(to));
}

}  // namespace zelk::app
