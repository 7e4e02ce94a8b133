// Mining rewards as the fee release sees them: one bucket per miner address and reward day,
// and the vesting liability aggregate, the total accrued and not yet paid out.
//
//   0xA3 | miner address | day u64   MiningRewardBucket
//   0xA4                             VestingLiability (kept only once the marker exists)
//   0xA4 0x01                        the liability's initialised marker, the byte 0x01
#pragma once

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// The aggregate. "vesting liability aggregate is not initialized" without the marker,
// "vesting liability: initialized marker has no aggregate record" without the record, the
// decoder's error for a record that does not decode.
core::Result<core::BigInt> RequireVestingLiability(const Keeper& k, chain::Context& ctx);
// The aggregate; 0 when absent or undecodable.
core::Result<core::BigInt> GetVestingLiability(const Keeper& k, chain::Context& ctx);
// Writes the aggregate. A negative amount is written as 0, logged ("vesting liability clamped
// at zero") and announced ("ostrel.storage_vesting_liability_clamped": shortfall_wei).
core::Status setVestingLiability(const Keeper& k, chain::Context& ctx, const core::BigInt& amount);
// Adds `delta` to the aggregate while the marker exists (a result below 0 as 0).
core::Status adjustVestingLiability(const Keeper& k, chain::Context& ctx,
                                    const core::BigInt& delta);
// Adds a positive amount to the miner's bucket of today and to the liability. Errors:
// "%w: bucket key day %d does not match value day %d" (over
// "invalid mining reward"), the codec's.
core::Status accrueMiningReward(const Keeper& k, chain::Context& ctx, const Address& miner,
                                const core::BigInt& amount);

}  // namespace zelk::storage::keeper
