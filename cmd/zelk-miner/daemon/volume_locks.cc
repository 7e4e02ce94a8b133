/*
 * Fits the shard store's volume locks to the daemon's interfaces and keeps them refreshed. The
 * three acquire calls go to the store's free functions, and Wrap turns each result into a
 * VolumeLock that owns the held lock. The refresh loop blocks its caller and works on plain
 * pointers, so the locks must outlive it.
 */
#include <memory>
#include <utility>

#include "cmd/zelk-miner/daemon/volume_lock.h"
#include "platform/core/status_macros.h"
#include "platform/os/filesystem_kind.h"

namespace zelk::miner {
namespace {

class StoreVolumeLock final : public VolumeLock {
 public:
  explicit StoreVolumeLock(std::unique_ptr<HeldVolumeLock> held) : held_(std::move(held)) {}
  const std::string& VolumeRoot() const override { return held_->VolumeRoot(); }
  core::Status Refresh() override { return held_->Refresh(); }
  void Release() override { held_->Release(); }

 private:
  std::unique_ptr<HeldVolumeLock> held_;
};

// Passes a failure on as the error itself, not as text, so a caller can still test it for
// kVolumeLockHeld.
core::Result<std::unique_ptr<VolumeLock>> Wrap(
    core::Result<std::unique_ptr<HeldVolumeLock>> held) {
  if (!held) return core::Fail(held.error());
  return std::unique_ptr<VolumeLock>(std::make_unique<StoreVolumeLock>(std::move(*held)));
}

class StoreVolumeLocks final : public VolumeLocks {
 public:
  StoreVolumeLocks(core::LogFn log, ExitFn exit) : log_(std::move(log)), exit_(std::move(exit)) {}

  std::string NetworkVolumeWarning(const std::string& data_dir) override {
    return miner::NetworkVolumeWarning(data_dir, os::FilesystemKind);
  }
  core::Result<std::unique_ptr<VolumeLock>> AcquireVolumeLock(
      const std::string& data_dir, const std::string& address) override {
    // The miner:: prefix is needed: inside the class the bare name finds this member, which takes
    // the same arguments and would call itself without end.
    return Wrap(miner::AcquireVolumeLock(data_dir, address));
  }
  core::Result<std::unique_ptr<VolumeLock>> AcquireMachineVolumeLock(
      const std::string& volume_root, const std::string& data_dir,
      const std::string& address) override {
    return Wrap(miner::AcquireMachineVolumeLock(volume_root, data_dir, address));
  }
  core::Result<std::unique_ptr<VolumeLock>> AcquireDataDirLock(
      const std::string& data_dir, const std::string& volume_root,
      const std::string& address) override {
    return Wrap(miner::AcquireDataDirLock(data_dir, volume_root, address));
  }
  void RefreshVolumeLocksLoop(const Context& ctx, VolumeLock* user, VolumeLock* machine,
                              VolumeLock* data_dir, Duration interval) override {
    // WaitFor returns true once the context has ended. Waiting at the top puts a full interval
    // before the first refresh and lets a cancel end the loop without another pass.
    while (!ctx.WaitFor(interval)) {
      for (VolumeLock* lock : {user, machine, data_dir}) {
        if (lock == nullptr) continue;
        auto st = lock->Refresh();
        if (st) continue;
        // Only a lock held by another miner is fatal. After any other error the loop logs, goes on
        // to the next lock and tries this one again an interval later.
        if (st.error().Is(kVolumeLockHeld)) {
          log_("volume lock: " + st.error().Text() +
               "; exiting so the supervisor restarts and re-checks the volume");
          exit_(1);
          // Needed when the exit function returns, as a recording one does: without it the loop
          // would go on refreshing after the loss.
          return;
        }
        log_("volume lock refresh: " + st.error().Text() + " (the kernel lock is still held)");
      }
    }
  }

 private:
  core::LogFn log_;
  ExitFn exit_;
};

}  // namespace

std::unique_ptr<VolumeLocks> NewVolumeLocks(core::LogFn log, ExitFn exit) {
  return std::make_unique<StoreVolumeLocks>(std::move(log), std::move(exit));
}

}  // namespace zelk::miner
