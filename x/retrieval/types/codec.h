// The retrieval messages for a transaction encoder that carries them (the miner's): the Msg
// service's nine requests as transaction messages and its nine responses as message responses,
// and the amino names the schema gives the requests ("ostrel/retrieval/RegisterRetrievalNode"
// ...). The application's own registries take none of these: no server of the module exists.
#pragma once

#include <span>
#include <string_view>

#include "platform/chain/amino.h"
#include "platform/chain/interface_registry.h"
#include "platform/chain/registration_tables.h"
#include "platform/core/error.h"

namespace zelk::retrieval {

using chain::AminoName;

// The nine requests under their amino names, in service order.
std::span<const AminoName> AminoNames();

core::Status RegisterLegacyAminoCodec(chain::LegacyAmino& amino);
core::Status RegisterInterfaces(chain::InterfaceRegistry& registry);

}  // namespace zelk::retrieval
