/*
 * Asks statvfs about the volume and turns its block counts into bytes.
 */
#include <sys/statvfs.h>

#include <cerrno>

#include "platform/os/disk_space.h"
#include "platform/os/errno_error.h"

namespace zelk::os {

core::Result<DiskSpace> ReadDiskSpace(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return core::Fail(ErrnoError("statfs " + path, errno));
  // Both counts are in f_frsize units, with f_bsize standing in when that is zero; 1000 blocks of
  // 4096 make 4096000 bytes.
  const uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  return DiskSpace{static_cast<uint64_t>(st.f_bavail) * unit,
                   static_cast<uint64_t>(st.f_blocks) * unit};
}

}  // namespace zelk::os
