/*
 * Marks an error as a gRPC status through its codespace, and finds that mark again along the cause
 * chain.
 */
#include "platform/chain/query_status.h"

namespace zelk::chain {

core::Error QueryStatusError(uint32_t grpc_code, std::string text) {
  return core::Error::OfKind({kQueryStatusCodespace, grpc_code}, std::move(text));
}

std::optional<uint32_t> QueryStatusCode(const core::Error& err) {
  // Errors without a kind or of another codespace are passed over, so a wrapped status is still
  // found.
  for (const core::Error* e = &err; e != nullptr; e = e->Cause()) {
    const core::ErrorKind* kind = e->Kind();
    if (kind != nullptr && kind->codespace == kQueryStatusCodespace) return kind->code;
  }
  return std::nullopt;
}

}  // namespace zelk::chain
