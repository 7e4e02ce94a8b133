/*
 * Syncs a directory through a read-only descriptor and tells which errno kinds mean that it cannot
 * be synced.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/dir_sync.h"
#include "platform/os/errno_error.h"

namespace zelk::os {

core::Status SyncDir(const std::string& dir) {
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return core::Fail(ErrnoError("open " + dir, errno));
  const int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno, so the error reported is the one from fsync.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return core::Fail(ErrnoError("sync " + dir, err));
  return {};
}

bool IsUnsupportedDirSync(const core::Error& e) {
  return e.Is(ErrnoKind(EINVAL)) || e.Is(ErrnoKind(ENOTSUP)) || e.Is(ErrnoKind(EOPNOTSUPP));
}

}  // namespace zelk::os
