// Seam: the volume locks that keep a second miner off the data directory's volume (one lock
// per user, one per machine) and their periodic refresh (store/volume_lock.h does the work).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cmd/zelk-miner/core/context.h"
#include "cmd/zelk-miner/core/reconnect.h"
#include "cmd/zelk-miner/store/volume_lock.h"
#include "platform/core/error.h"
#include "platform/core/log_line.h"

namespace zelk::miner {

class VolumeLock {
 public:
  virtual ~VolumeLock() = default;
  // The root of the locked volume, with a trailing "/".
  virtual const std::string& VolumeRoot() const = 0;
  // Re-checks the lock; an error wrapping kVolumeLockHeld when another miner took it.
  virtual core::Status Refresh() = 0;
  virtual void Release() = 0;
};

class VolumeLocks {
 public:
  virtual ~VolumeLocks() = default;
  // A warning text when `data_dir` lies on a network file system, else "".
  virtual std::string NetworkVolumeWarning(const std::string& data_dir) = 0;
  // The per-user lock.
  virtual core::Result<std::unique_ptr<VolumeLock>> AcquireVolumeLock(
      const std::string& data_dir, const std::string& address) = 0;
  // The machine-wide lock; an error wrapping kVolumeLockHeld when another miner holds it.
  virtual core::Result<std::unique_ptr<VolumeLock>> AcquireMachineVolumeLock(
      const std::string& volume_root, const std::string& data_dir,
      const std::string& address) = 0;
  // The lock inside the data directory; an error wrapping kVolumeLockHeld when another miner
  // holds it.
  virtual core::Result<std::unique_ptr<VolumeLock>> AcquireDataDirLock(
      const std::string& data_dir, const std::string& volume_root,
      const std::string& address) = 0;
  // Every `interval` (the first after one interval) refreshes the locks (`machine` and
  // `data_dir` may be null) until the context ends. A lock lost to another miner logs "volume lock: %v; exiting
  // so the supervisor restarts and re-checks the volume" and ends the program with status 1;
  // any other failure logs "volume lock refresh: %v (the kernel lock is still held)".
  virtual void RefreshVolumeLocksLoop(const Context& ctx, VolumeLock* user, VolumeLock* machine,
                                      VolumeLock* data_dir, Duration interval) = 0;
};

// Ends the program at once with the status, running no exit steps (std::_Exit in the program).
using ExitFn = std::function<void(int status)>;

// The volume locks of the shard store, in the lock directories of this user and this machine.
std::unique_ptr<VolumeLocks> NewVolumeLocks(core::LogFn log, ExitFn exit);

}  // namespace zelk::miner
