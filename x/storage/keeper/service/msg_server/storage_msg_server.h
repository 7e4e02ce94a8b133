// The storage module's Msg service "zelk.storage.Msg", all 29 methods, over one keeper. Each
// method first refuses while the storage write surface is paused (the blacklist's "write
// surface is paused" behind "storage write surface is paused"), except ExpireChallenge,
// RevokeShare and UpdateParams, which governance and the chain's own clean-up need during a
// pause; then it hands the message to the keeper operation that does the work and gives its
// response and error unchanged. The server does not look into the message.
//
// A method whose operation this node does not carry answers the framework's "unknown request"
// (sdk 6) behind "<type url> is not implemented by this node", so a client learns that the
// message is known but not served, and the method still keeps the pause rule; every method
// is served today.
#pragma once

#include "platform/chain/msg_service_router.h"
#include "platform/core/error.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

class StorageMsgServer final : public MsgServer {
 public:
  explicit StorageMsgServer(Keeper keeper) : k_(std::move(keeper)) {}

#define ZELK_STORAGE_MSG_METHOD(M)                                                      \
  core::Result<Msg##M##Response> M(const proto::CallContext& call, const Msg##M& msg) \
      override;
  ZELK_STORAGE_MSG_METHOD(CreateIntent)
  ZELK_STORAGE_MSG_METHOD(BatchCommit)
  ZELK_STORAGE_MSG_METHOD(FinalizeDeal)
  ZELK_STORAGE_MSG_METHOD(CreateUploadSession)
  ZELK_STORAGE_MSG_METHOD(CloseUploadSession)
  ZELK_STORAGE_MSG_METHOD(RenewDeal)
  ZELK_STORAGE_MSG_METHOD(TerminateDeal)
  ZELK_STORAGE_MSG_METHOD(SettleDeal)
  ZELK_STORAGE_MSG_METHOD(TopUpPermanentFund)
  ZELK_STORAGE_MSG_METHOD(CreateCollection)
  ZELK_STORAGE_MSG_METHOD(AppendRecord)
  ZELK_STORAGE_MSG_METHOD(RemoveRecord)
  ZELK_STORAGE_MSG_METHOD(ReassignShards)
  ZELK_STORAGE_MSG_METHOD(RegisterMiner)
  ZELK_STORAGE_MSG_METHOD(AdjustCapacity)
  ZELK_STORAGE_MSG_METHOD(DeregisterMiner)
  ZELK_STORAGE_MSG_METHOD(AnnounceProvider)
  ZELK_STORAGE_MSG_METHOD(TransferIntent)
  ZELK_STORAGE_MSG_METHOD(TransferIntentWithSig)
  ZELK_STORAGE_MSG_METHOD(PutKeyEnvelope)
  ZELK_STORAGE_MSG_METHOD(RevokeShare)
  ZELK_STORAGE_MSG_METHOD(SubmitProof)
  ZELK_STORAGE_MSG_METHOD(ExpireChallenge)
  ZELK_STORAGE_MSG_METHOD(UpdateParams)
  ZELK_STORAGE_MSG_METHOD(ReimburseRelayer)
  ZELK_STORAGE_MSG_METHOD(RequestRepair)
  ZELK_STORAGE_MSG_METHOD(ClaimRepair)
  ZELK_STORAGE_MSG_METHOD(CompleteRepair)
  ZELK_STORAGE_MSG_METHOD(CompleteDelete)
#undef ZELK_STORAGE_MSG_METHOD

 private:
  Keeper k_;
};

// Puts the 29 methods on `router` with `server` (not owned, must outlive the router's use).
// The router's errors unchanged (the storage messages must be registered first).
core::Status RegisterStorageMsgServer(chain::MsgServiceRouter& router, StorageMsgServer& server);

}  // namespace zelk::storage::keeper
