/*
 * Exposes the economics functions as methods of one object by passing its keeper_ to the free
 * function that does the work, whose errors come back unchanged. The `keeper::` prefix matters
 * where a method and a free function share a name: without it the call would find the method
 * itself. A few methods do more than forward: they turn a plain integer into an Amount, stop at an
 * unset or non-positive amount, convert a pointer into an optional, or take a budget record apart.
 * Branching and booking stay in the free functions.
 */
#include "x/storage/keeper/money/economics/keeper_economics.h"

#include "platform/core/status_macros.h"
#include "x/storage/keeper/core/keys/economics_keys.h"
#include "x/storage/keeper/money/economics/charges.h"
#include "x/storage/keeper/money/economics/epoch_budget.h"
#include "x/storage/keeper/money/economics/epoch_state.h"
#include "x/storage/keeper/money/economics/permanent_fund.h"
#include "x/storage/keeper/money/economics/permanent_subsidy.h"
#include "x/storage/keeper/money/economics/pools.h"
#include "x/storage/keeper/money/economics/quotes.h"
#include "x/storage/keeper/money/economics/session_economics.h"
#include "x/storage/keeper/money/economics/settlement.h"
#include "x/storage/keeper/money/economics/stakes.h"
#include "x/storage/keeper/money/economics/vesting_liability.h"

namespace zelk::storage::keeper {

core::Result<IntentQuote> KeeperEconomics::Quote(chain::Context& ctx, int64_t file_size,
                                                 int64_t duration_seconds) {
  // Size and duration have the same type, so the compiler would not notice if they were swapped;
  // the order must match the free function.
  return keeper::Quote(keeper_, ctx, file_size, duration_seconds);
}

core::Result<Policy> KeeperEconomics::IntentPolicy(chain::Context& ctx) {
  return keeper::IntentPolicy(keeper_, ctx);
}

core::Result<FeeSnapshot> KeeperEconomics::SessionFeeSnapshot(chain::Context& ctx) {
  return keeper::SessionFeeSnapshot(keeper_, ctx);
}

core::Status KeeperEconomics::ValidateSessionAgent(chain::Context& ctx, const Address& owner,
                                                   const Address& agent) {
  return keeper::ValidateSessionAgent(keeper_, ctx, owner, agent);
}

core::Result<Amount> KeeperEconomics::StoragePoolRemaining(chain::Context& ctx) {
  // An error returns here, so on success the Amount is set, even when the pool is at zero.
  ASSIGN_OR_RETURN(core::BigInt remaining, keeper::StoragePoolRemaining(keeper_, ctx));
  return Amount(std::move(remaining));
}

core::Status KeeperEconomics::ChargeCreate(chain::Context& ctx, const Address& payer,
                                           const Amount& locked_fee, const Amount& service_fee) {
  // Both fees may be unset here: the locked fee then counts as zero and the service fee is
  // skipped. They are taken together or not at all.
  return keeper::ChargeCreate(keeper_, ctx, payer, locked_fee, service_fee);
}

// Takes no payer, unlike ChargeCreate, so the caller does not choose which account is charged.
core::Status KeeperEconomics::ChargeSessionIntent(chain::Context& ctx, const Amount& locked_fee,
                                                  const Amount& service_fee) {
  return keeper::ChargeSessionIntent(keeper_, ctx, locked_fee, service_fee);
}

core::Status KeeperEconomics::ChargeSessionCreate(chain::Context& ctx, const Address& owner,
                                                  const Amount& fee_budget,
                                                  const Amount& gas_budget) {
  // Both budgets are Amounts, so a swap would compile; the fee budget goes before the gas budget.
  return keeper::ChargeSessionCreate(keeper_, ctx, owner, fee_budget, gas_budget);
}

core::Result<Address> KeeperEconomics::FundSessionGas(chain::Context& ctx, const Hash& session_id,
                                                      const Address& agent,
                                                      const Amount& gas_budget,
                                                      int64_t expires_unix) {
  return keeper::FundSessionGas(keeper_, ctx, session_id, agent, gas_budget, expires_unix);
}

core::Result<Amount> KeeperEconomics::CloseSessionEscrow(chain::Context& ctx,
                                                         const Address& owner,
                                                         const Address& gas_account,
                                                         const Address& agent,
                                                         const Amount& fee_remaining) {
  // Three addresses stand side by side in this call: owner, gas account, agent. Their order is the
  // one thing that tells them apart, so keep it in step with the free function.
  ASSIGN_OR_RETURN(core::BigInt gas,
                   keeper::CloseSessionEscrow(keeper_, ctx, owner, gas_account, agent,
                                              fee_remaining));
  return Amount(std::move(gas));
}

core::Result<CollectionFees> KeeperEconomics::CollectionServiceFees(chain::Context& ctx) {
  return keeper::CollectionServiceFees(keeper_, ctx);
}

core::Status KeeperEconomics::ChargeCollectionService(chain::Context& ctx, const Address& payer,
                                                      const Amount& amount) {
  // An unset or negative amount fails with 1101, while zero succeeds without moving coins or
  // emitting an event.
  return keeper::ChargeCollectionService(keeper_, ctx, payer, amount);
}

core::Result<int64_t> KeeperEconomics::DelegatedEnvelopeMaxExpiry(chain::Context& ctx) {
  return keeper::DelegatedEnvelopeMaxExpiry(keeper_, ctx);
}

core::Status KeeperEconomics::ReimburseRelayer(chain::Context& ctx, const Address& recipient,
                                               const Amount& amount) {
  // The amount goes on as it came, set or not; there is no early return for an unset one as in
  // PayOutInt.
  return keeper::ReimburseRelayer(keeper_, ctx, recipient, amount);
}

core::Result<RenewalQuote> KeeperEconomics::RenewQuote(chain::Context& ctx, int64_t file_size,
                                                       int64_t duration_seconds) {
  return keeper::RenewQuote(keeper_, ctx, file_size, duration_seconds);
}

core::Result<LifecycleFees> KeeperEconomics::LifecycleServiceFees(chain::Context& ctx) {
  return keeper::LifecycleServiceFees(keeper_, ctx);
}

core::Result<FinalizePolicyTerms> KeeperEconomics::FinalizePolicy(chain::Context& ctx) {
  return keeper::FinalizePolicy(keeper_, ctx);
}

core::Result<Amount> KeeperEconomics::V2PermanentFundBalance(chain::Context& ctx) {
  // Converted as in StoragePoolRemaining: a fund of zero comes back as a set Amount of 0, not as
  // an unset one.
  ASSIGN_OR_RETURN(core::BigInt fund, keeper::V2PermanentFundBalance(keeper_, ctx));
  return Amount(std::move(fund));
}

core::Status KeeperEconomics::ChargeRenew(chain::Context& ctx, const Address& owner,
                                          const Amount& fee, const Amount& service_fee) {
  // Unlike ChargeCreate, this refuses an unset fee with 1101, so a renewal that costs nothing must
  // pass zero for both amounts.
  return keeper::ChargeRenew(keeper_, ctx, owner, fee, service_fee);
}

core::Status KeeperEconomics::ChargeSessionRenew(chain::Context& ctx, const Hash& session_id,
                                                 const Amount& fee, const Amount& service_fee) {
  // The session is named by its id here, where ChargeRenew takes the paying owner's address.
  return keeper::ChargeSessionRenew(keeper_, ctx, session_id, fee, service_fee);
}

core::Status KeeperEconomics::ChargeLifecycleService(chain::Context& ctx, const Address& payer,
                                                     const Amount& fee) {
  // Zero is accepted and does nothing. An unset fee is an error, so a caller cannot skip the
  // charge by leaving the amount out.
  return keeper::ChargeLifecycleService(keeper_, ctx, payer, fee);
}

core::Status KeeperEconomics::ChargeSessionLifecycleService(chain::Context& ctx,
                                                            const Amount& fee) {
  return keeper::ChargeSessionLifecycleService(keeper_, ctx, fee);
}

// Moves coins without touching the fund's record. After a top-up of 700 the caller still has to
// credit 700 through CreditPermanentFund, in the same context, or the coins and the record
// disagree.
core::Status KeeperEconomics::ChargePermanentTopUp(chain::Context& ctx, const Address& payer,
                                                   const Amount& amount) {
  return keeper::ChargePermanentTopUp(keeper_, ctx, payer, amount);
}

core::Status KeeperEconomics::CreditPermanentFund(chain::Context& ctx, const Amount& amount) {
  // The booking half of a top-up; it belongs after ChargePermanentTopUp has succeeded, so that no
  // amount is credited whose transfer was refused.
  return keeper::CreditPermanentFund(keeper_, ctx, amount);
}

core::Result<MinerPolicyTerms> KeeperEconomics::MinerPolicy(chain::Context& ctx) {
  return keeper::MinerPolicy(keeper_, ctx);
}

core::Status KeeperEconomics::EscrowMinerStake(chain::Context& ctx, const Address& account,
                                               const Amount& amount) {
  // An unset amount is not filtered out here or in PayOutMinerStake; the free functions receive it
  // as it is.
  return keeper::EscrowMinerStake(keeper_, ctx, account, amount);
}

core::Status KeeperEconomics::PayOutMinerStake(chain::Context& ctx, const Address& account,
                                               const Amount& amount) {
  return keeper::PayOutMinerStake(keeper_, ctx, account, amount);
}

core::Result<Found<EpochState>> KeeperEconomics::GetEpochState(chain::Context& ctx) {
  // A pure read: before the first epoch is stored it answers found false and does not create one,
  // as EnsureEpochState would.
  return keeper::GetEpochState(keeper_, ctx);
}

core::Result<RewardPools> KeeperEconomics::GetRewardPools(chain::Context& ctx) {
  return keeper::GetRewardPools(keeper_, ctx);
}

core::Status KeeperEconomics::SetRewardPools(chain::Context& ctx, const RewardPools& pools) {
  // Replaces the whole record, StorageFeePool included. To change one field, start from a fresh
  // GetRewardPools in the same context, or service fees booked in between are overwritten.
  return keeper::SetRewardPools(keeper_, ctx, pools);
}

core::Status KeeperEconomics::PayOutInt(chain::Context& ctx, const Address& account,
                                        const Amount& amount) {
  // payOutInt takes a plain integer, so an unset amount has to stop here; it counts as nothing to
  // pay and succeeds. Zero and negative amounts are passed on.
  if (!amount) return {};
  return keeper::payOutInt(keeper_, ctx, account, *amount);
}

core::Result<SettledFee> KeeperEconomics::SettleFinalize(chain::Context& ctx,
                                                         std::string_view intent_id,
                                                         const FinalizeSettlement& settlement) {
  return keeper::SettleFinalize(keeper_, ctx, intent_id, settlement);
}

core::Result<RefundAndFee> KeeperEconomics::TerminateFinalized(
    chain::Context& ctx, std::string_view intent_id_text, const Intent& intent,
    const std::vector<DealReleaseTranche>& tranches, uint16_t early_termination_bps) {
  // The intent and the tranches are passed as const references, so the caller's copies are not
  // updated by this call.
  return keeper::TerminateFinalized(keeper_, ctx, intent_id_text, intent, tranches,
                                    early_termination_bps);
}

core::Result<RefundAndFee> KeeperEconomics::SettleUnfinalized(
    chain::Context& ctx, std::string_view intent_id_text, const Intent& intent,
    const FeeSnapshot* snapshot, bool voluntary, const std::map<uint32_t, uint16_t>& counts,
    const std::map<uint32_t, Address>& addresses) {
  // The free function takes an optional where this method takes a pointer: null becomes an empty
  // optional, and anything else is copied, so the caller's snapshot is just read.
  std::optional<FeeSnapshot> frozen;
  if (snapshot != nullptr) frozen = *snapshot;
  return keeper::SettleUnfinalized(keeper_, ctx, intent_id_text, intent, frozen, voluntary,
                                   counts, addresses);
}

core::Status KeeperEconomics::RefundUnfinalized(chain::Context& ctx, const Address& owner,
                                                const Amount& amount) {
  return keeper::RefundUnfinalized(keeper_, ctx, owner, amount);
}

core::Result<uint32_t> KeeperEconomics::SweepPermanentSubsidies(chain::Context& ctx, int64_t now,
                                                                uint32_t limit) {
  return keeper::SweepPermanentSubsidies(keeper_, ctx, now, limit);
}

core::Result<EpochMiningBudget> KeeperEconomics::GetEpochMiningBudget(chain::Context& ctx) {
  // Uses the strict reader on purpose: the lenient one would turn a record that does not decode
  // into a zero budget, and a caller writing that back would wipe out the stored amounts.
  return GetEpochMiningBudgetStrict(keeper_, ctx);
}

core::Status KeeperEconomics::SetEpochMiningBudget(chain::Context& ctx,
                                                   const EpochMiningBudget& budget) {
  // Unset amounts are stored as 0. Unlike AddEpochMiningBudget, this replaces the record without
  // looking at a frozen liability, so the caller has to carry DistributionReserved over.
  return keeper::SetEpochMiningBudget(keeper_, ctx, budget.EpochId, budget.Remaining,
                                      budget.DistributionReserved);
}

core::Result<EmissionPools> KeeperEconomics::GetEmissionPools(chain::Context& ctx) {
  return keeper::GetEmissionPools(keeper_, ctx);
}

core::Status KeeperEconomics::SetEmissionPools(chain::Context& ctx, const EmissionPools& pools) {
  // Writes the record as a whole, including the StoragePoolRemaining that returnUnallocatedBudget
  // raises, so changes should build on a record just read in the same context.
  return keeper::SetEmissionPools(keeper_, ctx, pools);
}

core::Status KeeperEconomics::AccrueMiningReward(chain::Context& ctx, const Address& account,
                                                 const Amount& amount) {
  // Unset, zero and negative rewards end here as success, so accrueMiningReward receives positive
  // amounts from this method and the dereference below has a value.
  if (!amount || amount->sign() <= 0) return {};
  return keeper::accrueMiningReward(keeper_, ctx, account, *amount);
}

}  // namespace zelk::storage::keeper
