// The two messages of the module's authority: the governance update of the parameters and
// the reimbursement of a relayer out of the fee pool. Both are refused with "caller is not the
// storage authority" unless the signer is exactly the keeper's authority text; an empty
// authority matches nobody.
//
// Events:
//   "ostrel.storage.update_params"      authority (the signer text)
//   "ostrel.storage.reimburse_relayer"  recipient (bech32 account), amount_wei (decimal)
#pragma once

#include "platform/chain/context.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

inline constexpr std::string_view kUpdateParamsEvent = "ostrel.storage.update_params";
inline constexpr std::string_view kReimburseRelayerEvent = "ostrel.storage.reimburse_relayer";

// Checks the authority, normalises and validates the parameters ("invalid params: %w"),
// stores them (SetParams's error unchanged) and emits the update event. Runs no write-surface
// check: governance can change the parameters while the surface is paused.
core::Result<MsgUpdateParamsResponse> UpdateStorageParams(const Keeper& k, chain::Context& ctx,
                                                          const MsgUpdateParams& msg);

// In this order: the authority; "reimburse recipient must not be zero" (empty);
// "reimburse recipient must not be the zero address" (zero bytes only, of any length);
// "reimburse recipient must be a 20-byte account" (any other length); "reimburse amount must
// be positive"; "storage economics adapter is unavailable". Then the adapter's payment out of
// the fee pool (its error unchanged) and the event.
core::Result<MsgReimburseRelayerResponse> ReimburseStorageRelayer(const Keeper& k,
                                                                  chain::Context& ctx,
                                                                  const MsgReimburseRelayer& msg);

}  // namespace zelk::storage::keeper
