/*
 * Maps the storage messages onto keeper operations. The table of ZELK_SERVED lines generates the
 * member functions declared in the header, and each generated function calls Run with the shared
 * keeper, a pause choice and a lambda around one operation. Run unwraps the block context, applies
 * the pause check where the table asks for it, and then gives back the operation's result. The
 * server's own state is the one keeper k_, so a method added to the header also needs a line in
 * this table or the program will not link.
 */
#include "x/storage/keeper/service/msg_server/storage_msg_server.h"

#include <string>

#include "platform/chain/framework_errors.h"
#include "platform/chain/sdk_context.h"
#include "platform/core/status_macros.h"
#include "x/storage/keeper/assurance/challenges/proof_handler.h"
#include "x/storage/keeper/assurance/deletes/delete_tasks.h"
#include "x/storage/keeper/assurance/expiry/challenge_expiry.h"
#include "x/storage/keeper/assurance/reassignment/reassign_shards.h"
#include "x/storage/keeper/assurance/repairs/repair_messages.h"
#include "x/storage/keeper/core/params/governance.h"
#include "x/storage/keeper/deal/messages/deal_messages.h"
#include "x/storage/keeper/deal/transfer/intent_transfer.h"
#include "x/storage/keeper/registry/collections/collection_messages.h"
#include "x/storage/keeper/registry/envelopes/envelope_messages.h"
#include "x/storage/keeper/registry/miners/miner_exit.h"
#include "x/storage/keeper/registry/miners/miner_registration.h"
#include "x/storage/keeper/registry/miners/provider_announce.h"
#include "x/storage/keeper/upload/commits/batch_commit.h"
#include "x/storage/keeper/upload/finalize/finalize_deal.h"
#include "x/storage/keeper/upload/intents/create_storage_intent.h"
#include "x/storage/keeper/upload/sessions/session_messages.h"

namespace zelk::storage::keeper {

namespace {

// Whether the method keeps to the pause rule.
enum class Surface { kChecked, kExempt };

// The surface check, then `op` on the block context.
template <typename Response, typename Op>
core::Result<Response> Run(const Keeper& k, const proto::CallContext& call, Surface surface,
                           Op&& op) {
  // The context is taken first because the pause check and the operation both work on it, so they
  // see the same block state.
  chain::Context& ctx = chain::UnwrapContext(call);
  // The macro returns from Run on an error, so a refused message never reaches `op` and the
  // operation writes nothing. A kExempt method skips the read of the pause state altogether.
  if (surface == Surface::kChecked) RETURN_IF_ERROR(k.requireSurfaceWritable(ctx));
  // The lambda holds `k_` and `msg` by reference. That is sound because it is called here, before
  // the generated method returns, and is not kept.
  return op(ctx);
}

}  // namespace

// A method served by a keeper operation `Op(keeper, ctx, msg)`.
#define ZELK_SERVED(M, CHECK, OP)                                                         \
  core::Result<Msg##M##Response> StorageMsgServer::M(const proto::CallContext& call,      \
                                                     const Msg##M& msg) {                 \
    return Run<Msg##M##Response>(k_, call, CHECK,                                         \
                                 [&](chain::Context& ctx) { return OP(k_, ctx, msg); });  \
  }

// The generated bodies are member functions, so an unqualified name is looked up in the class
// first. Where an operation has the same name as its method, as with TopUpPermanentFund or
// SubmitProof, the table writes `keeper::` in front; without it the name would find the method
// itself and not the free function.
ZELK_SERVED(CreateIntent, Surface::kChecked, CreateStorageIntent)
ZELK_SERVED(BatchCommit, Surface::kChecked, BatchCommitStorage)
ZELK_SERVED(CreateUploadSession, Surface::kChecked, CreateStorageUploadSession)
ZELK_SERVED(CloseUploadSession, Surface::kChecked, CloseStorageUploadSession)
ZELK_SERVED(TransferIntent, Surface::kChecked, TransferStorageIntent)
ZELK_SERVED(TransferIntentWithSig, Surface::kChecked, TransferStorageIntentWithSig)
ZELK_SERVED(ReimburseRelayer, Surface::kChecked, ReimburseStorageRelayer)
ZELK_SERVED(UpdateParams, Surface::kExempt, UpdateStorageParams)
ZELK_SERVED(FinalizeDeal, Surface::kChecked, FinalizeStorageIntent)
ZELK_SERVED(RenewDeal, Surface::kChecked, RenewStorageDeal)
ZELK_SERVED(TerminateDeal, Surface::kChecked, TerminateStorageDeal)
ZELK_SERVED(SettleDeal, Surface::kChecked, SettleStorageDeal)
ZELK_SERVED(TopUpPermanentFund, Surface::kChecked, keeper::TopUpPermanentFund)

// The registry's: miners, providers, collections, key envelopes and shares.
ZELK_SERVED(RegisterMiner, Surface::kChecked, keeper::RegisterMiner)
ZELK_SERVED(AdjustCapacity, Surface::kChecked, keeper::AdjustMinerCapacity)
ZELK_SERVED(DeregisterMiner, Surface::kChecked, keeper::DeregisterMiner)
ZELK_SERVED(AnnounceProvider, Surface::kChecked, keeper::AnnounceProvider)
ZELK_SERVED(CreateCollection, Surface::kChecked, keeper::CreateCollection)
ZELK_SERVED(AppendRecord, Surface::kChecked, keeper::AppendRecord)
ZELK_SERVED(RemoveRecord, Surface::kChecked, keeper::RemoveRecord)
ZELK_SERVED(PutKeyEnvelope, Surface::kChecked, PutStorageKeyEnvelope)
ZELK_SERVED(RevokeShare, Surface::kExempt, RevokeStorageShare)
// The assurance's: proofs, challenges, repairs and deletions.
ZELK_SERVED(SubmitProof, Surface::kChecked, keeper::SubmitProof)
ZELK_SERVED(ExpireChallenge, Surface::kExempt, keeper::ExpireChallenge)
ZELK_SERVED(ReassignShards, Surface::kChecked, ReassignStorageShards)
ZELK_SERVED(RequestRepair, Surface::kChecked, keeper::RequestRepair)
ZELK_SERVED(ClaimRepair, Surface::kChecked, keeper::ClaimRepair)
ZELK_SERVED(CompleteRepair, Surface::kChecked, keeper::CompleteRepair)
ZELK_SERVED(CompleteDelete, Surface::kChecked, keeper::CompleteDelete)

#undef ZELK_SERVED

core::Status RegisterStorageMsgServer(chain::MsgServiceRouter& router, StorageMsgServer& server) {
  // The service descriptor supplies the methods and `&server` the object they run on. Just the
  // address is passed, so calls that come through the router use this server's keeper.
  return router.Register(Msg_ServiceDesc(), &server);
}

}  // namespace zelk::storage::keeper
