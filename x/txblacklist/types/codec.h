// The blacklist messages for a transaction encoder that carries them (the miner's): the Msg
// service's four requests as transaction messages and its four responses as message responses,
// and the one amino name the schema gives ("ostrel/txblacklist/UpdateParams"). The
// application's own registries take none of these: no server of the module exists.
#pragma once

#include "platform/chain/amino.h"
#include "platform/chain/interface_registry.h"
#include "platform/core/error.h"

namespace zelk::txblacklist {

core::Status RegisterLegacyAminoCodec(chain::LegacyAmino& amino);
core::Status RegisterInterfaces(chain::InterfaceRegistry& registry);

}  // namespace zelk::txblacklist
