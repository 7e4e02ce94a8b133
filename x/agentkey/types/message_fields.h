// Reading named fields of any generated message, for the rules that span modules: a text field
// (a signer) and a bytes field (an intent or session id), looked up by schema name. An absent,
// empty or differently typed field reads as empty.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/proto/message.h"

namespace zelk::agentkey {

// "/" followed by the message's full name.
std::string TypeUrlOf(const proto::Message& msg);

std::string_view TextField(const proto::Message& msg, std::string_view name);
core::ByteView BytesField(const proto::Message& msg, std::string_view name);

}  // namespace zelk::agentkey
