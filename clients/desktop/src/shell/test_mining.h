// A stand-in for the mining control in the shell's own tests.
#pragma once

#include <sys/types.h>

#include <memory>

#include "clients/desktop/src/command/mining_seam.h"

namespace zelk::desktop {

// Treats `pid` (a process the test started and reaps) as a running miner: active while the
// process lives and is not a zombie; the exit asks it with SIGTERM and kills it with SIGKILL.
std::unique_ptr<MiningSeam> TestMining(pid_t pid);

}  // namespace zelk::desktop
