// Seam: the free space of the data volume and the disk guard that keeps a reserve free on it.
// The free-space reading is real here; the guard comes with the shard store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cmd/zelk-miner/context.h"
#include "cmd/zelk-miner/reconnect.h"
#include "platform/core/error.h"
#include "platform/core/log_line.h"

namespace zelk::miner {

// Keeps `Reserve()` bytes free on the data volume; read by the upload intake and /status.
class DiskGuard {
 public:
  virtual ~DiskGuard() = default;
  virtual uint64_t FreeBytes() const = 0;  // last sample
  virtual uint64_t Reserve() const = 0;
  virtual bool Low() const = 0;
  // Samples at once and then every `interval` until the context ends.
  virtual void Watch(const Context& ctx, Duration interval) = 0;
};

class DiskGuards {
 public:
  virtual ~DiskGuards() = default;
  // Free bytes of the volume that holds `dir` for an unprivileged writer.
  virtual core::Result<uint64_t> DiskFreeBytes(const std::string& dir) = 0;
  // A guard over `dir` keeping `reserve` bytes free; null when this build has none.
  virtual std::unique_ptr<DiskGuard> NewDiskGuard(const std::string& dir, uint64_t reserve) = 0;
};

// The free space of the volume as statvfs reports it (f_bavail × f_frsize).
core::Result<uint64_t> StatFreeBytes(const std::string& dir);

// Reads free space with StatFreeBytes and makes no guard (logging once that none exists).
std::unique_ptr<DiskGuards> NewDiskGuardsStandIn(core::LogFn log);

}  // namespace zelk::miner
