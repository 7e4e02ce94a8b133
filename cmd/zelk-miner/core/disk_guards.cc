/*
 * Connects the disk guard interface to DiskWatch and the platform's disk space reading. The
 * factory answers one-off questions about a volume and creates guards; a guard forwards its calls
 * to its own DiskWatch, which gets FreeOf as its way to read free space.
 */
#include <chrono>
#include <utility>

#include "cmd/zelk-miner/core/disk_guard.h"
#include "platform/os/disk_space.h"

namespace zelk::miner {
namespace {

core::Result<uint64_t> FreeOf(const std::string& dir) {
  auto space = os::ReadDiskSpace(dir);
  if (!space) return core::Fail(space.error());
  return space->free;
}

class StoreDiskGuard final : public DiskGuard {
 public:
  StoreDiskGuard(std::string dir, uint64_t reserve, core::LogFn log)
      : watch_(std::move(dir), reserve, FreeOf, std::move(log)) {}
  uint64_t FreeBytes() const override { return watch_.Free(); }
  uint64_t Reserve() const override { return watch_.Reserve(); }
  bool Low() const override { return watch_.Low(); }
  std::optional<Reservation> TryReserve(uint64_t n) override { return watch_.TryReserve(n); }
  // Blocks the calling thread until the context ends, so it needs a thread of its own. A reserve
  // of 0 also returns at once. WaitFor serves as both pause and stop signal: it returns true as
  // soon as the context ends, without sitting out the interval.
  void Watch(const Context& ctx, Duration interval) override {
    if (interval <= Duration::zero() || watch_.Reserve() == 0) return;
    do {
      watch_.Check(std::chrono::steady_clock::now());
    } while (!ctx.WaitFor(interval));
  }

 private:
  DiskWatch watch_;
};

class StoreDiskGuards final : public DiskGuards {
 public:
  explicit StoreDiskGuards(core::LogFn log) : log_(std::move(log)) {}
  core::Result<uint64_t> DiskFreeBytes(const std::string& dir) override { return FreeOf(dir); }
  core::Result<uint64_t> DiskTotalBytes(const std::string& dir) override {
    auto space = os::ReadDiskSpace(dir);
    if (!space) return core::Fail(space.error());
    return space->total;
  }
  std::unique_ptr<DiskGuard> NewDiskGuard(const std::string& dir, uint64_t reserve) override {
    return std::make_unique<StoreDiskGuard>(dir, reserve, log_);
  }

 private:
  core::LogFn log_;
};

}  // namespace

std::unique_ptr<DiskGuards> NewDiskGuards(core::LogFn log) {
  return std::make_unique<StoreDiskGuards>(std::move(log));
}

}  // namespace zelk::miner
