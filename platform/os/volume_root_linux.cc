/*
 * Finds the mount that holds a path and returns its mount point ending in a slash; a failure names
 * the absolute path.
 */
#include <filesystem>
#include <system_error>

#include "platform/os/mount_table.h"
#include "platform/os/volume_root.h"

namespace zelk::os {

core::Result<std::string> VolumeRootOf(const std::string& path) {
  std::error_code ec;
  const std::string abs = std::filesystem::absolute(path, ec).string();
  auto mount = MountOf(path);
  if (!mount) {
    return core::Fail(
        core::Error::Wrap("cannot determine the volume of " + (ec ? path : abs), mount.error()));
  }
  std::string root = mount->mount_point;
  // "/data" becomes "/data/", while "/" stays as it is.
  if (root.empty() || root.back() != '/') root.push_back('/');
  return root;
}

}  // namespace zelk::os
