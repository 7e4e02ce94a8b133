/*
 * Describes the module in one constant specification and builds it from that specification and a
 * keeper that takes over the caller's services. The framework base class receives both, so
 * start-up, services and genesis follow the table. At the start of a block the keeper's index
 * check runs, and its status is returned unchanged.
 */
#include "x/multisig/module/multisig_module.h"

#include "platform/chain/context.h"
#include "x/multisig/types/codec.h"
#include "x/multisig/types/errors.h"
#include "x/multisig/types/module_init.h"
#include "x/multisig/types/names.h"
#include "x/multisig/types/rules.h"

namespace zelk::multisig {

namespace {

const MultisigModule::Spec kSpec{
    .name = kModuleName,
    .registrations = {InitMultisigModule, RegisterErrors, RegisterInterfaces,
                      RegisterLegacyAminoCodec},
    .schema = {"zelk/multisig/v1/multisig.proto", v1::MultisigProtoFileDescriptor},
    .services = {v1::Msg_ServiceDesc, v1::Query_ServiceDesc},
    .genesis = {DefaultGenesisState, Validate, "failed to unmarshal multisig genesis state"}};

}  // namespace

MultisigModule::MultisigModule(KeeperServices services)
    : KeeperModule(kSpec, Keeper(std::move(services))) {}

core::Status MultisigModule::BeginBlock(chain::Context& ctx) {
  return keeper_.EnsureWalletIndexes(ctx);
}

}  // namespace zelk::multisig
