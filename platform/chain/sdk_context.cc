/*
 * Puts a pointer to the block context into a call context and takes it out again; any_cast matches
 * exact types, so both sides must use Context*.
 */
#include "platform/chain/sdk_context.h"

#include <any>

#include "platform/core/check.h"

namespace zelk::chain {

proto::CallContext WrapContext(Context& ctx) {
  return proto::CallContext().With(kSdkContextKey, &ctx);
}

Context& UnwrapContext(const proto::CallContext& call) {
  const std::any* held = call.Value(kSdkContextKey);
  ZELK_CHECK(held != nullptr);
  Context* const* ctx = std::any_cast<Context*>(held);
  ZELK_CHECK(ctx != nullptr && *ctx != nullptr);
  return **ctx;
}

}  // namespace zelk::chain
