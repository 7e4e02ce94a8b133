/*
 * Looks up the path's mount and returns its type, turning failures into "".
 */
#include "platform/os/filesystem_kind.h"
#include "platform/os/mount_table.h"

namespace zelk::os {

std::string FilesystemKind(const std::string& path) {
  auto mount = MountOf(path);
  return mount ? mount->fs_type : std::string();
}

}  // namespace zelk::os
