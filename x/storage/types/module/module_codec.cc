/*
 * Describes the module's messages to the chain framework's two registries from two tables.
 * Methods() maps a short method name to its request and response types, and kMessages fixes the
 * registration order and the amino names. RegisterInterfaces walks kMessages, then the service
 * description, and finds the types for both through FindMethod; RegisterLegacyAminoCodec needs
 * kMessages alone. A new message therefore belongs in both tables. Either function stops at the
 * first error and does not undo the registrations already made.
 */
#include "x/storage/types/module/module_codec.h"

#include <array>
#include <string>

#include "platform/core/status_macros.h"
#include "proto/zelk/storage/tx.zpb.h"

namespace zelk::storage {
namespace {

// One row of the lookup table. The key is the bare method name, such as "CreateIntent", without
// package or "Msg".
struct MethodTypes {
  std::string_view method;
  chain::Implementation request;
  chain::Implementation response;
};

// Builds a row from one name, so its key and two types cannot drift apart: CreateIntent gives
// "CreateIntent", MsgCreateIntent and MsgCreateIntentResponse.
#define ZELK_STORAGE_METHOD(M)                                                             \
  MethodTypes {                                                                            \
#M, chain::ImplementationOf < Msg##M>(), chain::ImplementationOf < Msg##M##Response>() \
  }

// The request and response types of each method of the Msg service.
const std::array<MethodTypes, 29>& Methods() {
  // Built on the first call and kept for the life of the process, so the row pointers FindMethod
  // hands out stay valid. Rows are found by name, so their order here has no effect.
  static const std::array<MethodTypes, 29> k = {
      ZELK_STORAGE_METHOD(CreateIntent),          ZELK_STORAGE_METHOD(BatchCommit),
      ZELK_STORAGE_METHOD(FinalizeDeal),          ZELK_STORAGE_METHOD(CreateUploadSession),
      ZELK_STORAGE_METHOD(CloseUploadSession),    ZELK_STORAGE_METHOD(RenewDeal),
      ZELK_STORAGE_METHOD(TerminateDeal),         ZELK_STORAGE_METHOD(SettleDeal),
      ZELK_STORAGE_METHOD(TopUpPermanentFund),    ZELK_STORAGE_METHOD(CreateCollection),
      ZELK_STORAGE_METHOD(AppendRecord),          ZELK_STORAGE_METHOD(RemoveRecord),
      ZELK_STORAGE_METHOD(ReassignShards),        ZELK_STORAGE_METHOD(RegisterMiner),
      ZELK_STORAGE_METHOD(AdjustCapacity),        ZELK_STORAGE_METHOD(DeregisterMiner),
      ZELK_STORAGE_METHOD(AnnounceProvider),      ZELK_STORAGE_METHOD(TransferIntent),
      ZELK_STORAGE_METHOD(TransferIntentWithSig), ZELK_STORAGE_METHOD(PutKeyEnvelope),
      ZELK_STORAGE_METHOD(RevokeShare),           ZELK_STORAGE_METHOD(SubmitProof),
      ZELK_STORAGE_METHOD(ExpireChallenge),       ZELK_STORAGE_METHOD(UpdateParams),
      ZELK_STORAGE_METHOD(ReimburseRelayer),      ZELK_STORAGE_METHOD(RequestRepair),
      ZELK_STORAGE_METHOD(ClaimRepair),           ZELK_STORAGE_METHOD(CompleteRepair),
      ZELK_STORAGE_METHOD(CompleteDelete),
  };
  return k;
}

#undef ZELK_STORAGE_METHOD

// Compares names exactly and gives null for an unknown one; both callers turn that into an error
// naming the message or method.
const MethodTypes* FindMethod(std::string_view method) {
  for (const MethodTypes& m : Methods()) {
    if (m.method == method) return &m;
  }
  return nullptr;
}

// The order of these rows is the order both registries receive. The array's size must match the
// number of rows: a surplus row does not compile, but a shortfall leaves empty entries at the end,
// and substr in RegisterInterfaces throws on an empty name.
constexpr std::array<ModuleMessage, 29> kMessages = {{
    {MsgCreateIntent::kFullName, "ostrel/storage/CreateIntent"},
    {MsgBatchCommit::kFullName, "ostrel/storage/BatchCommit"},
    {MsgFinalizeDeal::kFullName, "ostrel/storage/FinalizeDeal"},
    {MsgReassignShards::kFullName, "ostrel/storage/ReassignShards"},
    {MsgCreateUploadSession::kFullName, "ostrel/storage/CreateUploadSession"},
    {MsgCloseUploadSession::kFullName, "ostrel/storage/CloseUploadSession"},
    {MsgRenewDeal::kFullName, "ostrel/storage/RenewDeal"},
    {MsgTerminateDeal::kFullName, "ostrel/storage/TerminateDeal"},
    {MsgSettleDeal::kFullName, "ostrel/storage/SettleDeal"},
    {MsgTopUpPermanentFund::kFullName, "ostrel/storage/TopUpPermanentFund"},
    {MsgCreateCollection::kFullName, "ostrel/storage/CreateCollection"},
    {MsgAppendRecord::kFullName, "ostrel/storage/AppendRecord"},
    {MsgRemoveRecord::kFullName, "ostrel/storage/RemoveRecord"},
    {MsgRegisterMiner::kFullName, "ostrel/storage/RegisterMiner"},
    {MsgAdjustCapacity::kFullName, "ostrel/storage/AdjustCapacity"},
    {MsgDeregisterMiner::kFullName, "ostrel/storage/DeregisterMiner"},
    {MsgAnnounceProvider::kFullName, "ostrel/storage/AnnounceProvider"},
    {MsgTransferIntent::kFullName, "ostrel/storage/TransferIntent"},
    {MsgTransferIntentWithSig::kFullName, "ostrel/storage/TransferIntentWithSig"},
    {MsgPutKeyEnvelope::kFullName, "ostrel/storage/PutKeyEnvelope"},
    {MsgRevokeShare::kFullName, "ostrel/storage/RevokeShare"},
    {MsgSubmitProof::kFullName, "ostrel/storage/SubmitProof"},
    {MsgExpireChallenge::kFullName, "ostrel/storage/ExpireChallenge"},
    {MsgUpdateParams::kFullName, "ostrel/storage/UpdateParams"},
    {MsgReimburseRelayer::kFullName, "ostrel/storage/ReimburseRelayer"},
    {MsgRequestRepair::kFullName, "ostrel/storage/RequestRepair"},
    {MsgClaimRepair::kFullName, "ostrel/storage/ClaimRepair"},
    {MsgCompleteRepair::kFullName, "ostrel/storage/CompleteRepair"},
    {MsgCompleteDelete::kFullName, "ostrel/storage/CompleteDelete"},
}};

}  // namespace

// The span views an array with static storage, so callers may keep it.
std::span<const ModuleMessage> ModuleMessages() { return kMessages; }

// The first pass sets the order of the message interface. The second follows the service
// description and adds the responses.
core::Status RegisterInterfaces(chain::InterfaceRegistry& registry) {
  for (const ModuleMessage& m : kMessages) {
    // "zelk.storage.MsgX" -> method "X"
    const MethodTypes* types =
        FindMethod(m.full_name.substr(std::string_view("zelk.storage.Msg").size()));
    // Dropping the 16 characters of "zelk.storage.Msg" from "zelk.storage.MsgRenewDeal" leaves
    // "RenewDeal". Null here means a kMessages row has no counterpart in Methods().
    if (types == nullptr) return core::Fail(std::string(m.full_name) + ": unknown message");
    const chain::Implementation impl[] = {types->request};
    RETURN_IF_ERROR(registry.RegisterImplementations(chain::kMsgInterface, impl));
  }
  const proto::ServiceDesc& desc = Msg_ServiceDesc();
  for (const proto::MethodDesc& method : desc.methods) {
    const MethodTypes* types = FindMethod(method.method_name);
    if (types == nullptr) {
      return core::Fail("/" + std::string(desc.service_name) + "/" +
                        std::string(method.method_name) + ": unknown method");
    }
    const chain::Implementation request[] = {types->request};
    const chain::Implementation response[] = {types->response};
    // This request was already registered in the first pass if its message is in kMessages, so the
    // registry has to accept the same type twice.
    RETURN_IF_ERROR(registry.RegisterImplementations(chain::kMsgInterface, request));
    RETURN_IF_ERROR(registry.RegisterImplementations(chain::kMsgResponseInterface, response));
  }
  return {};
}

// Amino needs just the two names, so no lookup in Methods() takes place and the order is that of
// kMessages.
core::Status RegisterLegacyAminoCodec(chain::LegacyAmino& amino) {
  for (const ModuleMessage& m : kMessages) {
    RETURN_IF_ERROR(amino.RegisterConcrete(m.full_name, m.amino_name));
  }
  return {};
}

}  // namespace zelk::storage
