/*
 * Takes a write lock on byte 0 through fcntl and sorts a refusal into "held elsewhere" or a real
 * failure.
 */
#include <fcntl.h>

#include <cerrno>

#include "platform/os/errno_error.h"
#include "platform/os/file_lock.h"

namespace zelk::os {

core::Status TryLockFile(const File& file) {
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 1;
  lk.l_pid = 0;  // required for OFD locks
  if (::fcntl(file.Fd(), F_OFD_SETLK, &lk) == 0) return {};
  const int err = errno;
  // A conflicting lock may be reported as either value, so both mean held.
  if (err == EAGAIN || err == EACCES) {
    return core::Fail(
        core::Error::OfKind(kFileLockHeld, "file lock held by another open file"));
  }
  return core::Fail(ErrnoError("lock " + file.Path(), err));
}

}  // namespace zelk::os
