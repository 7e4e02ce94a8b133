/*
 * Serves the four deal messages of an intent's owner through a message router and through free
 * functions, both ending in the same handler bodies. A routed call enters by the method table,
 * reaches the CallContext overload, which unwraps the block context, and goes on to the
 * chain::Context overload that does the work. The free functions build a short-lived server and
 * call that second overload directly. The handlers share no state beyond the keeper held by the
 * server, and the intent is resolved afresh for each message.
 */
#include "x/storage/keeper/deal/messages/deal_msg_server.h"

#include <array>
#include <string_view>

#include "platform/chain/sdk_context.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"
#include "platform/encoding/account_address.h"
#include "x/storage/keeper/core/base/msg_method.h"
#include "x/storage/keeper/upload/intents/hash32.h"
#include "x/storage/keeper/deal/lifecycle/deal_economics.h"
#include "x/storage/keeper/deal/lifecycle/permanent_fund.h"
#include "x/storage/keeper/core/state/intent_records.h"
#include "x/storage/types/records/error_format.h"

namespace zelk::storage::keeper {

namespace {

// Handed to both the method entries and the service descriptor, so that they name the same handler
// type; change it here and not in one of them.
constexpr std::string_view kHandlerType = "zelk.storage.keeper.DealMsgServer";

using RenewMethod = core::Result<MsgRenewDealResponse> (DealMsgServer::*)(const proto::CallContext&,
                                                                          const MsgRenewDeal&);
using TerminateMethod = core::Result<MsgTerminateDealResponse> (DealMsgServer::*)(
    const proto::CallContext&, const MsgTerminateDeal&);
using SettleMethod = core::Result<MsgSettleDealResponse> (DealMsgServer::*)(
    const proto::CallContext&, const MsgSettleDeal&);
using TopUpMethod = core::Result<MsgTopUpPermanentFundResponse> (DealMsgServer::*)(
    const proto::CallContext&, const MsgTopUpPermanentFund&);

// Each method name has two overloads, and the cast selects the one taking a CallContext, which is
// the form the table needs. An entry states its method several times, as short name, message type,
// member pointer and full name, so all of these have to be changed together when an entry is
// copied or renamed.
const std::array<proto::MethodDesc, 4> kMethods = {{
    {"RenewDeal", &HandleMsgMethod<DealMsgServer, MsgRenewDeal,
                                   static_cast<RenewMethod>(&DealMsgServer::RenewDeal),
                                   kMsg_RenewDeal_FullMethodName, kHandlerType>},
    {"TerminateDeal", &HandleMsgMethod<DealMsgServer, MsgTerminateDeal,
                                       static_cast<TerminateMethod>(&DealMsgServer::TerminateDeal),
                                       kMsg_TerminateDeal_FullMethodName, kHandlerType>},
    {"SettleDeal", &HandleMsgMethod<DealMsgServer, MsgSettleDeal,
                                    static_cast<SettleMethod>(&DealMsgServer::SettleDeal),
                                    kMsg_SettleDeal_FullMethodName, kHandlerType>},
    {"TopUpPermanentFund",
     &HandleMsgMethod<DealMsgServer, MsgTopUpPermanentFund,
                      static_cast<TopUpMethod>(&DealMsgServer::TopUpPermanentFund),
                      kMsg_TopUpPermanentFund_FullMethodName, kHandlerType>},
}};

// Built from kMethods and therefore defined after it, since objects in one source file are
// initialised in order of definition. Both have static storage and stay valid after registration
// has returned.
const proto::ServiceDesc kDesc = {"zelk.storage.Msg", kHandlerType, kMethods,
                                  "zelk/storage/tx.proto"};

// Turns an unset amount into 0. A renewal that fills TotalCharged with 4 answers 4, while a
// closing that fills no refund answers 0 for it.
void ToField(const Amount& a, proto::BigIntField& f) { f = a.value_or(core::BigInt(0)); }

}  // namespace

// Rejects a wrong length before copying, as a longer input would overrun the array and a shorter
// one would leave trailing zero bytes that look like part of an address.
core::Result<Address> address20Bytes(core::ByteView bytes) {
  Address a{};
  if (bytes.size() != a.size()) return core::Fail("address must be 20 bytes");
  std::copy(bytes.begin(), bytes.end(), a.begin());
  return a;
}

// Turns the untrusted signer text and id bytes into a pair the handlers may act on: when it
// succeeds, the intent existed at the time of the read and its Owner equals the signer. The order
// of the checks decides which error a message with several faults gets, so moving one changes the
// answer.
core::Result<OwnedIntent> ownerAndID(const Keeper& k, chain::Context& ctx, std::string_view signer,
                                     core::ByteView intent_id) {
  auto bytes = encoding::AccountBytesFromBech32(signer);
  if (!bytes) return core::Fail(core::Error::Wrap("invalid signer", bytes.error()));
  OwnedIntent out;
  if (bytes->size() != out.owner.size()) return core::Fail("signer must be a 20-byte address");
  std::copy(bytes->begin(), bytes->end(), out.owner.begin());
  ASSIGN_OR_RETURN(out.intent_id, Hash32(intent_id, "intent_id"));
  ASSIGN_OR_RETURN(Found<Intent> intent, GetIntent(k, ctx, out.intent_id));
  if (!intent.found) {
    return core::Fail(Errorf("intent %x not found", {core::HexEncode(out.intent_id)}));
  }
  // Compared after the found check, because a record that was not found has no owner to compare
  // with.
  if (intent.value.Owner != out.owner) return core::Fail("intent owner mismatch");
  return out;
}

// The lifecycle result carries receipts, bytes and charges but no expiry, which is why the intent
// is read a second time. That read draws on the same context, so it can still fail, for example by
// running out of gas, after the renewal itself has succeeded.
core::Result<MsgRenewDealResponse> DealMsgServer::RenewDeal(chain::Context& ctx,
                                                            const MsgRenewDeal& msg) {
  RETURN_IF_ERROR(k_.requireSurfaceWritable(ctx));
  ASSIGN_OR_RETURN(OwnedIntent owned, ownerAndID(k_, ctx, msg.Signer, msg.IntentId));
  const int64_t now = ctx.BlockTime();
  ASSIGN_OR_RETURN(LifecycleEconomicsResult r,
                   RenewBillingWithEconomics(k_, ctx, owned.intent_id, msg.DurationSeconds, now));
  // The renewal has been written; a failed read of it must not pass as an expiry of 0.
  ASSIGN_OR_RETURN(Found<Intent> renewed, GetIntent(k_, ctx, owned.intent_id));
  // A missing record is not an error to GetIntent; without this test its value would be answered
  // as the new expiry.
  if (!renewed.found) {
    return core::Fail(Errorf("intent %x not found", {core::HexEncode(owned.intent_id)}));
  }
  MsgRenewDealResponse resp;
  resp.ActivatedReceipts = r.ActivatedReceipts;
  resp.RestoredBytes = r.RestoredBytes;
  resp.ExpiresAtUnix = renewed.value.ExpiresAtUnix;
  ToField(r.TotalCharged, resp.TotalCharged);
  return resp;
}

// Ownership is settled before the lifecycle call, which receives the intent id and the block time
// but not the signer and so is not told who asked.
core::Result<MsgTerminateDealResponse> DealMsgServer::TerminateDeal(chain::Context& ctx,
                                                                    const MsgTerminateDeal& msg) {
  RETURN_IF_ERROR(k_.requireSurfaceWritable(ctx));
  ASSIGN_OR_RETURN(OwnedIntent owned, ownerAndID(k_, ctx, msg.Signer, msg.IntentId));
  ASSIGN_OR_RETURN(LifecycleEconomicsResult r,
                   TerminateStorageWithEconomics(k_, ctx, owned.intent_id, ctx.BlockTime()));
  MsgTerminateDealResponse resp;
  ToField(r.RefundedFee, resp.RefundedFee);
  ToField(r.Compensation, resp.EarlyTerminationFee);
  ToField(r.TotalCharged, resp.TotalCharged);
  return resp;
}

core::Result<MsgSettleDealResponse> DealMsgServer::SettleDeal(chain::Context& ctx,
                                                              const MsgSettleDeal& msg) {
  RETURN_IF_ERROR(k_.requireSurfaceWritable(ctx));
  ASSIGN_OR_RETURN(OwnedIntent owned, ownerAndID(k_, ctx, msg.Signer, msg.IntentId));
  ASSIGN_OR_RETURN(LifecycleEconomicsResult r,
                   SettleStorageWithEconomics(k_, ctx, owned.intent_id, ctx.BlockTime()));
  MsgSettleDealResponse resp;
  ToField(r.RefundedFee, resp.RefundedFee);
  // The same result field that a termination answers as EarlyTerminationFee goes out here as
  // CancellationFee.
  ToField(r.Compensation, resp.CancellationFee);
  ToField(r.TotalCharged, resp.TotalCharged);
  return resp;
}

// Unlike the other three, this passes the payer to the lifecycle operation and no block time. The
// payer comes from the checked owner, not from a field of the message, so the signer pays.
core::Result<MsgTopUpPermanentFundResponse> DealMsgServer::TopUpPermanentFund(
    chain::Context& ctx, const MsgTopUpPermanentFund& msg) {
  RETURN_IF_ERROR(k_.requireSurfaceWritable(ctx));
  ASSIGN_OR_RETURN(OwnedIntent owned, ownerAndID(k_, ctx, msg.Signer, msg.IntentId));
  ASSIGN_OR_RETURN(Address payer, address20Bytes(owned.owner));
  Amount amount;
  // The field is optional; dereferencing it without this test would be invalid when the message
  // leaves it out.
  if (msg.Amount) amount = *msg.Amount;
  RETURN_IF_ERROR(topUpPermanentFund(k_, ctx, payer, owned.intent_id, amount));
  MsgTopUpPermanentFundResponse resp;
  resp.Ok = true;
  return resp;
}

// Not a recursion: UnwrapContext yields a chain::Context, and overload resolution then picks the
// handler that does the work. The three methods below follow the same pattern.
core::Result<MsgRenewDealResponse> DealMsgServer::RenewDeal(const proto::CallContext& call,
                                                            const MsgRenewDeal& msg) {
  return RenewDeal(chain::UnwrapContext(call), msg);
}

core::Result<MsgTerminateDealResponse> DealMsgServer::TerminateDeal(const proto::CallContext& call,
                                                                    const MsgTerminateDeal& msg) {
  return TerminateDeal(chain::UnwrapContext(call), msg);
}

core::Result<MsgSettleDealResponse> DealMsgServer::SettleDeal(const proto::CallContext& call,
                                                              const MsgSettleDeal& msg) {
  return SettleDeal(chain::UnwrapContext(call), msg);
}

core::Result<MsgTopUpPermanentFundResponse> DealMsgServer::TopUpPermanentFund(
    const proto::CallContext& call, const MsgTopUpPermanentFund& msg) {
  return TopUpPermanentFund(chain::UnwrapContext(call), msg);
}

// Hands the router the address of the server, not a copy, so routed calls use the keeper inside
// that very object.
core::Status RegisterDealMsgServer(chain::MsgServiceRouter& router, DealMsgServer& server) {
  return router.Register(kDesc, &server);
}

// The temporary server lives until the end of the return expression, and the response is returned
// by value, so nothing in the result depends on it.
core::Result<MsgRenewDealResponse> RenewStorageDeal(const Keeper& k, chain::Context& ctx,
                                                    const MsgRenewDeal& msg) {
  return DealMsgServer(k).RenewDeal(ctx, msg);
}

core::Result<MsgTerminateDealResponse> TerminateStorageDeal(const Keeper& k, chain::Context& ctx,
                                                            const MsgTerminateDeal& msg) {
  return DealMsgServer(k).TerminateDeal(ctx, msg);
}

core::Result<MsgSettleDealResponse> SettleStorageDeal(const Keeper& k, chain::Context& ctx,
                                                      const MsgSettleDeal& msg) {
  return DealMsgServer(k).SettleDeal(ctx, msg);
}

core::Result<MsgTopUpPermanentFundResponse> TopUpPermanentFund(const Keeper& k, chain::Context& ctx,
                                                               const MsgTopUpPermanentFund& msg) {
  return DealMsgServer(k).TopUpPermanentFund(ctx, msg);
}

}  // namespace zelk::storage::keeper
