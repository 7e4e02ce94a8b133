// The storage Msg service methods of the miner registry over one keeper: registration and
// stake top-up, capacity change, deregistration and provider announcement. Each body makes the
// write-surface check itself.
//
// RegisterRegistryMsgServer puts these four methods of "zelk.storage.Msg" on a message router;
// the server must outlive the router's use of it.
#pragma once

#include "platform/chain/msg_service_router.h"
#include "platform/core/error.h"
#include "platform/proto/service.h"
#include "proto/zelk/storage/tx.zpb.h"
#include "x/storage/keeper/core/base/keeper.h"

namespace zelk::storage::keeper {

class RegistryMsgServer final : public proto::ServiceServer {
 public:
  explicit RegistryMsgServer(Keeper keeper) : k_(std::move(keeper)) {}

  core::Result<MsgRegisterMinerResponse> RegisterMiner(const proto::CallContext& call,
                                                       const MsgRegisterMiner& msg);
  core::Result<MsgAdjustCapacityResponse> AdjustCapacity(const proto::CallContext& call,
                                                         const MsgAdjustCapacity& msg);
  core::Result<MsgDeregisterMinerResponse> DeregisterMiner(const proto::CallContext& call,
                                                           const MsgDeregisterMiner& msg);
  core::Result<MsgAnnounceProviderResponse> AnnounceProvider(const proto::CallContext& call,
                                                             const MsgAnnounceProvider& msg);

 private:
  Keeper k_;
};

// Registers the four methods with `server` (not owned). The router's errors unchanged (the
// storage messages must be registered as transaction messages first).
core::Status RegisterRegistryMsgServer(chain::MsgServiceRouter& router, RegistryMsgServer& server);

}  // namespace zelk::storage::keeper
