// The permanent fund (PermanentFundRemaining of RewardPools, coins in "storagev2"): what one
// subsidy window costs and how much of it the fund can pay, booking a subsidy into the
// pending miner release, crediting a top-up, and the two balance readers.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/codec.h"

namespace zelk::storage::keeper {

struct SubsidyQuote {
  core::BigInt gross;        // what a new deal of the same size and span would cost
  core::BigInt miner_share;  // gross less the three beneficiary shares
  core::BigInt paid;         // min(miner share, fund)
};

// 1101 "invalid permanent subsidy geometry" for a size or span below 1; 1119 "permanent fund
// is negative". Writes nothing.
core::Result<SubsidyQuote> SubsidyPayment(const Keeper& k, chain::Context& ctx, int64_t size,
                                          int64_t seconds);
// fund -= amount, PendingMinerRelease += amount. 1101 "permanent subsidy payment must be
// positive"; 1105 "permanent fund %s cannot pay %s".
core::Status BookPermanentSubsidy(const Keeper& k, chain::Context& ctx, const Amount& amount);
// fund += amount (the caller moved the coins). 1101 "permanent top-up must be positive".
core::Status CreditPermanentFund(const Keeper& k, chain::Context& ctx, const Amount& amount);
core::Result<core::BigInt> V2PermanentFundBalance(const Keeper& k, chain::Context& ctx);
core::Result<core::BigInt> StoragePoolRemaining(const Keeper& k, chain::Context& ctx);

}  // namespace zelk::storage::keeper
