// The mount table of /proc/<pid>/mountinfo and the mount that holds a path.
//
// mountinfo := line*; line := fields separated by single blanks, ending in "\n":
//   mount-id parent-id major:minor root mount-point options optional-field* "-" fs-type
//   source super-options
// Blanks, tabs, newlines and backslashes inside paths are written as "\" and three octal
// digits ("\040" is a blank).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/error.h"

namespace zelk::os {

struct MountEntry {
  std::string mount_point;  // absolute, unescaped
  std::string fs_type;      // e.g. "ext4", "nfs4", "fuse.sshfs"
};

// Reads every line; a line without the mount point or the "-" separator and type fails with
// "mountinfo line %d: malformed". Total on any input.
core::Result<std::vector<MountEntry>> ParseMountInfo(std::string_view text);

// The entry whose mount point is the longest path prefix of `abs_path` at a component
// boundary (so "/data" holds "/data/x" but not "/database"); a later entry of the same mount
// point wins (it is mounted over the earlier one). Null when none holds it.
const MountEntry* HoldingMount(const std::vector<MountEntry>& mounts, std::string_view abs_path);

// The mount that holds `path` (made absolute, symbolic links of its existing part resolved)
// in this process's mount table.
core::Result<MountEntry> MountOf(const std::string& path);

}  // namespace zelk::os
