// An economics adapter for tests: fixed answers the test sets, a log of every charge and
// payment, and a recorded fee pool that reimbursements draw on. Nothing moves coins and the
// fake keeps its state in memory, so a dropped branch does not undo what it logged; tests
// that need the store's rollback read the store. Any operation can be made to fail by its
// method name through `failures` ("Quote", "ChargeCreate", ...), and then changes nothing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/chain/fakes/failure_switch.h"
#include "x/storage/keeper/core/ports/economics_keeper.h"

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
  core::Result<FinalizePolicyTerms> FinalizePolicy(chain::Context& ctx) override;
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
  // Checks the settlement as the real adapter does (the shares, the reserve, the miner pool
  // recomputed from them) and emits "ostrel.storage_fee_settled" ("intent_id", "paid_fee",
  // "permanent_reserve", "pending_miner_release") on the context, so that the event follows
  // the caller's branches; logs the locked fee and the miner pool, and books the pool as pending
  // miner release and the reserve in the permanent fund.
  core::Result<SettledFee> SettleFinalize(chain::Context& ctx, std::string_view intent_id,
                                          const FinalizeSettlement& settlement) override;
  core::Result<MinerPolicyTerms> MinerPolicy(chain::Context& ctx) override;
  core::Status EscrowMinerStake(chain::Context& ctx, const Address& account,
                                const Amount& amount) override;
  core::Status PayOutMinerStake(chain::Context& ctx, const Address& account,
                                const Amount& amount) override;
  core::Result<Found<EpochState>> GetEpochState(chain::Context& ctx) override;
  core::Result<RewardPools> GetRewardPools(chain::Context& ctx) override;
  core::Status SetRewardPools(chain::Context& ctx, const RewardPools& pools) override;
  core::Status PayOutInt(chain::Context& ctx, const Address& account,
                         const Amount& amount) override;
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
  core::Result<CollectionFees> CollectionServiceFees(chain::Context& ctx) override;
  core::Status ChargeCollectionService(chain::Context& ctx, const Address& payer,
                                       const Amount& amount) override;
  core::Result<int64_t> DelegatedEnvelopeMaxExpiry(chain::Context& ctx) override;
  core::Result<EpochMiningBudget> GetEpochMiningBudget(chain::Context& ctx) override;
  core::Status SetEpochMiningBudget(chain::Context& ctx, const EpochMiningBudget& budget) override;
  core::Result<EmissionPools> GetEmissionPools(chain::Context& ctx) override;
  core::Status SetEmissionPools(chain::Context& ctx, const EmissionPools& pools) override;
  // Logged as "AccrueMiningReward" with the account and the amount.
  core::Status AccrueMiningReward(chain::Context& ctx, const Address& account,
                                  const Amount& amount) override;

  // Answers, set by the test. Quote gives `quote` whatever the size and duration.
  IntentQuote quote;
  Policy policy;
  FeeSnapshot snapshot;
  Amount storage_pool_remaining;
  // FinalizePolicy's answer: no shares, a day's release epoch, the 30-year permanent window.
  FinalizePolicyTerms finalize_policy{0, 0, 0, 86'400, 946'080'000};
  // The recorded fee pool; ReimburseRelayer refuses more than it holds and lowers it.
  core::BigInt fee_pool = 0;
  // The gas refunded by CloseSessionEscrow when a gas account is given.
  Amount gas_refund;
  // Lifecycle answers: RenewQuote gives `renew_quote` for every size and duration.
  RenewalQuote renew_quote;
  LifecycleFees lifecycle_fees;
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
  // The miner terms MinerPolicy gives.
  MinerPolicyTerms miner_policy;
  // The open epoch GetEpochState gives; none while unset.
  std::optional<EpochState> epoch;
  // The reward ledger GetRewardPools gives and SetRewardPools replaces.
  RewardPools reward_pools = ZeroRewardPools();
  // The collection fees CollectionServiceFees gives.
  CollectionFees collection_fees;
  // The delegated envelope expiry cap DelegatedEnvelopeMaxExpiry gives.
  int64_t delegated_envelope_max_expiry = 0;
  // The epoch mining budget and the emission pools the repair rewards move through.
  EpochMiningBudget mining_budget = ZeroEpochMiningBudget();
  EmissionPools emission_pools = ZeroEmissionPools();

  chain::fakes::FailureSwitch failures;
  std::vector<EconomicsCall> calls;
};

}  // namespace zelk::storage::keeper::fakes
