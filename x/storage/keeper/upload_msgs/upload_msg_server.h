// The storage Msg service methods of the upload flow over one keeper: intent creation, the
// upload-session create and close messages, and the governance update of the parameters. Each
// method but the update first refuses while the storage write surface is paused; the update is
// exempt, so governance can act during a pause.
//
// RegisterUploadMsgServer puts these four methods of "zelk.storage.Msg" on a message router;
// the router must outlive nothing more than the server, which the caller owns.
#pragma once

#include "platform/chain/msg_service_router.h"
#include "platform/core/error.h"
#include "platform/proto/service.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

class UploadMsgServer final : public proto::ServiceServer {
 public:
  explicit UploadMsgServer(Keeper keeper) : k_(std::move(keeper)) {}

  core::Result<MsgCreateIntentResponse> CreateIntent(const proto::CallContext& call,
                                                     const MsgCreateIntent& msg);
  core::Result<MsgCreateUploadSessionResponse> CreateUploadSession(
      const proto::CallContext& call, const MsgCreateUploadSession& msg);
  core::Result<MsgCloseUploadSessionResponse> CloseUploadSession(
      const proto::CallContext& call, const MsgCloseUploadSession& msg);
  core::Result<MsgUpdateParamsResponse> UpdateParams(const proto::CallContext& call,
                                                     const MsgUpdateParams& msg);

 private:
  Keeper k_;
};

// Registers the four methods with `server` (not owned). The router's errors unchanged (the
// storage messages must be registered as transaction messages first).
core::Status RegisterUploadMsgServer(chain::MsgServiceRouter& router, UploadMsgServer& server);

}  // namespace zelk::storage::keeper
