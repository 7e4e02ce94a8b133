// A directory only its owner may enter: created with any missing parents, then set to 0700
// whatever the umask made of it.
#pragma once

#include <string>

#include "platform/core/error.h"

namespace zelk::miner {

// Failures: "mkdir %s: %s", "chmod %s: %s".
core::Status MakePrivateDirs(const std::string& dir);

// The same for `dir` alone: its parent must exist (an error of ENOENT otherwise), so that a
// store whose directory went away (removed, or a volume no longer mounted) is not made anew
// below it by the next write.
core::Status MakePrivateDir(const std::string& dir);

}  // namespace zelk::miner
