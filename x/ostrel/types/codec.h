// Registration of the moderation types with the chain framework's codec: transaction messages
// and responses in the interface registry, and the legacy amino names. Nothing here needs a
// keeper, so a transaction encoder (the miner's) registers the module alone.
#pragma once

#include <span>
#include <string_view>

#include "platform/chain/amino.h"
#include "platform/chain/interface_registry.h"
#include "platform/core/error.h"

namespace zelk::ostrel {

struct AminoName {
  std::string_view full_name;
  std::string_view amino_name;
};

// The eleven transaction messages under their amino names ("ostrel/moderation/Freeze" ...), in
// registration order.
std::span<const AminoName> AminoNames();

core::Status RegisterLegacyAminoCodec(chain::LegacyAmino& amino);

// The Msg service's eleven requests as transaction messages (the nine the module lists, then
// the two stake messages) and its eleven responses as message responses.
core::Status RegisterInterfaces(chain::InterfaceRegistry& registry);

}  // namespace zelk::ostrel
