/*
 * Moves coins between the module and single accounts, refusing an amount out of range before
 * anything is sent. The stake and refund functions only hand coins on and touch no ledger in their
 * own code, so their callers keep the matching records in step. The reimbursement also lowers a
 * stored pool, and works in a branch so that the payment and the pool change land together or not
 * at all.
 */
#include "x/storage/keeper/money/economics/stakes.h"

#include "platform/core/status_macros.h"
#include "x/storage/keeper/money/economics/economics_errors.h"
#include "x/storage/keeper/money/economics/pools.h"

namespace zelk::storage::keeper {

core::Status EscrowMinerStake(const Keeper& k, chain::Context& ctx, const Address& miner,
                              const Amount& amount) {
  // The unset test comes first because the sign is read through the optional. Zero is refused
  // here, while the two payouts below let it through.
  if (!amount || amount->sign() <= 0) {
    return core::Fail(InvalidRequestError("invalid miner stake amount"));
  }
  ASSIGN_OR_RETURN(chain::BankKeeper * bank, requireBank(k));
  ASSIGN_OR_RETURN(chain::Coins coins, escrowCoinsInt(k, *amount));
  auto sent = bank->SendCoinsFromAccountToModule(ctx, miner, kModuleAccountName, coins);
  if (!sent) return core::Fail(InsufficientFundsError(sent.error().Text()));
  return {};
}

core::Status PayOutMinerStake(const Keeper& k, chain::Context& ctx, const Address& miner,
                              const Amount& amount) {
  if (!amount || amount->sign() < 0) {
    return core::Fail(InvalidRequestError("invalid miner payout amount"));
  }
  return payOutInt(k, ctx, miner, *amount);
}

core::Status RefundUnfinalized(const Keeper& k, chain::Context& ctx, const Address& owner,
                               const Amount& amount) {
  if (!amount || amount->sign() < 0) {
    return core::Fail(InvalidRequestError("invalid unfinalized refund"));
  }
  return payOutInt(k, ctx, owner, *amount);
}

core::Status ReimburseRelayer(const Keeper& k, chain::Context& ctx, const Address& recipient,
                              const Amount& amount) {
  if (!amount || amount->sign() <= 0) {
    return core::Fail(InvalidRequestError("reimburse amount must be positive"));
  }
  auto branch = k.cacheContext(ctx);
  chain::Context& b = branch->Ctx();
  ASSIGN_OR_RETURN(RewardPools pools, GetRewardPools(k, b));
  const core::BigInt pool = intOrZero(pools.StorageFeePool);
  // An amount equal to the pool passes and leaves it at zero; with 100 in the pool, 101 is refused
  // before the bank is asked.
  if (*amount > pool) {
    return core::Fail(InsufficientFundsError("fee pool liability: have " + pool.str() +
                                             ", need " + amount->str()));
  }
  ASSIGN_OR_RETURN(chain::BankKeeper * bank, requireBank(k));
  ASSIGN_OR_RETURN(chain::Coins coins, escrowCoinsInt(k, *amount));
  auto sent = bank->SendCoinsFromModuleToAccount(b, kFeePoolAccountName, recipient, coins);
  if (!sent) return core::Fail(InsufficientFundsError("fee pool: " + sent.error().Text()));
  pools.StorageFeePool = pool - *amount;
  RETURN_IF_ERROR(SetRewardPools(k, b, pools));
  // Up to here the transfer and the lowered pool exist only in the branch, so each early return
  // above leaves ctx as it was.
  branch->Write();
  return {};
}

}  // namespace zelk::storage::keeper
