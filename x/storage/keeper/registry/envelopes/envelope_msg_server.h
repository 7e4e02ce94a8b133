// The storage Msg service methods of key envelopes over one keeper: a put refuses while the
// storage write surface is paused; a revocation runs even then, so that sharing can always be
// withdrawn.
//
// RegisterEnvelopeMsgServer puts these two methods of "zelk.storage.Msg" on a message router;
// the server must outlive the router's use of it.
#pragma once

#include "platform/chain/msg_service_router.h"
#include "platform/core/error.h"
#include "platform/proto/service.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

class EnvelopeMsgServer final : public proto::ServiceServer {
 public:
  explicit EnvelopeMsgServer(Keeper keeper) : k_(std::move(keeper)) {}

  core::Result<MsgPutKeyEnvelopeResponse> PutKeyEnvelope(const proto::CallContext& call,
                                                         const MsgPutKeyEnvelope& msg);
  core::Result<MsgRevokeShareResponse> RevokeShare(const proto::CallContext& call,
                                                   const MsgRevokeShare& msg);

 private:
  Keeper k_;
};

// Registers the two methods with `server` (not owned). The router's errors unchanged.
core::Status RegisterEnvelopeMsgServer(chain::MsgServiceRouter& router, EnvelopeMsgServer& server);

}  // namespace zelk::storage::keeper
