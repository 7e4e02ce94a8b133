// Seam: the volume locks that keep a second miner off the data directory's volume (one lock
// per user, one per machine) and their periodic refresh. The shard store provides the real
// ones; until then the stand-in takes none and says so.
#pragma once

#include <memory>
#include <string>

#include "cmd/zelk-miner/context.h"
#include "cmd/zelk-miner/reconnect.h"
#include "platform/core/error.h"
#include "platform/core/log_line.h"

namespace zelk::miner {

// Another miner holds the machine-wide lock of the volume.
inline constexpr core::ErrorKind kVolumeLockHeld{"volumelock", 1};

class VolumeLock {
 public:
  virtual ~VolumeLock() = default;
  // The root of the locked volume, with a trailing "/".
  virtual const std::string& VolumeRoot() const = 0;
  virtual void Release() = 0;
};

class VolumeLocks {
 public:
  virtual ~VolumeLocks() = default;
  // A warning text when `data_dir` lies on a network file system, else "".
  virtual std::string NetworkVolumeWarning(const std::string& data_dir) = 0;
  // The per-user lock; null when this build takes no locks.
  virtual core::Result<std::unique_ptr<VolumeLock>> AcquireVolumeLock(
      const std::string& data_dir, const std::string& address) = 0;
  // The machine-wide lock; an error of kind kVolumeLockHeld when another miner holds it.
  virtual core::Result<std::unique_ptr<VolumeLock>> AcquireMachineVolumeLock(
      const std::string& volume_root, const std::string& data_dir,
      const std::string& address) = 0;
  // Re-takes both locks every `interval` until the context ends (`machine` may be null); a
  // lock lost to another process ends the program.
  virtual void RefreshVolumeLocksLoop(const Context& ctx, VolumeLock* user, VolumeLock* machine,
                                      Duration interval) = 0;
};

// Takes no locks (AcquireVolumeLock gives null); its refresh loop waits for the context.
std::unique_ptr<VolumeLocks> NewVolumeLocksStandIn();

}  // namespace zelk::miner
