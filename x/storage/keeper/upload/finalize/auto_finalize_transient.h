// The failure a resolver or a finalisation raises to say that an automatic finalisation failed
// for a passing reason and should be tried again later. Its text is "auto-finalize transient
// error <code>: <cause>"; the code is the raiser's own choice.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/core/error.h"

namespace zelk::storage::keeper {

core::Error AutoFinalizeTransientError(uint32_t code, const core::Error& cause);

// The code of the first transient failure in the error's wrap chain, if there is one.
std::optional<uint32_t> autoFinalizeTransientCode(const core::Error& err);

}  // namespace zelk::storage::keeper
