// The atomic write of a file, as the miner's store uses it: platform/os's (see there).
#pragma once

#include "platform/os/atomic_write.h"

namespace zelk::miner {

using os::AtomicTempPath;
using os::WriteFileAtomic;

}  // namespace zelk::miner
