// The signer fields of a message type, read from the signer option (zelk.options.signer,
// field 51101 of the message options) in the message's own descriptor, and the signer texts
// of a message.
//
// Descriptor bytes read: the gzip-compressed FileDescriptorProto of DescriptorRef, in which
//   FileDescriptorProto.message_type = 4 (DescriptorProto), DescriptorProto.nested_type = 3,
//   DescriptorProto.options = 7 (MessageOptions), MessageOptions field 51101: repeated string.
// The index path leads through message_type, then nested_type at each further step.
#pragma once

#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/proto/message.h"

namespace zelk::chain {

// The names of the signer fields of the message's type, in the option's order; empty when the
// type has no signer option. Errors: a descriptor that does not inflate or parse, or whose
// index path leads nowhere ("descriptor of %s: ...").
core::Result<std::vector<std::string>> SignerFields(const proto::Message& msg);

// The texts of the given fields of a message. A field that is not a text field of the
// message: "%s has no text field %s".
core::Result<std::vector<std::string>> SignerTexts(const proto::Message& msg,
                                                   const std::vector<std::string>& fields);

}  // namespace zelk::chain
