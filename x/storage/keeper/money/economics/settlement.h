// The settlement of a deal's locked fee: at finalisation (beneficiary shares now, the miners'
// pool booked for release in tranches, the permanent reserve into the permanent fund), at an
// early termination of a finalised deal (a fee on the unreleased miner money to the fee sink,
// the rest refunded) and at the end of an unfinalised intent (a cancellation fee paid to the
// miners that hold committed receipts, the rest refunded).
//
// None of them pays the refund or changes the intent: the caller does both in the same branch.
//
// Events: "ostrel.storage_fee_settled" (intent_id, paid_fee, permanent_reserve,
// pending_miner_release, storage_fee_pool); "ostrel.storage_early_termination_settled"
// (intent_id, refunded_fee, early_termination_fee); "ostrel.storage_unfinalized_settled"
// (intent_id, refunded_fee, cancellation_fee, compensation_paid, compensation_retained): the
// last two say how much of the fee reached the miners and how much stayed in the fee pool
// because a miner's transfer was refused.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/economics_keeper.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/records/state_release.h"
#include "x/storage/types/records/state_session.h"

namespace zelk::storage::keeper {

// Checks the settlement (1101 "invalid finalize settlement"), recomputes the miners' pool (1119
// "miner pool %s does not match settlement %s"), checks the escrow ("%w: finalize escrow %s
// cannot cover locked fee %s" over "storage solvency mismatch"), pays the beneficiaries and
// books the undelivered shares, the miners' pool and the reserve. Gives (LockedFee, 0).
core::Result<SettledFee> SettleFinalize(const Keeper& k, chain::Context& ctx,
                                        std::string_view intent_id,
                                        const FinalizeSettlement& s);

// The fee PaidFee x rate / 10000 (at most the unreleased miner money of the tranches) to the
// fee sink; PendingMinerRelease falls by the whole unreleased amount. Gives (refund, fee);
// (0, 0) with nothing done when nothing is unreleased. 1119 "negative tranche remainder",
// 1119 "pending miner release %s cannot settle %s".
core::Result<RefundAndFee> TerminateFinalized(const Keeper& k, chain::Context& ctx,
                                                    std::string_view intent_id,
                                                    const Intent& intent,
                                                    const std::vector<DealReleaseTranche>& tranches,
                                                    uint16_t rate_bps);

// The cancellation fee (voluntary or expiry rate, at least the minimum, at most LockedFee)
// split over the counted miners by receipts, in ascending id, the last taking the remainder;
// a refused transfer's share is booked in StorageFeePool. Gives (LockedFee - fee, fee).
// 1101 "negative locked fee", 1101 "miner %d address is missing".
core::Result<RefundAndFee> SettleUnfinalized(
    const Keeper& k, chain::Context& ctx, std::string_view intent_id, const Intent& intent,
    const std::optional<FeeSnapshot>& snapshot, bool voluntary,
    const std::map<uint32_t, uint16_t>& receipt_counts,
    const std::map<uint32_t, Address>& miner_addresses);

}  // namespace zelk::storage::keeper
