/*
 * Answers the economics port by passing each call to the free function of the same name, with the
 * object's own keeper put in front of the arguments. The methods add no checks and keep no state
 * between calls, so errors and store effects are those of the functions they call. Two of them
 * also turn a BigInt result into the port's Amount. The keeper is a copy made at construction, so
 * a service wired into another Keeper value later is not seen here.
 */
#include "x/storage/keeper/economics/keeper_economics.h"

#include "platform/core/status_macros.h"
#include "x/storage/keeper/economics/charges.h"
#include "x/storage/keeper/economics/permanent_fund.h"
#include "x/storage/keeper/economics/quotes.h"
#include "x/storage/keeper/economics/session_economics.h"
#include "x/storage/keeper/economics/stakes.h"

namespace zelk::storage::keeper {

core::Result<IntentQuote> KeeperEconomics::Quote(chain::Context& ctx, int64_t file_size,
                                                 int64_t duration_seconds) {
  // The keeper:: qualifier is needed in each of these methods: inside the class the bare name
  // finds the member first, which hides the free function and does not take a keeper argument.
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
  // The free function gives a BigInt, so its error has to be returned before there is a value to
  // wrap as an Amount.
  ASSIGN_OR_RETURN(core::BigInt remaining, keeper::StoragePoolRemaining(keeper_, ctx));
  return Amount(std::move(remaining));
}

core::Status KeeperEconomics::ChargeCreate(chain::Context& ctx, const Address& payer,
                                           const Amount& locked_fee, const Amount& service_fee) {
  return keeper::ChargeCreate(keeper_, ctx, payer, locked_fee, service_fee);
}

core::Status KeeperEconomics::ChargeSessionIntent(chain::Context& ctx, const Amount& locked_fee,
                                                  const Amount& service_fee) {
  // No payer is passed on, unlike in ChargeCreate: the port's signature names no account for a
  // charge within a session.
  return keeper::ChargeSessionIntent(keeper_, ctx, locked_fee, service_fee);
}

core::Status KeeperEconomics::ChargeSessionCreate(chain::Context& ctx, const Address& owner,
                                                  const Amount& fee_budget,
                                                  const Amount& gas_budget) {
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
  // The amount handed back is the one the free function reports, held here as gas; fee_remaining
  // is only an input and is not added to it.
  ASSIGN_OR_RETURN(core::BigInt gas,
                   keeper::CloseSessionEscrow(keeper_, ctx, owner, gas_account, agent,
                                              fee_remaining));
  return Amount(std::move(gas));
}

core::Status KeeperEconomics::ReimburseRelayer(chain::Context& ctx, const Address& recipient,
                                               const Amount& amount) {
  return keeper::ReimburseRelayer(keeper_, ctx, recipient, amount);
}

}  // namespace zelk::storage::keeper
