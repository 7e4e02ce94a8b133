// Money between the module and single accounts outside the fee machinery: miner stakes into
// and out of escrow, the refund of an unfinalised intent and the relayer reimbursement out of
// the collected service fees.
#pragma once

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/codec.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// 1101 "invalid miner stake amount" unless positive; the stake to "storagev2", a refusal as
// 1105 behind the bank's text.
core::Status EscrowMinerStake(const Keeper& k, chain::Context& ctx, const Address& miner,
                              const Amount& amount);
// 1101 "invalid miner payout amount" for an unset or negative amount; else payOutInt.
core::Status PayOutMinerStake(const Keeper& k, chain::Context& ctx, const Address& miner,
                              const Amount& amount);
// 1101 "invalid unfinalized refund" for an unset or negative amount; else payOutInt.
core::Status RefundUnfinalized(const Keeper& k, chain::Context& ctx, const Address& owner,
                               const Amount& amount);
// In a branch: checks the amount against StorageFeePool (1105 "fee pool liability: have %s,
// need %s"), pays it from "storagev2_fee_pool" (1105 "fee pool: %s") and lowers the pool.
// 1101 "reimburse amount must be positive".
core::Status ReimburseRelayer(const Keeper& k, chain::Context& ctx, const Address& recipient,
                              const Amount& amount);

}  // namespace zelk::storage::keeper
