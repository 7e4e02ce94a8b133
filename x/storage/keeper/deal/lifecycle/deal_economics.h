// The lifecycle transitions as every caller outside the keeper uses them: each runs the plain
// transition (deal_transitions.h) together with its fee movements through the economics
// adapter, in one branch, so that either every movement and state change happens or none does.
//
//   renewal, owner-paid      owner pays the renewal fee and service fee; the fee is settled at
//                            once (beneficiary shares paid, the miner pool deferred into a new
//                            release tranche over the renewed period)
//   renewal, session-backed  the session's FeeRemaining pays, at its snapshot's prices
//   termination, finalised   the tranches' unreleased remainder, less the early-termination
//                            fee, goes back to the active session, else to the owner
//   closing, unfinalised     LockedFee less the cancellation fee (paid to the miners holding
//                            committed receipts) goes back to the session, else to the owner
//
// Closing an unfinalised intent moves exactly its old LockedFee into PaidFee and RefundedFee
// together; a finalised termination adds its refund to RefundedFee only. Every closing sets
// LockedFee to 0. The intent id text given to the adapter is its 64 lowercase hex digits.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/keeper/deal/lifecycle/transition_results.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// The longest renewal, in seconds.
inline constexpr uint32_t kMaxRenewalSeconds = 946'080'000;

// Renews a finalised term deal whose billing has expired for `duration_seconds` (1 up to
// 946,080,000). Result: the rows restored, Compensation the fee settled, TotalCharged the fee
// plus the renewal service fee.
core::Result<LifecycleEconomicsResult> RenewBillingWithEconomics(const Keeper& k,
                                                                 chain::Context& ctx,
                                                                 const Hash& intent_id,
                                                                 uint32_t duration_seconds,
                                                                 int64_t now);
// The owner ends the intent. A terminated intent is answered with its RefundedFee, changing
// nothing and charging nothing.
core::Result<LifecycleEconomicsResult> TerminateStorageWithEconomics(const Keeper& k,
                                                                     chain::Context& ctx,
                                                                     const Hash& intent_id,
                                                                     int64_t now);
// The owner closes an unfinalised intent; a finalised deal is answered with zeros, a settled
// intent with its RefundedFee.
core::Result<LifecycleEconomicsResult> SettleStorageWithEconomics(const Keeper& k,
                                                                  chain::Context& ctx,
                                                                  const Hash& intent_id,
                                                                  int64_t now);
// Closes an unfinalised intent past its upload deadline (the non-voluntary cancellation fee,
// no service fee); an expired intent is answered with its RefundedFee.
core::Result<LifecycleEconomicsResult> ExpireUploadStorageWithEconomics(const Keeper& k,
                                                                        chain::Context& ctx,
                                                                        const Hash& intent_id,
                                                                        int64_t now);

// How an unfinalised intent is being closed.
struct UnfinalizedClosing {
  bool voluntary = false;
  bool upload_expiry = false;
  bool termination = false;
};
core::Result<LifecycleEconomicsResult> closeUnfinalizedWithEconomics(const Keeper& k,
                                                                     chain::Context& ctx,
                                                                     const Hash& intent_id,
                                                                     int64_t now,
                                                                     UnfinalizedClosing how);

}  // namespace zelk::storage::keeper
