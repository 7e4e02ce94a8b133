/*
 * Serves a reward claim that arrives as EVM call data, from the check of the input to the encoded
 * amounts.
 */
#include "x/storage/keeper/money/economics/mining_claim_call.h"

#include "platform/core/status_macros.h"
#include "x/storage/keeper/money/economics/mining_rewards.h"

namespace zelk::storage::keeper {

core::Result<core::Bytes> RunClaimMiningRewardsCall(const Keeper& k, chain::Context& ctx,
                                                    const Address& caller, core::ByteView input) {
  // Checked first, so malformed call data fails before the claim touches any state.
  RETURN_IF_ERROR(ParseClaimMiningRewardsCall(input));
  ASSIGN_OR_RETURN(ClaimMiningRewardsResult r, ClaimMiningRewards(k, ctx, caller));
  return EncodeClaimMiningRewardsAnswer(r.Claimed, r.Claimable);
}

}  // namespace zelk::storage::keeper
