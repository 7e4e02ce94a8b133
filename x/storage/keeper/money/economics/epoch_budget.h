// The epoch mining budget under 0xA6: the storage emission reserved for paying the miners of
// an epoch (Remaining) and the part frozen as the liability of the distribution in flight
// (DistributionReserved), with the id of the epoch the record belongs to.
//
// Each block reserves its storage share for the reservation epoch; a reservation for another
// epoch replaces the record and gives its open amount back, which the caller returns to the
// storage emission pool ("ostrel.storage_epoch_budget_returned": epoch_id, amount_wei), unless
// a frozen liability still stands.
#pragma once

#include <string>
#include <string_view>

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_epoch_budget.h"

namespace zelk::storage::keeper {

// The stored budget, the zero budget while none (or an empty value) is stored; the decoder's
// error unchanged. The one reader of the record: the economics port and the solvency report
// read through it.
core::Result<EpochMiningBudget> GetEpochMiningBudgetStrict(const Keeper& k, chain::Context& ctx);
// As the strict reader, a record that does not decode as the zero budget.
EpochMiningBudget GetEpochMiningBudget(const Keeper& k, chain::Context& ctx);
// Writes {id, remaining, reserved}, absent amounts as 0; the encoder's error, nothing written.
core::Status SetEpochMiningBudget(const Keeper& k, chain::Context& ctx, std::string_view id,
                                  const Amount& remaining, const Amount& reserved);
// Reserves a positive `amount` for epoch `id`; gives back the open amount of another epoch's
// record that the reservation replaced. "epoch budget %s has frozen distribution liability %s"
// while another epoch's record holds a liability (nothing written).
core::Result<core::BigInt> AddEpochMiningBudget(const Keeper& k, chain::Context& ctx,
                                                std::string_view id,
                                                const core::BigInt& amount);
// Adds a positive amount back to the storage emission pool; the pools' reader's and writer's
// errors.
core::Status returnUnallocatedBudget(const Keeper& k, chain::Context& ctx,
                                     const core::BigInt& amount);

}  // namespace zelk::storage::keeper
