// Registration of the agent key types with the chain framework's codec: type URLs in the
// interface registry and legacy amino names.
#pragma once

#include <span>
#include <string_view>
#include <utility>

#include "platform/chain/amino.h"
#include "platform/chain/interface_registry.h"
#include "platform/core/error.h"

namespace zelk::agentkey {

// The interface that authorization-grant types implement.
inline constexpr std::string_view kAuthorizationInterface = "cosmos.authz.v1beta1.Authorization";

struct AminoName {
  std::string_view full_name;
  std::string_view amino_name;
};

// The nine amino names, in registration order: the eight transactions, then
// ZelkSpendAuthorization ("ostrel/agentkey/ZelkSpendAuthorization").
std::span<const AminoName> AminoNames();

// Registers the nine types under their amino names, in table order.
core::Status RegisterLegacyAminoCodec(chain::LegacyAmino& amino);

// Registers the eight transactions as transaction messages, their responses as message
// responses and ZelkSpendAuthorization as an authorization.
core::Status RegisterInterfaces(chain::InterfaceRegistry& registry);

}  // namespace zelk::agentkey
