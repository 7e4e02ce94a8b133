// An exclusive, non-blocking lock on the first byte of an open file, tied to that open file:
// it lasts until the file is closed, and another open file of the same path (in this process
// or another) cannot take it meanwhile. Linux uses open-file-description locks (F_OFD_SETLK),
// which, unlike POSIX record locks, are not dropped when some other descriptor of the process
// closes the file; Windows takes the same byte with LockFileEx.
#pragma once

#include "platform/core/error.h"
#include "platform/os/file.h"

namespace zelk::os {

// Another open file holds the lock.
inline constexpr core::ErrorKind kFileLockHeld{"os.filelock", 1};

// Takes the lock without waiting. An error of kind kFileLockHeld ("file lock held by another
// open file") when another open file holds it; any other failure is an errno error.
core::Status TryLockFile(const File& file);

}  // namespace zelk::os
