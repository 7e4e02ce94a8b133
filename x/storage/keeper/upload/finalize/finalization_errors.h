// The errors of finalisation. A detailed failure is "<base>: <detail>" and still matches its
// base through core::Error::Is. An automatic finalisation that failed for a passing reason, to
// be tried again later, fails with the transient error of a code of the raiser's own choice.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/core/error.h"

namespace zelk::storage::keeper {

// "finalize economics are invalid"
const core::Error& ErrFinalizeEconomicsInvalid();
// "pending activation facts do not match summary/aggregates"
const core::Error& ErrPendingFactsMismatch();
// "shard ref count overflow"
const core::Error& ErrShardRefCountOverflow();

// The failure a resolver or a finalisation raises to say that an automatic finalisation failed
// for a passing reason and should be tried again later: "auto-finalize transient error
// <code>: <cause>".
core::Error AutoFinalizeTransientError(uint32_t code, const core::Error& cause);

// The code of the first transient failure in the error's wrap chain, if there is one.
std::optional<uint32_t> autoFinalizeTransientCode(const core::Error& err);

}  // namespace zelk::storage::keeper
