// The money side of upload sessions: the fee schedule frozen into a session, the policy of an
// intent created outside one, the agent check, the budgets taken into escrow, the gas account
// the agent spends from through a fee allowance, the service fees charged from the escrow and
// the refunds at the close.
//
// Where a session's money lies: its fee budget in "storagev2" for the session's life; its gas
// budget in the session's gas account (UploadSessionGasAccount of the session id), spent by the
// agent's transactions under a basic allowance that ends one day after the session; its
// service fees in "storagev2_fee_pool", booked in StorageFeePool.
#pragma once

#include <cstdint>

#include "platform/chain/context.h"
#include "platform/core/bigint.h"
#include "platform/core/error.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/records/state_intent.h"
#include "x/storage/types/records/state_session.h"

namespace zelk::storage::keeper {

// The allowance of a session's agent outlives the session by one day.
inline constexpr int64_t kSessionGasGraceSeconds = 86'400;

// The parameters' fee schedule; "storage share %d exceeds uint16" for a share or rate above
// 65535.
core::Result<FeeSnapshot> SessionFeeSnapshot(const Keeper& k, chain::Context& ctx);
// Duration 0, reserve 2000 and the three fee rates; "storage rate %d exceeds 10000 bps".
core::Result<Policy> IntentPolicy(const Keeper& k, chain::Context& ctx);
// No error for an all-zero agent or an active, unexpired agent key of the owner; 1101 with
// the reason otherwise.
core::Status ValidateSessionAgent(const Keeper& k, chain::Context& ctx, const Address& owner,
                                  const Address& agent);
// fee budget + gas budget from the owner to "storagev2" on the caller's context.
// 1101 "invalid session budgets"; 1105 with the bank's text.
core::Status ChargeSessionCreate(const Keeper& k, chain::Context& ctx, const Address& owner,
                                 const Amount& fee_budget, const Amount& gas_budget);
// In a branch: the gas budget from "storagev2" to the gas account (1105 "escrow session gas:
// %s") and a basic allowance of it for the agent until expiry + 86400 (1101 "grant session
// gas: %s"). 1101 "gas funding requires a positive budget and an agent", 1101 "fee grant
// keeper is not configured".
core::Result<Address> FundSessionGas(const Keeper& k, chain::Context& ctx, const Hash& session_id,
                                     const Address& agent, const Amount& gas_budget,
                                     int64_t expires_unix);
// 1101 "invalid session intent charge"; the service fee from the escrow to the fee pool.
core::Status ChargeSessionIntent(const Keeper& k, chain::Context& ctx, const Amount& storage_fee,
                                 const Amount& service_fee);
// 1101 "invalid session renewal service"; the renewal service fee from the escrow.
core::Status ChargeSessionRenew(const Keeper& k, chain::Context& ctx, const Hash& intent_id,
                                const Amount& storage_fee, const Amount& service_fee);
// 1101 "invalid session lifecycle service fee"; the fee from the escrow.
core::Status ChargeSessionLifecycleService(const Keeper& k, chain::Context& ctx,
                                           const Amount& fee);
// In a branch: a positive fee from "storagev2" to "storagev2_fee_pool" (1105 "service fee:
// %s"), booked and announced with the payer "storagev2".
core::Status chargeServiceFeeFromModule(const Keeper& k, chain::Context& ctx, const Amount& fee);
// In a branch: revokes the agent's allowance on the gas account (a missing one is fine), pays
// the fee refund from "storagev2" and the gas account's balance to the owner; gives the gas
// refunded. 1101 "invalid fee refund", "gas account has no bound agent", "message router is not
// configured: cannot revoke the session gas grant", "feegrant revoke handler is not
// registered", "revoke session gas grant: %s"; 1105 "refund upload session fee: %s",
// "refund upload session gas: %s".
core::Result<core::BigInt> CloseSessionEscrow(const Keeper& k, chain::Context& ctx,
                                              const Address& owner, const Address& gas_account,
                                              const Address& agent, const Amount& fee_refund);

}  // namespace zelk::storage::keeper
