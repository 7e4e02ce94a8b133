#include "clients/desktop/src/process/process_handle.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <utility>

#include "platform/os/errno_error.h"

namespace zelk::desktop::process {

core::Result<ProcessHandle> ProcessHandle::Open(const ProcessIdentity& id) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, id.pid, 0));
  if (fd < 0) {
    return core::Fail(os::ErrnoError("pidfd_open " + std::to_string(id.pid), errno));
  }
  ProcessHandle handle(fd, id);
  // The pid might have changed hands between the caller's look and the open: the identity is
  // checked again now that the handle pins whichever process holds the pid.
  if (!StillRunning(id)) {
    return core::Fail("process " + std::to_string(id.pid) + " is no longer the one looked at");
  }
  return handle;
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), id_(other.id_) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    id_ = other.id_;
  }
  return *this;
}

ProcessHandle::~ProcessHandle() {
  if (fd_ >= 0) ::close(fd_);
}

core::Status ProcessHandle::Signal(int signal) const {
  if (::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0) != 0) {
    return core::Fail(os::ErrnoError(
        "signal " + std::to_string(signal) + " to process " + std::to_string(id_.pid), errno));
  }
  return {};
}

bool ProcessHandle::Ended() const {
  siginfo_t info{};
  const int rc = ::waitid(P_PIDFD, static_cast<id_t>(fd_), &info, WEXITED | WNOHANG);
  if (rc == 0) return info.si_pid != 0;  // our child: reaped now, or still running
  // Not our child (or one reaped elsewhere): the handle turns readable when the process ends.
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

}  // namespace zelk::desktop::process
