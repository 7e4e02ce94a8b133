// An economics adapter for tests: fixed answers the test sets, a log of every charge and
// payment, and a recorded fee pool that reimbursements draw on. Nothing moves coins and the
// fake keeps its state in memory, so a dropped branch does not undo what it logged; tests
// that need the store's rollback read the store. Any operation can be made to fail by its
// method name through `failures` ("Quote", "ChargeCreate", ...), and then changes nothing.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/chain/fakes/failure_switch.h"
#include "x/storage/keeper/ports/economics_keeper.h"

namespace zelk::storage::keeper::fakes {

// One logged call: the operation's name, the account it concerns (payer, owner, recipient or
// agent; zero when none) and up to two amounts in argument order.
struct EconomicsCall {
  std::string operation;
  Address account{};
  Amount first;
  Amount second;
  bool operator==(const EconomicsCall&) const = default;
};

class FakeEconomics final : public EconomicsKeeper {
 public:
  FakeEconomics();

  core::Result<IntentQuote> Quote(chain::Context& ctx, int64_t file_size,
                                  int64_t duration_seconds) override;
  core::Result<Policy> IntentPolicy(chain::Context& ctx) override;
  core::Result<FeeSnapshot> SessionFeeSnapshot(chain::Context& ctx) override;
  core::Status ValidateSessionAgent(chain::Context& ctx, const Address& owner,
                                    const Address& agent) override;
  core::Result<Amount> StoragePoolRemaining(chain::Context& ctx) override;
  core::Status ChargeCreate(chain::Context& ctx, const Address& payer, const Amount& locked_fee,
                            const Amount& service_fee) override;
  core::Status ChargeSessionIntent(chain::Context& ctx, const Amount& locked_fee,
                                   const Amount& service_fee) override;
  core::Status ChargeSessionCreate(chain::Context& ctx, const Address& owner,
                                   const Amount& fee_budget, const Amount& gas_budget) override;
  core::Result<Address> FundSessionGas(chain::Context& ctx, const Hash& session_id,
                                       const Address& agent, const Amount& gas_budget,
                                       int64_t expires_unix) override;
  core::Result<Amount> CloseSessionEscrow(chain::Context& ctx, const Address& owner,
                                          const Address& gas_account, const Address& agent,
                                          const Amount& fee_remaining) override;
  core::Status ReimburseRelayer(chain::Context& ctx, const Address& recipient,
                                const Amount& amount) override;
  core::Result<RenewalQuote> RenewQuote(chain::Context& ctx, int64_t file_size,
                                        int64_t duration_seconds) override;
  core::Result<LifecycleFees> LifecycleServiceFees(chain::Context& ctx) override;
  core::Result<FinalizePolicyValues> FinalizePolicy(chain::Context& ctx) override;
  core::Result<Amount> V2PermanentFundBalance(chain::Context& ctx) override;
  core::Status ChargeRenew(chain::Context& ctx, const Address& owner, const Amount& fee,
                           const Amount& service_fee) override;
  core::Status ChargeSessionRenew(chain::Context& ctx, const Hash& session_id, const Amount& fee,
                                  const Amount& service_fee) override;
  core::Status ChargeLifecycleService(chain::Context& ctx, const Address& payer,
                                      const Amount& fee) override;
  core::Status ChargeSessionLifecycleService(chain::Context& ctx, const Amount& fee) override;
  core::Status ChargePermanentTopUp(chain::Context& ctx, const Address& payer,
                                    const Amount& amount) override;
  core::Status CreditPermanentFund(chain::Context& ctx, const Amount& amount) override;
  core::Result<SettledFee> SettleFinalize(chain::Context& ctx, std::string_view intent_id_text,
                                          const FinalizeSettlement& settlement) override;
  core::Result<RefundAndFee> TerminateFinalized(chain::Context& ctx,
                                                std::string_view intent_id_text,
                                                const Intent& intent,
                                                const std::vector<DealReleaseTranche>& tranches,
                                                uint16_t early_termination_bps) override;
  core::Result<RefundAndFee> SettleUnfinalized(
      chain::Context& ctx, std::string_view intent_id_text, const Intent& intent,
      const FeeSnapshot* snapshot, bool voluntary, const std::map<uint32_t, uint16_t>& counts,
      const std::map<uint32_t, Address>& addresses) override;
  core::Status RefundUnfinalized(chain::Context& ctx, const Address& owner,
                                 const Amount& amount) override;
  core::Result<uint32_t> SweepPermanentSubsidies(chain::Context& ctx, int64_t now,
                                                 uint32_t limit) override;

  // Answers, set by the test. Quote gives `quote` whatever the size and duration.
  IntentQuote quote;
  Policy policy;
  FeeSnapshot snapshot;
  Amount storage_pool_remaining;
  // The recorded fee pool; ReimburseRelayer refuses more than it holds and lowers it.
  core::BigInt fee_pool = 0;
  // The gas refunded by CloseSessionEscrow when a gas account is given.
  Amount gas_refund;
  // Lifecycle answers: RenewQuote gives `renew_quote` for every size and duration.
  RenewalQuote renew_quote;
  LifecycleFees lifecycle_fees;
  FinalizePolicyValues finalize_policy;
  // The minimum cancellation fee SettleUnfinalized applies without a session snapshot.
  core::BigInt min_cancellation_fee = 0;
  // The books the settlement rules keep: the pending miner release that finalised fees wait
  // in, and the permanent fund. SettleFinalize and TerminateFinalized follow the adapter's
  // arithmetic (truncated basis-point products, the remainder rule) on them.
  core::BigInt pending_miner_release = 0;
  core::BigInt permanent_fund = 0;
  // What SweepPermanentSubsidies answers; each call is logged with `now` as its first amount.
  uint32_t subsidy_entries = 0;
  // Agent keys that ValidateSessionAgent accepts, by agent, with their owner.
  std::map<Address, Address> agents;

  chain::fakes::FailureSwitch failures;
  std::vector<EconomicsCall> calls;
};

}  // namespace zelk::storage::keeper::fakes
