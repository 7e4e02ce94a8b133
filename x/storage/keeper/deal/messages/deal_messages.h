// The storage messages with which an intent's owner acts on an existing intent or deal:
// renewal, termination, settlement and permanent top-up. Each refuses while the storage write
// surface is paused, checks that the signer owns the intent (agent keys and other delegates are
// not accepted), hands the work to the lifecycle operation with its fee movements and turns its
// result into the response. The storage Msg service runs them as they stand.
#pragma once

#include <string_view>

#include "platform/chain/context.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

// The signer's address and the intent id of a deal message, checked in this order: "invalid
// signer: %w" (the bech32 parser's error), "signer must be a 20-byte address", "intent_id must
// be 32 bytes", the intent read's error, "intent %x not found", "intent owner mismatch".
struct OwnedIntent {
  Address owner{};
  Hash intent_id{};
};
core::Result<OwnedIntent> ownerAndID(const Keeper& k, chain::Context& ctx, std::string_view signer,
                                     core::ByteView intent_id);

// The bytes as a 20-byte address, or "address must be 20 bytes".
core::Result<Address> address20Bytes(core::ByteView bytes);

// The four messages over the keeper, as the storage Msg service runs them. A renewal renews an
// expired deal for duration_seconds; its response carries the new expiry read back from the
// stored intent.
core::Result<MsgRenewDealResponse> RenewStorageDeal(const Keeper& k, chain::Context& ctx,
                                                    const MsgRenewDeal& msg);
core::Result<MsgTerminateDealResponse> TerminateStorageDeal(const Keeper& k, chain::Context& ctx,
                                                            const MsgTerminateDeal& msg);
core::Result<MsgSettleDealResponse> SettleStorageDeal(const Keeper& k, chain::Context& ctx,
                                                      const MsgSettleDeal& msg);
core::Result<MsgTopUpPermanentFundResponse> TopUpPermanentFund(const Keeper& k, chain::Context& ctx,
                                                               const MsgTopUpPermanentFund& msg);

}  // namespace zelk::storage::keeper
