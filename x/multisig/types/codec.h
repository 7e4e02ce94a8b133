// Registration of the multisig types with the chain framework's codec: the five transaction
// messages (and their responses) in the interface registry, and their legacy amino names.
// Nothing here needs a keeper, so a transaction encoder (the miner's) registers the module
// alone.
#pragma once

#include <span>
#include <string_view>

#include "platform/chain/amino.h"
#include "platform/chain/interface_registry.h"
#include "platform/core/error.h"

namespace zelk::multisig {

// The five requests under "ostrel/multisig/CreateWallet" ... "ostrel/multisig/Cancel", in
// registration order. Responses have no amino name.
std::span<const chain::AminoName> AminoNames();

core::Status RegisterLegacyAminoCodec(chain::LegacyAmino& amino);

// MsgCreateWallet, MsgPropose, MsgApprove, MsgExecute and MsgCancel as transaction messages,
// in this order, and their responses as message responses.
core::Status RegisterInterfaces(chain::InterfaceRegistry& registry);

}  // namespace zelk::multisig
