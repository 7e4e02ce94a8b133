// The keeper's own economics: the EconomicsKeeper port answered by the economics operations
// of this folder over a keeper's store, bank, fee-grant service, router and agent keys.
//
//   KeeperEconomics economics(keeper);            // the keeper's services, as wired
//   keeper = keeper.WithEconomics(&economics);    // the deal lifecycle reaches it there
//
// The object holds a copy of the keeper it was made from (a small value of pointers) and must
// outlive every keeper that points at it.
#pragma once

#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/core/ports/economics_keeper.h"

namespace zelk::storage::keeper {

// Answers the EconomicsKeeper port for the deal lifecycle by holding a keeper and running the
// economics operations over it. Calls that can change balances or records work on the context they
// are given, and results come back as Result or Status, so a caller must check each one before
// going on. The held keeper points back at this object, which lets an operation such as the
// subsidy sweep find its economics port again. That link makes the object's address part of its
// state: it cannot be copied, and it has to stay alive while a keeper refers to it.
class KeeperEconomics final : public EconomicsKeeper {
 public:
  // The keeper's copy answers through this object too (the subsidy sweep needs the adapter).
  explicit KeeperEconomics(const Keeper& keeper) : keeper_(keeper.WithEconomics(this)) {}
  // A copy would hold a keeper whose economics pointer still names the first object, and would
  // dangle once that object is gone.
  KeeperEconomics(const KeeperEconomics&) = delete;
  // Assignment is barred for the same reason: keeper_ must keep pointing at the object that
  // contains it.
  KeeperEconomics& operator=(const KeeperEconomics&) = delete;

  core::Result<IntentQuote> Quote(chain::Context& ctx, int64_t file_size,
                                  int64_t duration_seconds) override;
  core::Result<Policy> IntentPolicy(chain::Context& ctx) override;
  core::Result<FeeSnapshot> SessionFeeSnapshot(chain::Context& ctx) override;
  core::Status ValidateSessionAgent(chain::Context& ctx, const Address& owner,
                                    const Address& agent) override;
  // The operation behind this name reads StoragePoolRemaining of the EmissionPools record and
  // takes an absent amount as 0.
  core::Result<Amount> StoragePoolRemaining(chain::Context& ctx) override;
  core::Status ChargeCreate(chain::Context& ctx, const Address& payer, const Amount& locked_fee,
                            const Amount& service_fee) override;
  // Takes no payer address, unlike ChargeCreate, so the caller cannot choose here whose balance is
  // charged.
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
  // The subsidy sweep takes release_epoch_seconds from these terms and stops with an invariant
  // error when it is zero or negative.
  core::Result<FinalizePolicyTerms> FinalizePolicy(chain::Context& ctx) override;
  // Reads the fund's counter in RewardPools, not a bank balance; an absent counter reads as 0.
  core::Result<Amount> V2PermanentFundBalance(chain::Context& ctx) override;
  core::Status ChargeRenew(chain::Context& ctx, const Address& owner, const Amount& fee,
                           const Amount& service_fee) override;
  // Names the session where ChargeRenew names an owner, so the two are not interchangeable.
  core::Status ChargeSessionRenew(chain::Context& ctx, const Hash& session_id, const Amount& fee,
                                  const Amount& service_fee) override;
  core::Status ChargeLifecycleService(chain::Context& ctx, const Address& payer,
                                      const Amount& fee) override;
  core::Status ChargeSessionLifecycleService(chain::Context& ctx, const Amount& fee) override;
  core::Status ChargePermanentTopUp(chain::Context& ctx, const Address& payer,
                                    const Amount& amount) override;
  // Raises the fund's counter and moves no coins, so the transfer has to be made by the caller. An
  // Amount can be empty as well as zero or negative, and all three are refused.
  core::Status CreditPermanentFund(chain::Context& ctx, const Amount& amount) override;

  core::Result<CollectionFees> CollectionServiceFees(chain::Context& ctx) override;
  core::Status ChargeCollectionService(chain::Context& ctx, const Address& payer,
                                       const Amount& amount) override;
  core::Result<int64_t> DelegatedEnvelopeMaxExpiry(chain::Context& ctx) override;
  core::Result<EpochMiningBudget> GetEpochMiningBudget(chain::Context& ctx) override;
  core::Status SetEpochMiningBudget(chain::Context& ctx, const EpochMiningBudget& budget) override;
  core::Result<EmissionPools> GetEmissionPools(chain::Context& ctx) override;
  // Takes the whole record, so read it with GetEmissionPools, change the fields concerned and
  // write it back on the same context.
  core::Status SetEmissionPools(chain::Context& ctx, const EmissionPools& pools) override;
  core::Status AccrueMiningReward(chain::Context& ctx, const Address& account,
                                  const Amount& amount) override;

  core::Result<MinerPolicyTerms> MinerPolicy(chain::Context& ctx) override;
  core::Status EscrowMinerStake(chain::Context& ctx, const Address& account,
                                const Amount& amount) override;
  core::Status PayOutMinerStake(chain::Context& ctx, const Address& account,
                                const Amount& amount) override;

  // Found keeps a record that does not exist apart from a read that failed: test the Result first,
  // then the found flag.
  core::Result<Found<EpochState>> GetEpochState(chain::Context& ctx) override;
  core::Result<RewardPools> GetRewardPools(chain::Context& ctx) override;
  // Replaces the record that holds both the permanent fund and the pending miner release. Writing
  // back a copy read before another booking would undo that booking.
  core::Status SetRewardPools(chain::Context& ctx, const RewardPools& pools) override;
  core::Status PayOutInt(chain::Context& ctx, const Address& account,
                         const Amount& amount) override;

  // The id comes as borrowed text, not as a Hash, so the caller's string must live through the
  // call.
  core::Result<SettledFee> SettleFinalize(chain::Context& ctx, std::string_view intent_id,
                                          const FinalizeSettlement& settlement) override;
  // The intent and the tranches come in as const, so the caller's copies keep their old contents
  // and the outcome is told by the returned refund and fee.
  core::Result<RefundAndFee> TerminateFinalized(chain::Context& ctx,
                                                std::string_view intent_id_text,
                                                const Intent& intent,
                                                const std::vector<DealReleaseTranche>& tranches,
                                                uint16_t early_termination_bps) override;
  core::Result<RefundAndFee> SettleUnfinalized(chain::Context& ctx,
                                               std::string_view intent_id_text,
                                               const Intent& intent, const FeeSnapshot* snapshot,
                                               bool voluntary,
                                               const std::map<uint32_t, uint16_t>& counts,
                                               const std::map<uint32_t, Address>& addresses)
      override;
  core::Status RefundUnfinalized(chain::Context& ctx, const Address& owner,
                                 const Amount& amount) override;
  // A limit of 0 means the sweep's default of 64 rows. The count returned is of index rows
  // handled, including rows dropped without a payment.
  core::Result<uint32_t> SweepPermanentSubsidies(chain::Context& ctx, int64_t now,
                                                 uint32_t limit) override;

  // The reference is valid only as long as this object; a copy of the keeper taken from it still
  // points back here.
  const Keeper& keeper() const { return keeper_; }

 private:
  // Held by value, with its economics pointer set to this object by the constructor.
  Keeper keeper_;
};

}  // namespace zelk::storage::keeper
