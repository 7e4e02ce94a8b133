// The volume root of a path: the mount point of the file system that holds it, with a trailing
// "/" (on Windows the lower-case drive or share with a trailing backslash). All paths on one
// volume share one root, which names that volume's lock.
#pragma once

#include <string>

#include "platform/core/error.h"

namespace zelk::os {

// Failure: "cannot determine the volume of %s" (the absolute path), wrapping the cause.
core::Result<std::string> VolumeRootOf(const std::string& path);

}  // namespace zelk::os
