/*
 * Validates the shape, rebuilds the empty slots in place, then verifies parity over the full set;
 * when that verification fails, the slots already hold the rebuilt bytes.
 */
#include "erasure/reconstruct.h"

#include <string>

#include "erasure/code.h"
#include "erasure/errors.h"
#include "platform/core/status_macros.h"

namespace zelk::erasure {

core::Status Reconstruct(std::vector<core::Bytes>& slots, int k, int m) {
  // Must precede the casts below, where a negative count would wrap to a huge size_t.
  if (k <= 0 || m < 0) return ErasureFail(ErasureReason::kInvalidPolicy);
  if (slots.size() != static_cast<size_t>(k) + static_cast<size_t>(m)) {
    return ErasureFail(ErasureReason::kShardCount,
                       {std::to_string(k + m), std::to_string(slots.size())});
  }
  ASSIGN_OR_RETURN(Code code, Code::New(k, m));
  RETURN_IF_ERROR(code.Reconstruct(slots));
  ASSIGN_OR_RETURN(bool agree, code.Verify(slots));
  if (!agree) return ErasureFail(ErasureReason::kVerificationFailed);
  return {};
}

}  // namespace zelk::erasure
