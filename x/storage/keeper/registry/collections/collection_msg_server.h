// The storage Msg service methods of collections and records over one keeper: create a
// collection, append a record, remove a record. Each refuses while the storage write surface
// is paused, then runs its body (collection_messages.h).
//
// RegisterCollectionMsgServer puts these three methods of "zelk.storage.Msg" on a message
// router; the server must outlive the router's use of it.
#pragma once

#include "platform/chain/msg_service_router.h"
#include "platform/core/error.h"
#include "platform/proto/service.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

class CollectionMsgServer final : public proto::ServiceServer {
 public:
  explicit CollectionMsgServer(Keeper keeper) : k_(std::move(keeper)) {}

  core::Result<MsgCreateCollectionResponse> CreateCollection(const proto::CallContext& call,
                                                             const MsgCreateCollection& msg);
  core::Result<MsgAppendRecordResponse> AppendRecord(const proto::CallContext& call,
                                                     const MsgAppendRecord& msg);
  core::Result<MsgRemoveRecordResponse> RemoveRecord(const proto::CallContext& call,
                                                     const MsgRemoveRecord& msg);

 private:
  Keeper k_;
};

// Registers the three methods with `server` (not owned). The router's errors unchanged (the
// storage messages must be registered as transaction messages first).
core::Status RegisterCollectionMsgServer(chain::MsgServiceRouter& router,
                                         CollectionMsgServer& server);

}  // namespace zelk::storage::keeper
