/*
 * Keeps a single epoch budget record and moves it from one epoch to the next. AddEpochMiningBudget
 * reads it strictly, then tops it up or replaces it, and hands back the amount it displaced for
 * the caller to pass to returnUnallocatedBudget.
 */
#include "x/storage/keeper/money/economics/epoch_budget.h"

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/money/economics/pools.h"

namespace zelk::storage::keeper {

core::Result<EpochMiningBudget> GetEpochMiningBudgetStrict(const Keeper& k, chain::Context& ctx) {
  auto store = k.store(ctx);
  ASSIGN_OR_RETURN(auto raw, store.Get(EpochMiningBudgetKey()));
  if (!raw || raw->empty()) return ZeroEpochMiningBudget();
  return DecodeEpochMiningBudget(*raw);
}

EpochMiningBudget GetEpochMiningBudget(const Keeper& k, chain::Context& ctx) {
  auto b = GetEpochMiningBudgetStrict(k, ctx);
  // Covers a failed store read as well as a bad record, so zero here does not prove that no budget
  // is stored.
  return b ? *b : ZeroEpochMiningBudget();
}

core::Status SetEpochMiningBudget(const Keeper& k, chain::Context& ctx, std::string_view id,
                                  const Amount& remaining, const Amount& reserved) {
  EpochMiningBudget b{std::string(id), intOrZero(remaining), intOrZero(reserved)};
  ASSIGN_OR_RETURN(core::Bytes value, EncodeEpochMiningBudget(b));
  auto store = k.store(ctx);
  return store.Set(EpochMiningBudgetKey(), value);
}

// With {epoch_1, 300, 0} stored, adding 200 for epoch_1 stores 500 and returns 0, while adding 200
// for epoch_2 stores {epoch_2, 200, 0} and returns 300.
core::Result<core::BigInt> AddEpochMiningBudget(const Keeper& k, chain::Context& ctx,
                                                std::string_view id,
                                                const core::BigInt& amount) {
  // Returns before the id is compared, so an empty reservation cannot replace another epoch's
  // record.
  if (amount.sign() <= 0) return core::BigInt(0);
  ASSIGN_OR_RETURN(EpochMiningBudget b, GetEpochMiningBudgetStrict(k, ctx));
  if (b.EpochId == id) {
    RETURN_IF_ERROR(SetEpochMiningBudget(k, ctx, id, intOrZero(b.Remaining) + amount,
                                         b.DistributionReserved));
    return core::BigInt(0);
  }
  // Checked before the write, because the replacement record starts with a liability of 0 and
  // would erase this one.
  const core::BigInt reserved = intOrZero(b.DistributionReserved);
  if (reserved.sign() > 0) {
    return core::Fail("epoch budget " + b.EpochId + " has frozen distribution liability " +
                      reserved.str());
  }
  const core::BigInt old = intOrZero(b.Remaining);
  RETURN_IF_ERROR(SetEpochMiningBudget(k, ctx, id, amount, core::BigInt(0)));
  // No event when the old record had nothing open, as with the zero budget read before the first
  // reservation.
  if (old.sign() > 0) {
    ctx.EventManager().Emit(chain::Event{"ostrel.storage_epoch_budget_returned", {}}
                                .Add("epoch_id", b.EpochId)
                                .Add("amount_wei", old.str()));
  }
  return old;
}

core::Status returnUnallocatedBudget(const Keeper& k, chain::Context& ctx,
                                     const core::BigInt& amount) {
  if (amount.sign() <= 0) return {};
  ASSIGN_OR_RETURN(EmissionPools pools, GetEmissionPools(k, ctx));
  pools.StoragePoolRemaining = intOrZero(pools.StoragePoolRemaining) + amount;
  return SetEmissionPools(k, ctx, pools);
}

}  // namespace zelk::storage::keeper
