// The storage Msg service's batch commit method over one keeper. It refuses while the storage
// write surface is paused and otherwise runs the batch commit, giving back its response and
// error unchanged.
//
// RegisterCommitMsgServer puts the method "BatchCommit" of "zelk.storage.Msg" on a message
// router; the server, which the caller owns, must outlive the router's use of it.
#pragma once

#include "platform/chain/msg_service_router.h"
#include "platform/core/error.h"
#include "platform/proto/service.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

class CommitMsgServer final : public proto::ServiceServer {
 public:
  explicit CommitMsgServer(Keeper keeper) : k_(std::move(keeper)) {}

  core::Result<MsgBatchCommitResponse> BatchCommit(const proto::CallContext& call,
                                                   const MsgBatchCommit& msg);

 private:
  Keeper k_;
};

// The router's errors unchanged (the storage messages must be registered as transaction
// messages first).
core::Status RegisterCommitMsgServer(chain::MsgServiceRouter& router, CommitMsgServer& server);

}  // namespace zelk::storage::keeper
