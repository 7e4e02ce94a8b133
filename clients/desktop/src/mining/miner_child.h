// A child process of the client started from a launch record: the miner, or the miner in its
// clean-up mode. It runs in a process group of its own (so that what it starts is signalled
// with it), with exactly the record's environment, its working folder, its standard input on a
// pipe (whose first line is the wallet's key) and its standard output and error on pipes, or
// both appended to the record's output file.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "clients/desktop/src/mining/miner_launch.h"
#include "platform/core/error.h"

namespace zelk::desktop::mining {

// An owned file descriptor, closed when the object goes.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.Release()) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { Reset(); }
  int Get() const { return fd_; }
  int Release();
  void Reset();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

class ChildProcess {
 public:
  ChildProcess(pid_t pid, OwnedFd in, OwnedFd out, OwnedFd err)
      : pid_(pid), stdin_(std::move(in)), stdout_(std::move(out)), stderr_(std::move(err)) {}
  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&&) noexcept = default;

  pid_t Pid() const { return pid_; }
  // The output pipes, each given to exactly one reader (none for a child with an output file).
  OwnedFd TakeStdout() { return std::move(stdout_); }
  OwnedFd TakeStderr() { return std::move(stderr_); }

  // Without waiting: the exit code once the child has ended (and reaps it), else nullopt. A
  // child ended by a signal gives 128 plus the signal number. A failed query gives nullopt
  // too; the next call asks again. After it has given a code, the pid may name another process:
  // signal the child only before then.
  std::optional<int> TryWait();
  bool Reaped() const { return reaped_; }

  // Sends `signal` to the child's process group, and to the child itself, while it is not
  // reaped (its pid is then still its own).
  void SignalTree(int signal) const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  OwnedFd stdin_;  // kept open until the record goes
  OwnedFd stdout_;
  OwnedFd stderr_;
};

// Starts the child of `launch` and writes `key` and "\n" to its standard input (a failed write
// is ignored: the child then fails on its own). Error: "miner spawn failed: <cause>", or the
// output file's "open <path>: <cause>".
[[nodiscard]] core::Result<ChildProcess> SpawnMinerProcess(const MinerLaunch& launch);

}  // namespace zelk::desktop::mining
