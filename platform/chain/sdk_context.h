// How the framework's block context travels through generated service handlers: the call
// context (proto::CallContext) carries a pointer to it under the key "sdk-context".
#pragma once

#include "platform/proto/service.h"

namespace zelk::chain {

class Context;

inline constexpr const char* kSdkContextKey = "sdk-context";

// A call context that carries `ctx` (not owned; it must outlive every use of the result).
proto::CallContext WrapContext(Context& ctx);

// The block context a call context carries. A call context without one is a bug of the
// application (handlers are only reached through the routers), so it stops the process.
Context& UnwrapContext(const proto::CallContext& call);

}  // namespace zelk::chain
