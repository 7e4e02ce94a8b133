/*
 * Looks fields up by schema name through the message's own accessors and turns a null answer into
 * an empty view. The views borrow the data the accessor points to, so they must not outlive it.
 */
#include "x/agentkey/types/message_fields.h"

#include "platform/proto/registry.h"

namespace zelk::agentkey {

std::string TypeUrlOf(const proto::Message& msg) { return proto::TypeUrl(msg.FullName()); }

std::string_view TextField(const proto::Message& msg, std::string_view name) {
  const std::string* v = msg.XXX_TextField(name);
  return v ? std::string_view(*v) : std::string_view();
}

core::ByteView BytesField(const proto::Message& msg, std::string_view name) {
  const core::Bytes* v = msg.XXX_BytesField(name);
  return v ? core::ByteView(*v) : core::ByteView();
}

}  // namespace zelk::agentkey
