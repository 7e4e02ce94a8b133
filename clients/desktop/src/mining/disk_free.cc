/*
 * Picks a folder, climbs to an existing ancestor and reads the free and total bytes of its volume.
 */
#include "clients/desktop/src/mining/disk_free.h"

#include <filesystem>

#include "platform/core/strconv.h"
#include "platform/os/disk_space.h"

namespace zelk::desktop::mining {
namespace fs = std::filesystem;

nlohmann::json DiskFreeSpace(const std::optional<std::string>& dir_path) {
  fs::path p;
  if (dir_path && !core::TrimSpace(*dir_path).empty()) {
    p = *dir_path;
  } else {
    std::error_code ec;
    p = fs::temp_directory_path(ec);
    if (ec) p = "/tmp";
  }
  std::error_code ec;
  // With only /a present, /a/b/c is measured at /a. The climb ends at the root, or at the first
  // part of a relative path, whose parent is empty.
  while (!fs::exists(p, ec)) {
    const fs::path parent = p.parent_path();
    if (parent.empty() || parent == p) break;
    p = parent;
  }
  uint64_t free = 0, total = 0;
  if (auto space = os::ReadDiskSpace(p.string())) {
    free = space->free;
    total = space->total;
  }
  return {{"freeBytes", free}, {"totalBytes", total}};
}

}  // namespace zelk::desktop::mining
