// Feeds outside text to the reader of /proc/self/mountinfo and to the reader of a volume lock
// file: neither may crash; every mount point read holds itself, and every lock record read
// writes and reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cmd/zelk-miner/store/volume_lock.h"
#include "platform/os/mount_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto mounts = zelk::os::ParseMountInfo(text)) {
    for (const auto& m : *mounts) {
      if (!m.mount_point.empty() && m.mount_point[0] == '/' &&
          zelk::os::HoldingMount(*mounts, m.mount_point) == nullptr) {
        std::abort();
      }
    }
  }
  if (auto meta = zelk::miner::ParseVolumeLockMeta(text)) {
    // Writing is a fixed point after one pass (invalid UTF-8 is written as U+FFFD once).
    const std::string written = zelk::miner::EncodeVolumeLockMeta(*meta);
    auto back = zelk::miner::ParseVolumeLockMeta(written);
    if (!back || back->pid != meta->pid) std::abort();
    if (zelk::miner::EncodeVolumeLockMeta(*back) != written) std::abort();
  }
  return 0;
}
