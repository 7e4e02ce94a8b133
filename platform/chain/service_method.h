// Calling one method of a generated service description without knowing the service: learning
// the method's request type, and running the method on a request already decoded or on bytes.
#pragma once

#include <memory>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "platform/proto/message.h"
#include "platform/proto/service.h"

namespace zelk::chain {

// A new empty request of the method's type. The adaptor is run with a decoder that keeps a
// copy of the empty request and stops the call, so no server is reached.
std::unique_ptr<proto::Message> MethodRequestPrototype(const proto::MethodDesc& method);

// Runs the method on `server` with a copy of `request` (of the method's request type).
proto::CallResult CallMethod(const proto::MethodDesc& method, proto::ServiceServer* server,
                             const proto::CallContext& ctx, const proto::Message& request);
// Runs the method on `server` with a request decoded from `bytes`; a decoding error is
// returned unchanged.
proto::CallResult CallMethodWithBytes(const proto::MethodDesc& method,
                                      proto::ServiceServer* server,
                                      const proto::CallContext& ctx, core::ByteView bytes);

}  // namespace zelk::chain
