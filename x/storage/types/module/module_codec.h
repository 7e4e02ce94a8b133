// The storage module's announcements to the chain framework's codecs: the 29 transaction
// messages under their type URLs ("/zelk.storage.MsgCreateIntent") with the Msg service's
// responses, and the same 29 messages under their amino names ("ostrel/storage/CreateIntent").
// Both take the messages in one order, the service's except that MsgReassignShards comes
// fourth.
#pragma once

#include <span>
#include <string_view>

#include "platform/chain/amino.h"
#include "platform/chain/interface_registry.h"
#include "platform/core/error.h"

namespace zelk::storage {

struct ModuleMessage {
  std::string_view full_name;   // "zelk.storage.MsgCreateIntent"
  std::string_view amino_name;  // "ostrel/storage/CreateIntent"
};
// The 29 messages in registration order.
std::span<const ModuleMessage> ModuleMessages();

// Registers the 29 requests as transaction messages, in registration order, then, from the Msg
// service's description record, each method's request as a transaction message and its
// response as a message response, in service order. A method of the record whose types this
// module does not know fails with "<full method>: unknown method".
[[nodiscard]] core::Status RegisterInterfaces(chain::InterfaceRegistry& registry);

// Registers the 29 messages under their amino names, in registration order.
[[nodiscard]] core::Status RegisterLegacyAminoCodec(chain::LegacyAmino& amino);

}  // namespace zelk::storage
