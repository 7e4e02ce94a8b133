// The storage Msg method MsgSubmitProof over one keeper; it refuses while the storage write
// surface is paused. RegisterChallengeMsgServer puts it on a message router; the server must
// outlive the router's use of it.
#pragma once

#include "platform/chain/msg_service_router.h"
#include "platform/core/error.h"
#include "platform/proto/service.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

class ChallengeMsgServer final : public proto::ServiceServer {
 public:
  explicit ChallengeMsgServer(Keeper keeper) : k_(std::move(keeper)) {}

  core::Result<MsgSubmitProofResponse> SubmitProof(const proto::CallContext& call,
                                                   const MsgSubmitProof& msg);

 private:
  Keeper k_;
};

core::Status RegisterChallengeMsgServer(chain::MsgServiceRouter& router,
                                        ChallengeMsgServer& server);

}  // namespace zelk::storage::keeper
