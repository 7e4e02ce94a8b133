/*
 * Answers free-space queries through statvfs and offers a DiskGuards that can measure a volume but
 * not guard it: asking for a guard logs a warning and gives null.
 */
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "cmd/zelk-miner/disk_guard.h"

namespace zelk::miner {

core::Result<uint64_t> StatFreeBytes(const std::string& dir) {
  struct statvfs st{};
  if (::statvfs(dir.c_str(), &st) != 0) {
    return core::Fail("statfs " + dir + ": " + std::strerror(errno));
  }
  // f_bavail counts blocks open to unprivileged processes, in units of f_frsize; both are widened
  // first so the product is formed in 64 bits. 1,000 blocks of 4,096 bytes give 4,096,000.
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

namespace {

class DiskGuardsStandIn final : public DiskGuards {
 public:
  explicit DiskGuardsStandIn(core::LogFn log) : log_(std::move(log)) {}
  core::Result<uint64_t> DiskFreeBytes(const std::string& dir) override {
    return StatFreeBytes(dir);
  }
  std::unique_ptr<DiskGuard> NewDiskGuard(const std::string&, uint64_t) override {
    log_("WARN: disk guard: not available in this build; the disk reserve is not enforced");
    return nullptr;
  }

 private:
  core::LogFn log_;
};

}  // namespace

std::unique_ptr<DiskGuards> NewDiskGuardsStandIn(core::LogFn log) {
  return std::make_unique<DiskGuardsStandIn>(std::move(log));
}

}  // namespace zelk::miner
