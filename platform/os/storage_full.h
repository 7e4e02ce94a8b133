// Storage-class failures: the volume or the user's quota has no room left. Writers report
// these apart from other I/O failures (a miner answers them as "disk full", not as a fault).
#pragma once

#include "platform/core/error.h"

namespace zelk::os {

// True when the error (or one it wraps) is ENOSPC or EDQUOT.
bool IsStorageFull(const core::Error& e);

}  // namespace zelk::os
