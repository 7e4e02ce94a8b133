/*
 * Encodes a message next to its type URL, and reverses that by having the registry make a message
 * for the URL and decoding the bytes into it.
 */
#include "platform/chain/any.h"

#include "platform/core/status_macros.h"
#include "platform/proto/registry.h"

namespace zelk::chain {

core::Result<zelk::wkt::Any> PackAny(const proto::Message& msg) {
  zelk::wkt::Any any;
  any.TypeUrl = proto::TypeUrl(msg);
  ASSIGN_OR_RETURN(any.Value, msg.Marshal());
  return any;
}

core::Result<std::unique_ptr<proto::Message>> UnpackAny(const InterfaceRegistry& registry,
                                                        const zelk::wkt::Any& any,
                                                        std::string_view interface_name) {
  // The type is settled before any byte is decoded. An empty interface name skips the interface
  // check, and errors from here carry no "unpack" prefix.
  ASSIGN_OR_RETURN(std::unique_ptr<proto::Message> msg,
                   interface_name.empty() ? registry.Resolve(any.TypeUrl)
                                          : registry.ResolveFor(interface_name, any.TypeUrl));
  if (auto s = msg->Unmarshal(any.Value); !s) {
    return core::Fail(core::Error::Wrap("unpack " + any.TypeUrl, s.error()));
  }
  return msg;
}

}  // namespace zelk::chain
