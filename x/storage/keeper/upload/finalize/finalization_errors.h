// The base errors of finalisation. A detailed failure is "<base>: <detail>" and still matches
// its base through core::Error::Is.
#pragma once

#include "platform/core/error.h"

namespace zelk::storage::keeper {

// "finalize economics are invalid"
const core::Error& ErrFinalizeEconomicsInvalid();
// "pending activation facts do not match summary/aggregates"
const core::Error& ErrPendingFactsMismatch();
// "shard ref count overflow"
const core::Error& ErrShardRefCountOverflow();

}  // namespace zelk::storage::keeper
