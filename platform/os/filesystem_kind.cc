/*
 * Normalises a file-system type name and matches it against a fixed list of network kinds, then
 * against a prefix; " NFS4 " becomes "nfs4" and matches.
 */
#include "platform/os/filesystem_kind.h"

#include <array>

#include "platform/core/strconv.h"

namespace zelk::os {

bool IsNetworkFilesystemKind(std::string_view kind) {
  std::string k(core::TrimSpace(kind));
  for (char& c : k) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  if (k.empty()) return false;
  static constexpr std::array<std::string_view, 9> kNetwork = {
      "nfs", "nfs4", "smb", "smbfs", "smb3", "cifs", "webdav", "osxfuse", "macfuse"};
  for (std::string_view n : kNetwork) {
    if (k == n) return true;
  }
  // The prefix catches subtypes such as "fuse.sshfs".
  return k.starts_with("fuse");
}

}  // namespace zelk::os
