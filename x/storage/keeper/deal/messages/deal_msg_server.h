// The storage Msg service methods with which an intent's owner acts on an existing intent or
// deal: renewal, termination, settlement and permanent top-up. Each refuses while the storage
// write surface is paused, checks that the signer owns the intent (agent keys and other
// delegates are not accepted), hands the work to the lifecycle operation with its fee
// movements and turns its result into the response.
//
// RegisterDealMsgServer puts these four methods of "zelk.storage.Msg" on a message router; the
// server, which the caller owns, must outlive the router's use of it. The same four handlers
// are offered as free functions over a keeper for callers that hold no message service.
#pragma once

#include <string_view>

#include "platform/chain/context.h"
#include "platform/chain/msg_service_router.h"
#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/proto/service.h"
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

class DealMsgServer final : public proto::ServiceServer {
 public:
  explicit DealMsgServer(Keeper keeper) : k_(std::move(keeper)) {}

  // Renews an expired deal for duration_seconds; the response carries the new expiry read
  // back from the stored intent.
  core::Result<MsgRenewDealResponse> RenewDeal(const proto::CallContext& call,
                                               const MsgRenewDeal& msg);
  core::Result<MsgTerminateDealResponse> TerminateDeal(const proto::CallContext& call,
                                                       const MsgTerminateDeal& msg);
  core::Result<MsgSettleDealResponse> SettleDeal(const proto::CallContext& call,
                                                 const MsgSettleDeal& msg);
  core::Result<MsgTopUpPermanentFundResponse> TopUpPermanentFund(const proto::CallContext& call,
                                                                 const MsgTopUpPermanentFund& msg);

  // The methods on a block context.
  core::Result<MsgRenewDealResponse> RenewDeal(chain::Context& ctx, const MsgRenewDeal& msg);
  core::Result<MsgTerminateDealResponse> TerminateDeal(chain::Context& ctx,
                                                       const MsgTerminateDeal& msg);
  core::Result<MsgSettleDealResponse> SettleDeal(chain::Context& ctx, const MsgSettleDeal& msg);
  core::Result<MsgTopUpPermanentFundResponse> TopUpPermanentFund(chain::Context& ctx,
                                                                 const MsgTopUpPermanentFund& msg);

 private:
  Keeper k_;
};

// The router's errors unchanged (the storage messages must be registered as transaction
// messages first).
core::Status RegisterDealMsgServer(chain::MsgServiceRouter& router, DealMsgServer& server);

// The handlers over a copy of the keeper, exactly as the message service runs them.
core::Result<MsgRenewDealResponse> RenewStorageDeal(const Keeper& k, chain::Context& ctx,
                                                    const MsgRenewDeal& msg);
core::Result<MsgTerminateDealResponse> TerminateStorageDeal(const Keeper& k, chain::Context& ctx,
                                                            const MsgTerminateDeal& msg);
core::Result<MsgSettleDealResponse> SettleStorageDeal(const Keeper& k, chain::Context& ctx,
                                                      const MsgSettleDeal& msg);
core::Result<MsgTopUpPermanentFundResponse> TopUpPermanentFund(const Keeper& k, chain::Context& ctx,
                                                               const MsgTopUpPermanentFund& msg);

}  // namespace zelk::storage::keeper
