// The process's limit on open descriptors. A server holds one per connection, and the usual
// soft limit (1,024) is far below the hard one, so servers raise it once at start-up.
#pragma once

#include <cstdint>

#include "platform/core/error.h"

namespace zelk::os {

// Raises the soft limit on open descriptors to the hard limit (nothing when it is there
// already) and returns the soft limit now in force. Errors: "getrlimit: <reason>",
// "setrlimit: <reason>" (of kind ErrnoKind).
core::Result<uint64_t> RaiseOpenFileLimit();

}  // namespace zelk::os
