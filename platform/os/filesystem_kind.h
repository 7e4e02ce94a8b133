// The kind of file system that holds a path, and whether that kind is a network file system
// (on which advisory locks and free-space readings may not behave as on a local disk).
#pragma once

#include <string>
#include <string_view>

namespace zelk::os {

// The file-system type name of the mount that holds `path` ("ext4", "nfs4", "fuse.sshfs");
// "" when it cannot be read (and always on Windows).
std::string FilesystemKind(const std::string& path);

// "nfs", "nfs4", "smb", "smbfs", "smb3", "cifs", "webdav", "osxfuse", "macfuse", or any kind
// beginning with "fuse"; `kind` is trimmed and lower-cased first.
bool IsNetworkFilesystemKind(std::string_view kind);

}  // namespace zelk::os
