/*
 * Checks which kind names count as network file systems, and that the root directory yields some
 * kind.
 */
#include "platform/os/filesystem_kind.h"

#include <gtest/gtest.h>

namespace zelk::os {
namespace {

TEST(FilesystemKind, NetworkKinds) {
  struct Case {
    const char* kind;
    bool network;
  };
  // The match ignores case and surrounding blanks (" NFS4 \n"), and it is no bare prefix test:
  // "nfsd" is not a network kind, though "nfs" and "nfs4" are.
  const Case cases[] = {
      {"nfs", true},        {"nfs4", true},   {"smb", true},       {"smbfs", true},
      {"smb3", true},       {"cifs", true},   {"webdav", true},    {"osxfuse", true},
      {"macfuse", true},    {"fuse", true},   {"fuse.sshfs", true}, {"fuseblk", true},
      {" NFS4 \n", true},   {"ext4", false},  {"xfs", false},      {"tmpfs", false},
      {"", false},          {"nfsd", false},  {"overlay", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(IsNetworkFilesystemKind(c.kind), c.network);
  }
}

TEST(FilesystemKind, LocalDirectoryHasAKind) {
  EXPECT_FALSE(FilesystemKind("/").empty());
}

}  // namespace
}  // namespace zelk::os
