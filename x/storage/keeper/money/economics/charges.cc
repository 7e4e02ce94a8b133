/*
 * Moves fees from payers into module accounts, and pays the beneficiary shares of settled fees
 * back out. A charge with several steps runs in a branch of the caller's context that is written
 * back after the last step, so an early return drops the steps before it. ChargeCreate and
 * ChargeRenew hand their own branch to chargeServiceFee, which nests a second one inside it and
 * books the fee in the reward pools through bookServiceFee. On the way out, payFeeBeneficiaries
 * takes shares such as splitFeeShares computes, and reports what stayed undelivered instead of
 * failing.
 */
#include "x/storage/keeper/money/economics/charges.h"

#include <string>

#include "platform/chain/module_address.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/money/economics/economics_errors.h"
#include "x/storage/keeper/money/economics/pools.h"
#include "x/storage/keeper/upload/finalize/finalize_economics_for_intent.h"

namespace zelk::storage::keeper {

namespace {

// Names both the account the validator share is sent to and the one whose address the release
// event reports, so the two cannot drift apart.
constexpr std::string_view kFeeCollector = "fee_collector";

// Zero passes: it is a valid "no charge". The null test has to come first, because sign() is read
// through the amount.
bool UnsetOrNegative(const Amount& a) { return !a || a->sign() < 0; }

// A beneficiary share paid to the recipient recorded under `key`; false when it stays unpaid.
core::Result<bool> PayRecipient(const Keeper& k, chain::Context& ctx, core::ByteView key,
                                std::string_view pool, const core::BigInt& share) {
  // A failed lookup is an error and ends the payout, while a text that is not a bech32 address
  // below merely leaves the share unpaid.
  ASSIGN_OR_RETURN(std::string text, tokenomicsAddress(k, ctx, key));
  auto recipient = encoding::AccountAddressFromBech32(text);
  if (!recipient) return false;
  // A refused transfer leaves the share booked with the caller rather than failing it.
  if (!payOutInt(k, ctx, *recipient, share)) return false;
  // Announced after the transfer went through, so a refused share leaves no release event.
  emitRelease(ctx, pool, text, share);
  return true;
}

}  // namespace

// Rewrites the whole pools record with one field raised: a fee of 500 on a StorageFeePool of 2000
// stores 2500, and an unset pool counts as 0. It must run in the same context as the coin
// transfer, or the ledger and the coins could be committed apart.
core::Status bookServiceFee(const Keeper& k, chain::Context& ctx, std::string_view payer_text,
                            const core::BigInt& fee) {
  ASSIGN_OR_RETURN(RewardPools pools, GetRewardPools(k, ctx));
  pools.StorageFeePool = intOrZero(pools.StorageFeePool) + fee;
  RETURN_IF_ERROR(SetRewardPools(k, ctx, pools));
  ctx.EventManager().Emit(chain::Event{"ostrel.storage.service_fee", {}}
                              .Add("payer", std::string(payer_text))
                              .Add("amount_wei", fee.str()));
  return {};
}

core::Status chargeServiceFee(const Keeper& k, chain::Context& ctx, const Address& payer,
                              const Amount& fee) {
  // Leaves before the bank is looked up, so a zero fee does not depend on one, and makes sure
  // `fee` is set for the dereferences below.
  if (!fee || fee->sign() <= 0) return {};
  ASSIGN_OR_RETURN(chain::BankKeeper * bank, requireBank(k));
  auto branch = k.cacheContext(ctx);
  chain::Context& b = branch->Ctx();
  ASSIGN_OR_RETURN(chain::Coins coins, escrowCoinsInt(k, *fee));
  auto sent = bank->SendCoinsFromAccountToModule(b, payer, kFeePoolAccountName, coins);
  if (!sent) return core::Fail(InsufficientFundsError("service fee: " + sent.error().Text()));
  // Booked in the branch, not in `ctx`: if the pools cannot be read or stored, the transfer above
  // is dropped as well.
  RETURN_IF_ERROR(bookServiceFee(k, b, encoding::AccountAddressToBech32(payer), *fee));
  branch->Write();
  return {};
}

// An unset locked fee counts as zero and an unset service fee is skipped, so neither is an error
// here. With a locked fee of 900 and a service fee of 100, a refused transfer of the 100 also
// undoes the 900.
core::Status ChargeCreate(const Keeper& k, chain::Context& ctx, const Address& payer,
                          const Amount& locked_fee, const Amount& service_fee) {
  ASSIGN_OR_RETURN(chain::BankKeeper * bank, requireBank(k));
  auto branch = k.cacheContext(ctx);
  chain::Context& b = branch->Ctx();
  ASSIGN_OR_RETURN(chain::Coins coins, escrowCoinsInt(k, intOrZero(locked_fee)));
  // With nothing to lock the bank is not called, but the service fee below is still charged.
  if (!coins.Empty()) {
    auto locked = bank->SendCoinsFromAccountToModule(b, payer, kModuleAccountName, coins);
    if (!locked) return core::Fail(core::Error::Wrap("lock storage fee", locked.error()));
  }
  // Takes `b` rather than `ctx`, so the inner branch writes into this one and nothing reaches the
  // caller before the Write below.
  RETURN_IF_ERROR(chargeServiceFee(k, b, payer, service_fee));
  branch->Write();
  return {};
}

core::Status ChargeRenew(const Keeper& k, chain::Context& ctx, const Address& payer,
                         const Amount& renewal_fee, const Amount& service_fee) {
  // Stricter than ChargeCreate: both amounts must be set, and a renewal without a fee passes zero.
  // Checking here also covers the service fee, which chargeServiceFee would skip silently if unset
  // or negative.
  if (UnsetOrNegative(renewal_fee) || UnsetOrNegative(service_fee)) {
    return core::Fail(InvalidRequestError("invalid renewal charge"));
  }
  ASSIGN_OR_RETURN(chain::BankKeeper * bank, requireBank(k));
  auto branch = k.cacheContext(ctx);
  chain::Context& b = branch->Ctx();
  ASSIGN_OR_RETURN(chain::Coins coins, escrowCoinsInt(k, *renewal_fee));
  if (!coins.Empty()) {
    auto locked = bank->SendCoinsFromAccountToModule(b, payer, kModuleAccountName, coins);
    if (!locked) {
      return core::Fail(InsufficientFundsError("lock renewal fee: " + locked.error().Text()));
    }
  }
  RETURN_IF_ERROR(chargeServiceFee(k, b, payer, service_fee));
  branch->Write();
  return {};
}

core::Status ChargeLifecycleService(const Keeper& k, chain::Context& ctx, const Address& payer,
                                    const Amount& fee) {
  // Needed because chargeServiceFee answers success for an unset or negative fee. No branch is
  // opened here, since chargeServiceFee has its own.
  if (UnsetOrNegative(fee)) return core::Fail(InvalidRequestError("invalid lifecycle service fee"));
  return chargeServiceFee(k, ctx, payer, fee);
}

core::Status ChargeCollectionService(const Keeper& k, chain::Context& ctx, const Address& payer,
                                     const Amount& fee) {
  if (UnsetOrNegative(fee)) {
    return core::Fail(InvalidRequestError("invalid collection service fee"));
  }
  return chargeServiceFee(k, ctx, payer, fee);
}

core::Status ChargePermanentTopUp(const Keeper& k, chain::Context& ctx, const Address& payer,
                                  const Amount& amount) {
  // Zero is refused here, unlike in the service charges. What follows is a single transfer, so it
  // runs on `ctx` without a branch.
  if (!amount || amount->sign() <= 0) {
    return core::Fail(InvalidRequestError("permanent top-up must be positive"));
  }
  ASSIGN_OR_RETURN(chain::BankKeeper * bank, requireBank(k));
  ASSIGN_OR_RETURN(chain::Coins coins, escrowCoinsInt(k, *amount));
  return bank->SendCoinsFromAccountToModule(ctx, payer, kModuleAccountName, coins);
}

FeeShares splitFeeShares(const core::BigInt& amount, const Params& params) {
  FeeShares s;
  s.foundation = bpsOf(Amount(amount), params.FoundationShareBps);
  s.validator = bpsOf(Amount(amount), params.ValidatorShareBps);
  s.retrieval = bpsOf(Amount(amount), params.RetrievalShareBps);
  // Found by subtraction, not from a rate, so the four parts add up to `amount` however the shares
  // were rounded: shares of 50, 100 and 25 out of 1001 leave 826.
  s.remainder = amount - s.foundation - s.validator - s.retrieval;
  return s;
}

// With shares of 50, 100 and 25 and no usable foundation recipient, total is 175 and unpaid is 50.
// The errors that can still come back are from looking up a recipient or building the coins.
core::Result<BeneficiaryPayout> payFeeBeneficiaries(const Keeper& k, chain::Context& ctx,
                                                    const core::BigInt& foundation,
                                                    const core::BigInt& validator,
                                                    const core::BigInt& retrieval) {
  BeneficiaryPayout out{foundation + validator + retrieval, 0};
  if (foundation.sign() > 0) {
    ASSIGN_OR_RETURN(bool paid, PayRecipient(k, ctx, FoundationAddressKey(),
                                             "user_fee_foundation", foundation));
    if (!paid) out.unpaid += foundation;
  }
  if (retrieval.sign() > 0) {
    ASSIGN_OR_RETURN(bool paid, PayRecipient(k, ctx, RetrievalAddressKey(),
                                             "user_fee_retrieval", retrieval));
    if (!paid) out.unpaid += retrieval;
  }
  if (validator.sign() > 0) {
    bool paid = false;
    // A keeper without a bank leaves the share unpaid, where the charges above would go through
    // requireBank and return its error.
    if (chain::BankKeeper* bank = k.Bank(); bank != nullptr) {
      ASSIGN_OR_RETURN(chain::Coins coins, escrowCoinsInt(k, validator));
      paid = bank->SendCoinsFromModuleToModule(ctx, kModuleAccountName, kFeeCollector, coins)
                 .has_value();
    }
    if (paid) {
      emitRelease(ctx, "user_fee_validator", chain::ModuleAddressBech32(kFeeCollector),
                  validator);
    } else {
      out.unpaid += validator;
    }
  }
  return out;
}

void emitRelease(chain::Context& ctx, std::string_view pool, std::string_view recipient,
                 const core::BigInt& amount) {
  if (amount.sign() <= 0) return;
  ctx.EventManager().Emit(chain::Event{"ostrel.storage.release", {}}
                              .Add("pool", std::string(pool))
                              .Add("recipient", std::string(recipient))
                              .Add("amount_wei", amount.str()));
}

}  // namespace zelk::storage::keeper
