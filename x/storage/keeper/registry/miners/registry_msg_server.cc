/*
 * Connects four message methods of the storage service to the functions that do the work. The
 * router finds a handler in a static method table, the handler calls the server method, and that
 * method unwraps the chain context and passes it on with the keeper and the message. No rule is
 * checked and no result changed at this level.
 */
#include "x/storage/keeper/registry/miners/registry_msg_server.h"

#include <array>
#include <string_view>

#include "platform/chain/sdk_context.h"
#include "x/storage/keeper/core/base/msg_method.h"
#include "x/storage/keeper/registry/miners/miner_exit.h"
#include "x/storage/keeper/registry/miners/miner_registration.h"
#include "x/storage/keeper/registry/miners/provider_announce.h"

namespace zelk::storage::keeper {

namespace {

constexpr std::string_view kHandlerType = "zelk.storage.keeper.RegistryMsgServer";

// Builds the handler pointer at compile time. FullMethod is a reference template parameter, so its
// argument must be an object with static storage duration.
template <typename Request, auto Method, const std::string_view& FullMethod>
constexpr auto Handle = &HandleMsgMethod<RegistryMsgServer, Request, Method, FullMethod, kHandlerType>;

const std::array<proto::MethodDesc, 4> kMethods = {{
    {"RegisterMiner", Handle<MsgRegisterMiner, &RegistryMsgServer::RegisterMiner,
                              kMsg_RegisterMiner_FullMethodName>},
    {"AdjustCapacity", Handle<MsgAdjustCapacity, &RegistryMsgServer::AdjustCapacity,
                               kMsg_AdjustCapacity_FullMethodName>},
    {"DeregisterMiner", Handle<MsgDeregisterMiner, &RegistryMsgServer::DeregisterMiner,
                                kMsg_DeregisterMiner_FullMethodName>},
    {"AnnounceProvider", Handle<MsgAnnounceProvider, &RegistryMsgServer::AnnounceProvider,
                                 kMsg_AnnounceProvider_FullMethodName>},
}};

// Must stay below kMethods, because objects in one source file are initialised from top to bottom.
const proto::ServiceDesc kDesc = {"zelk.storage.Msg", kHandlerType, kMethods,
                                  "zelk/storage/tx.proto"};

}  // namespace

core::Result<MsgRegisterMinerResponse> RegistryMsgServer::RegisterMiner(
    const proto::CallContext& call, const MsgRegisterMiner& msg) {
  // The namespace is spelled out because the plain name would find this member function first.
  return keeper::RegisterMiner(k_, chain::UnwrapContext(call), msg);
}

core::Result<MsgAdjustCapacityResponse> RegistryMsgServer::AdjustCapacity(
    const proto::CallContext& call, const MsgAdjustCapacity& msg) {
  return AdjustMinerCapacity(k_, chain::UnwrapContext(call), msg);
}

core::Result<MsgDeregisterMinerResponse> RegistryMsgServer::DeregisterMiner(
    const proto::CallContext& call, const MsgDeregisterMiner& msg) {
  return keeper::DeregisterMiner(k_, chain::UnwrapContext(call), msg);
}

core::Result<MsgAnnounceProviderResponse> RegistryMsgServer::AnnounceProvider(
    const proto::CallContext& call, const MsgAnnounceProvider& msg) {
  return keeper::AnnounceProvider(k_, chain::UnwrapContext(call), msg);
}

core::Status RegisterRegistryMsgServer(chain::MsgServiceRouter& router,
                                       RegistryMsgServer& server) {
  // The router gets the address of the caller's server, not a copy.
  return router.Register(kDesc, &server);
}

}  // namespace zelk::storage::keeper
