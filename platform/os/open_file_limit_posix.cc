/*
 * Reads the descriptor limits, lifts the soft one to the hard one when they differ, and reports
 * the value then in force.
 */
#include "platform/os/open_file_limit.h"

#include <sys/resource.h>

#include <cerrno>

#include "platform/os/errno_error.h"

namespace zelk::os {

core::Result<uint64_t> RaiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return core::Fail(ErrnoError("getrlimit", errno));
  if (lim.rlim_cur != lim.rlim_max) {
    // Copying keeps rlim_max as it was read, so the call changes the soft limit alone.
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      return core::Fail(ErrnoError("setrlimit", errno));
    }
    lim = raised;
  }
  return static_cast<uint64_t>(lim.rlim_cur);
}

}  // namespace zelk::os
