/*
 * Matches an error against the two errno kinds that mean no room.
 */
#include "platform/os/storage_full.h"

#include <cerrno>

#include "platform/os/errno_error.h"

namespace zelk::os {

bool IsStorageFull(const core::Error& e) {
  return e.Is(ErrnoKind(ENOSPC)) || e.Is(ErrnoKind(EDQUOT));
}

}  // namespace zelk::os
