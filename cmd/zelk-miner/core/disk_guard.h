// Seam: the free space of the data volume and the disk guard that keeps a reserve free on it
// (store/disk_guard.h does the work).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cmd/zelk-miner/core/context.h"
#include "cmd/zelk-miner/core/reconnect.h"
#include "cmd/zelk-miner/store/disk_guard.h"
#include "platform/core/error.h"
#include "platform/core/log_line.h"

namespace zelk::miner {

// Keeps `Reserve()` bytes free on the data volume; read by the upload intake and /status.
class DiskGuard {
 public:
  virtual ~DiskGuard() = default;
  virtual uint64_t FreeBytes() const = 0;  // last reading
  virtual uint64_t Reserve() const = 0;
  virtual bool Low() const = 0;
  // Admits `n` bytes against the reserve until the reservation is released; nullopt when
  // refused (report DataVolumeNearlyFull()).
  virtual std::optional<Reservation> TryReserve(uint64_t n) = 0;
  // Checks at once and then every `interval` until the context ends; nothing for an interval
  // of zero or less.
  virtual void Watch(const Context& ctx, Duration interval) = 0;
};

// A reservation on the miner's guard; without a guard everything is admitted.
inline std::optional<Reservation> TryReserveOn(DiskGuard* guard, uint64_t n) {
  if (guard == nullptr) return Reservation();
  return guard->TryReserve(n);
}

class DiskGuards {
 public:
  virtual ~DiskGuards() = default;
  // Free bytes of the volume that holds `dir` for an unprivileged writer.
  virtual core::Result<uint64_t> DiskFreeBytes(const std::string& dir) = 0;
  // Total size of the volume that holds `dir`.
  virtual core::Result<uint64_t> DiskTotalBytes(const std::string& dir) = 0;
  // A guard over `dir` keeping `reserve` (> 0) bytes free.
  virtual std::unique_ptr<DiskGuard> NewDiskGuard(const std::string& dir, uint64_t reserve) = 0;
};

// The volume's space as os::ReadDiskSpace reports it; guards log through `log`.
std::unique_ptr<DiskGuards> NewDiskGuards(core::LogFn log);

}  // namespace zelk::miner
