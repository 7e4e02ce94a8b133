// A held reference to one process (a Linux pidfd). Once opened for an identity that was
// checked after the open, every signal through it reaches that process or, after it ended,
// nothing: a pid handed to a new process in between is never hit.
#pragma once

#include "clients/desktop/src/process/process_identity.h"
#include "platform/core/error.h"

namespace zelk::desktop::process {

class ProcessHandle {
 public:
  // Opens a handle to the process `id` names, then checks that it still does. Errors: the
  // errno error of pidfd_open, or "process <pid> is no longer the one looked at".
  [[nodiscard]] static core::Result<ProcessHandle> Open(const ProcessIdentity& id);

  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();

  const ProcessIdentity& Identity() const { return id_; }

  // Sends `signal`. Errors: the errno error (ESRCH once the process has ended).
  core::Status Signal(int signal) const;

  // True once the process has ended. When it is this process's child, also reaps it (waitid),
  // so no zombie stays behind; a child another thread already reaped counts as ended.
  bool Ended() const;

 private:
  ProcessHandle(int fd, ProcessIdentity id) : fd_(fd), id_(id) {}
  int fd_ = -1;
  ProcessIdentity id_;
};

}  // namespace zelk::desktop::process
