// The keeper's economics adapter: fees, escrow and settlement. The storage keeper reaches the
// economics subsystem only through this interface, held in its `economics` field; while it is
// unset, every operation that needs it fails with "storage economics adapter is unavailable".
//
// Amounts are the records' Amount (absent counts as unset); 1101, 1105 below are the storage
// module's registered errors "invalid request" and "insufficient funds" behind a detail. An
// operation said to run in a branch leaves nothing behind when it fails.
#pragma once

#include <map>
#include <string_view>
#include <vector>

#include "platform/core/error.h"
#include "x/storage/keeper/core/ports/found.h"
#include "x/storage/types/records/codec.h"
#include "x/storage/types/records/state_emission_pools.h"
#include "x/storage/types/records/state_epoch.h"
#include "x/storage/types/records/state_epoch_budget.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/records/state_pools.h"
#include "x/storage/types/records/state_release.h"
#include "x/storage/types/records/state_session.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::chain {
class Context;
}

namespace zelk::storage::keeper {

// The two fees of an intent of a given size and duration.
struct IntentQuote {
  Amount storage_fee;  // the locked storage fee of the parameters
  Amount service_fee;  // create-intent fee for the size + batch-commit + finalize fees
};

// The two fees of a renewal of a given size and duration.
struct RenewalQuote {
  Amount fee;          // the storage fee of the renewed period
  Amount service_fee;  // the parameters' renewal service fee
};

// The flat service fees of the lifecycle messages under the current parameters.
struct LifecycleFees {
  Amount terminate;
  Amount settle;
  Amount permanent_fund;
};

// The beneficiary shares and windows that a deal is finalised under.
struct FinalizePolicyTerms {
  uint32_t foundation_share_bps = 0;
  uint32_t validator_share_bps = 0;
  uint32_t retrieval_share_bps = 0;
  int64_t release_epoch_seconds = 0;
  int64_t permanent_window_seconds = 0;
};

// What SettleFinalize is asked to settle: the locked fee and the split the caller worked out.
struct FinalizeSettlement {
  Amount LockedFee;
  Amount PermanentReserve;
  Amount MinerPool;
  uint32_t FoundationShareBps = 0;
  uint32_t ValidatorShareBps = 0;
  uint32_t RetrievalShareBps = 0;
};

// The outcome of a settlement: the fee now paid and the fee refunded.
struct SettledFee {
  Amount paid_fee;
  Amount refunded_fee;
};

// The miner registry's terms, as the parameters hold them.
struct MinerPolicyTerms {
  Amount min_stake;                  // MinMinerStake as stored; absent when unset
  uint64_t min_capacity_bytes = 0;   // MinMinerCapacityBytes
  core::BigInt register_fee = 0;     // ServiceFees.MinerRegister, absent as 0
  core::BigInt adjust_fee = 0;       // ServiceFees.MinerAdjust, absent as 0
  core::BigInt deregister_fee = 0;   // ServiceFees.MinerDeregister, absent as 0
  int64_t cooldown_seconds = 0;      // MinerCooldownSeconds as stored
};

// What a closing gives back and what it keeps.
struct RefundAndFee {
  Amount refund;
  Amount fee;  // early-termination or cancellation fee
};

// The two collection service fees of the parameters (ServiceFees.CollectionCreate and
// ServiceFees.AppendRecord) as stored; absent counts as zero.
struct CollectionFees {
  Amount create;
  Amount append;
};

class EconomicsKeeper {
 public:
  virtual ~EconomicsKeeper();

  // --- quotes, policies, snapshots (read only) ---
  // The storage fee and the service fee under the current parameters; the parameter read's
  // error.
  virtual core::Result<IntentQuote> Quote(chain::Context& ctx, int64_t file_size,
                                          int64_t duration_seconds) = 0;
  // The policy of a new account-paid intent: duration 0, permanent reserve 2000 and the three
  // fee rates of the parameters ("storage rate %d exceeds 10000 bps" above 10000).
  virtual core::Result<Policy> IntentPolicy(chain::Context& ctx) = 0;
  // The schema-2 fee schedule frozen into a new upload session.
  virtual core::Result<FeeSnapshot> SessionFeeSnapshot(chain::Context& ctx) = 0;
  // No error for an all-zero agent or an active, unexpired agent key of the owner; 1101 with
  // the reason otherwise.
  virtual core::Status ValidateSessionAgent(chain::Context& ctx, const Address& owner,
                                            const Address& agent) = 0;
  // The remaining storage emission pool (0 when no pools are recorded).
  virtual core::Result<Amount> StoragePoolRemaining(chain::Context& ctx) = 0;
  // The parameters' three beneficiary shares, their epoch interval as the release epoch and
  // the permanent window of 946,080,000 s. "storage epoch interval is not positive".
  virtual core::Result<FinalizePolicyTerms> FinalizePolicy(chain::Context& ctx) = 0;

  // The renewal fee (the storage fee of the current parameters for the size and duration) and
  // the renewal service fee; 1101 "invalid renewal duration" outside 1..3,153,600,000.
  virtual core::Result<RenewalQuote> RenewQuote(chain::Context& ctx, int64_t file_size,
                                                int64_t duration_seconds) = 0;
  // The terminate, settle and permanent-fund service fees of the current parameters.
  virtual core::Result<LifecycleFees> LifecycleServiceFees(chain::Context& ctx) = 0;
  // The permanent fund's remaining amount (0 when unset).
  virtual core::Result<Amount> V2PermanentFundBalance(chain::Context& ctx) = 0;

  // --- charges ---
  // In a branch: the locked fee from the payer to "storagev2" ("lock storage fee: %w"), then a
  // positive service fee to "storagev2_fee_pool" (1105 "service fee: %s"), recorded in the fee
  // pool and announced by "ostrel.storage.service_fee".
  virtual core::Status ChargeCreate(chain::Context& ctx, const Address& payer,
                                    const Amount& locked_fee, const Amount& service_fee) = 0;
  // A session-backed intent's charge: the locked fee stays in the session's escrow; a positive
  // service fee moves from "storagev2" to the fee pool. 1101 "invalid session intent charge"
  // for a missing or negative amount.
  virtual core::Status ChargeSessionIntent(chain::Context& ctx, const Amount& locked_fee,
                                           const Amount& service_fee) = 0;
  // fee budget + gas budget from the owner to "storagev2"; 1101 "invalid session budgets",
  // 1105 with the bank's text.
  virtual core::Status ChargeSessionCreate(chain::Context& ctx, const Address& owner,
                                           const Amount& fee_budget, const Amount& gas_budget) = 0;
  // Moves the gas budget to the session's gas account and grants the agent a fee allowance
  // until expiry + 86400; gives the gas account.
  virtual core::Result<Address> FundSessionGas(chain::Context& ctx, const Hash& session_id,
                                               const Address& agent, const Amount& gas_budget,
                                               int64_t expires_unix) = 0;
  // Revokes the session's gas grant and pays the fee remaining and the gas account's balance
  // to the owner; gives the gas refunded (0 without a gas account).
  virtual core::Result<Amount> CloseSessionEscrow(chain::Context& ctx, const Address& owner,
                                                  const Address& gas_account, const Address& agent,
                                                  const Amount& fee_remaining) = 0;
  // In a branch: the renewal fee from the owner to "storagev2" (1105 "lock renewal fee: %s"),
  // then a positive service fee to the fee pool, recorded and announced; 1101 "invalid
  // renewal charge" for an unset or negative amount.
  virtual core::Status ChargeRenew(chain::Context& ctx, const Address& owner, const Amount& fee,
                                   const Amount& service_fee) = 0;
  // A session-backed renewal: the fee stays in the session's escrow; a positive service fee
  // moves from "storagev2" to the fee pool. 1101 "invalid session renewal service".
  virtual core::Status ChargeSessionRenew(chain::Context& ctx, const Hash& session_id,
                                          const Amount& fee, const Amount& service_fee) = 0;
  // A positive lifecycle service fee from the payer to the fee pool, recorded and announced;
  // 0 does nothing; 1101 "invalid lifecycle service fee" for an unset or negative fee.
  virtual core::Status ChargeLifecycleService(chain::Context& ctx, const Address& payer,
                                              const Amount& fee) = 0;
  // The same from the sessions' escrow "storagev2"; 1101 "invalid session lifecycle service
  // fee".
  virtual core::Status ChargeSessionLifecycleService(chain::Context& ctx, const Amount& fee) = 0;
  // Takes a permanent top-up's amount from the payer.
  virtual core::Status ChargePermanentTopUp(chain::Context& ctx, const Address& payer,
                                            const Amount& amount) = 0;
  // Adds the amount to the permanent fund.
  virtual core::Status CreditPermanentFund(chain::Context& ctx, const Amount& amount) = 0;
  // In a branch: pays `amount` out of the recorded fee pool ("storagev2_fee_pool") to the
  // recipient. 1101 "reimburse amount must be positive"; 1105 "fee pool liability: have %s,
  // need %s"; 1105 "fee pool: %s" on a bank refusal.
  virtual core::Status ReimburseRelayer(chain::Context& ctx, const Address& recipient,
                                        const Amount& amount) = 0;

  // --- miner registry ---
  // The miner terms of the current parameters; the parameter read's error.
  virtual core::Result<MinerPolicyTerms> MinerPolicy(chain::Context& ctx) = 0;
  // A positive stake from the account to "storagev2". 1101 "invalid miner stake amount";
  // 1105 with the bank's text.
  virtual core::Status EscrowMinerStake(chain::Context& ctx, const Address& account,
                                        const Amount& amount) = 0;
  // A positive stake from "storagev2" back to the account; zero does nothing. 1101 "invalid
  // miner payout amount" for a missing or negative amount; the bank's error unchanged.
  virtual core::Status PayOutMinerStake(chain::Context& ctx, const Address& account,
                                        const Amount& amount) = 0;

  // --- assurance ---
  // The open epoch under 0xB2; found false when none. "epoch state: %w" on a bad value.
  virtual core::Result<Found<EpochState>> GetEpochState(chain::Context& ctx) = 0;
  // The reward ledger under 0xA2; zero pools when absent.
  virtual core::Result<RewardPools> GetRewardPools(chain::Context& ctx) = 0;
  virtual core::Status SetRewardPools(chain::Context& ctx, const RewardPools& pools) = 0;
  // A positive amount from "storagev2" to the account in the fee denomination; nothing for
  // zero or less. The bank's error unchanged.
  virtual core::Status PayOutInt(chain::Context& ctx, const Address& account,
                                 const Amount& amount) = 0;
  // --- settlement and refunds ---
  // Settles a paid period's fee (at finalisation and at each renewal; `intent_id` as 64
  // hexadecimal digits, for the event): the reserve to the permanent fund, the three shares of
  // the rest paid out, the miner pool booked as pending miner release;
  // "ostrel.storage_fee_settled". Gives paid = LockedFee and refunded = 0. 1101 "invalid
  // finalize settlement"; 1119 "miner pool %s does not match settlement %s"; "storage solvency
  // mismatch: finalize escrow %s cannot cover locked fee %s".
  virtual core::Result<SettledFee> SettleFinalize(chain::Context& ctx, std::string_view intent_id,
                                                  const FinalizeSettlement& settlement) = 0;
  // A finalised deal's termination: the unreleased remainder of its tranches, less the
  // early-termination fee (PaidFee x rate / 10000, at most the remainder) paid to the fee sink,
  // lowers the pending miner release; "ostrel.storage_early_termination_settled". The refund
  // itself is not paid here.
  virtual core::Result<RefundAndFee> TerminateFinalized(
      chain::Context& ctx, std::string_view intent_id_text, const Intent& intent,
      const std::vector<DealReleaseTranche>& tranches, uint16_t early_termination_bps) = 0;
  // An unfinalised intent's closing: the cancellation fee (voluntary or not, raised to the
  // minimum of `snapshot` or of the parameters, at most LockedFee) paid to the miners by
  // receipt count; "ostrel.storage_unfinalized_settled". The refund itself is not paid here.
  // 1101 "negative locked fee", 1101 "miner %d address is missing".
  virtual core::Result<RefundAndFee> SettleUnfinalized(
      chain::Context& ctx, std::string_view intent_id_text, const Intent& intent,
      const FeeSnapshot* snapshot, bool voluntary, const std::map<uint32_t, uint16_t>& counts,
      const std::map<uint32_t, Address>& addresses) = 0;
  // A positive amount from "storagev2" to the owner; 0 does nothing; 1101 "invalid unfinalized
  // refund" for an unset or negative amount.
  virtual core::Status RefundUnfinalized(chain::Context& ctx, const Address& owner,
                                         const Amount& amount) = 0;
  // The end-of-block payment of due permanent subsidy windows, at most `limit` index entries
  // (0: 64); gives the entries handled.
  virtual core::Result<uint32_t> SweepPermanentSubsidies(chain::Context& ctx, int64_t now,
                                                         uint32_t limit) = 0;

  // --- collections and key envelopes ---
  // The collection fees of the current parameters; the parameter read's error.
  virtual core::Result<CollectionFees> CollectionServiceFees(chain::Context& ctx) = 0;
  // A positive fee from the payer to "storagev2_fee_pool", recorded in the fee pool and
  // announced by "ostrel.storage.service_fee"; zero does nothing. 1101 "invalid collection
  // service fee" for a missing or negative amount; 1105 "service fee: %s" on a bank refusal.
  virtual core::Status ChargeCollectionService(chain::Context& ctx, const Address& payer,
                                               const Amount& amount) = 0;
  // The governed cap on a delegated envelope's lifetime in seconds
  // (DelegatedEnvelopeMaxExpirySeconds; 0: no cap); the parameter read's error.
  virtual core::Result<int64_t> DelegatedEnvelopeMaxExpiry(chain::Context& ctx) = 0;

  // --- repair rewards ---
  // The epoch mining budget under 0xA6; the empty id and zero amounts when absent.
  virtual core::Result<EpochMiningBudget> GetEpochMiningBudget(chain::Context& ctx) = 0;
  virtual core::Status SetEpochMiningBudget(chain::Context& ctx,
                                            const EpochMiningBudget& budget) = 0;
  // The emission pools under 0xA7; zero pools when absent.
  virtual core::Result<EmissionPools> GetEmissionPools(chain::Context& ctx) = 0;
  virtual core::Status SetEmissionPools(chain::Context& ctx, const EmissionPools& pools) = 0;
  // Adds a positive amount to the address's mining reward of the current day (it then vests);
  // zero or less does nothing.
  virtual core::Status AccrueMiningReward(chain::Context& ctx, const Address& account,
                                          const Amount& amount) = 0;
};

}  // namespace zelk::storage::keeper
