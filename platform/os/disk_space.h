// Free and total size of the volume that holds a path.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/error.h"

namespace zelk::os {

struct DiskSpace {
  uint64_t free = 0;   // bytes an unprivileged writer may still use (quota-aware on Windows)
  uint64_t total = 0;  // size of the volume
};

// statvfs on Linux (f_bavail and f_blocks times f_frsize); GetDiskFreeSpaceEx on Windows.
// Failure: "statfs <path>: <reason>".
core::Result<DiskSpace> ReadDiskSpace(const std::string& path);

}  // namespace zelk::os
