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
#include "x/storage/types/records/codec.h"
#include "x/storage/types/records/state_intent.h"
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

// What a closing gives back and what it keeps.
struct RefundAndFee {
  Amount refund;
  Amount fee;  // early-termination or cancellation fee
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
  // --- settlement ---
  // Settles an intent's locked fee at finalisation (`intent_id` as 64 hexadecimal digits, for
  // the event): the reserve to the permanent fund, the three shares of the rest paid out, the
  // miner pool booked as pending miner release; "ostrel.storage_fee_settled". Gives paid =
  // LockedFee and refunded = 0. 1101 "invalid finalize settlement"; 1119 "miner pool %s does
  // not match settlement %s"; "storage solvency mismatch: finalize escrow %s cannot cover
  // locked fee %s".
  virtual core::Result<SettledFee> SettleFinalize(chain::Context& ctx, std::string_view intent_id,
                                                  const FinalizeSettlement& settlement) = 0;

  // In a branch: pays `amount` out of the recorded fee pool ("storagev2_fee_pool") to the
  // recipient. 1101 "reimburse amount must be positive"; 1105 "fee pool liability: have %s,
  // need %s"; 1105 "fee pool: %s" on a bank refusal.
  virtual core::Status ReimburseRelayer(chain::Context& ctx, const Address& recipient,
                                        const Amount& amount) = 0;

  // --- settlement of ended deals ---
  // An unfinalised intent's locked fee split into refund and cancellation fee: without
  // committed receipts all of it is refunded; otherwise the fee is LockedFee x the policy's
  // (voluntary) cancellation rate / 10000, raised to the minimum cancellation fee (of
  // `snapshot`, else of the parameters) and lowered to LockedFee, and is paid from
  // "storagev2" to the miners by their receipt counts (ascending id, the last taking the
  // rest). The refund is not paid here. 1101 "negative locked fee", 1101 "miner %d address is
  // missing".
  virtual core::Result<RefundAndFee> SettleUnfinalized(
      chain::Context& ctx, std::string_view intent_id_text, const Intent& intent,
      const FeeSnapshot* snapshot, bool voluntary, const std::map<uint32_t, uint16_t>& counts,
      const std::map<uint32_t, Address>& addresses) = 0;
  // Pays `amount` from "storagev2" to the owner; 1101 "invalid unfinalized refund" for an
  // unset or negative amount; 0 does nothing.
  virtual core::Status RefundUnfinalized(chain::Context& ctx, const Address& owner,
                                         const Amount& amount) = 0;
  // A finalised deal's unreleased remainder (shares less released over all tranches) split
  // into refund and early-termination fee: fee = PaidFee x `early_termination_bps` / 10000, at most the
  // remainder, paid from "storagev2" to the fee sink; the refund is not paid here. 1119
  // "negative tranche remainder", 1119 "pending miner release %s cannot settle %s".
  virtual core::Result<RefundAndFee> TerminateFinalized(
      chain::Context& ctx, std::string_view intent_id_text, const Intent& intent,
      const std::vector<DealReleaseTranche>& tranches, uint16_t early_termination_bps) = 0;
};

}  // namespace zelk::storage::keeper
