/*
 * Follows the way from mount table text to a volume: ParseMountInfo turns lines into entries,
 * HoldingMount picks the entry that holds a path, and VolumeRootOf gives a real directory's mount
 * point. The MountTable tests use fixed text and so do not depend on the machine's mounts, while
 * the VolumeRoot test asks the running system.
 */
#include "platform/os/mount_table.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/os/volume_root.h"

namespace zelk::os {
namespace {

// None, one or two optional fields stand before the lone "-", so the type has no fixed column. The
// table also holds an octal escape for a space (040) and mounts /data twice.
constexpr const char* kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:26 / /data rw,relatime shared:5 - xfs /dev/sdb1 rw\n"
    "31 22 0:27 / /mnt/my\\040share rw - nfs4 server:/export rw,vers=4.2\n"
    "32 30 0:28 / /data/remote rw master:2 unbindable - fuse.sshfs me@host: rw\n"
    "33 22 0:29 / /data rw - tmpfs tmpfs rw\n";

TEST(MountTable, ParsesFieldsAndEscapes) {
  auto mounts = ParseMountInfo(kMountInfo);
  ASSERT_TRUE(mounts.has_value()) << mounts.error().Text();
  ASSERT_EQ(mounts->size(), 5u);
  EXPECT_EQ((*mounts)[2].mount_point, "/mnt/my share");
  EXPECT_EQ((*mounts)[2].fs_type, "nfs4");
  EXPECT_EQ((*mounts)[3].fs_type, "fuse.sshfs");  // two optional fields before "-"
}

TEST(MountTable, LongestMountAtAComponentBoundaryHolds) {
  auto mounts = ParseMountInfo(kMountInfo);
  ASSERT_TRUE(mounts.has_value());
  struct Case {
    const char* path;
    const char* mount;
    const char* type;
  };
  // "/database" and "/data/remotely" begin with the text of a mount point but do not lie under it,
  // so they fall to a shorter mount.
  const Case cases[] = {
      {"/", "/", "ext4"},
      {"/home/me", "/", "ext4"},
      {"/database", "/", "ext4"},
      {"/data", "/data", "tmpfs"},  // the later mount over /data wins
      {"/data/shards/x", "/data", "tmpfs"},
      {"/data/remote/a", "/data/remote", "fuse.sshfs"},
      {"/data/remotely", "/data", "tmpfs"},
      {"/mnt/my share/d", "/mnt/my share", "nfs4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const MountEntry* m = HoldingMount(*mounts, c.path);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->mount_point, c.mount);
    EXPECT_EQ(m->fs_type, c.type);
  }
  // A relative path lies under no mount point, not even "/".
  EXPECT_EQ(HoldingMount(*mounts, "relative/path"), nullptr);
}

TEST(MountTable, MalformedLinesFail) {
  // The first line lacks the "-", the second has nothing after it, and the third ends too early.
  for (const char* text : {"22 1 8:1 / / rw\n", "22 1 8:1 / / rw -\n", "1 2\n"}) {
    SCOPED_TRACE(text);
    auto mounts = ParseMountInfo(text);
    ASSERT_FALSE(mounts.has_value());
    EXPECT_EQ(mounts.error().Text(), "mountinfo line 1: malformed");
  }
}

TEST(VolumeRoot, IsTheHoldingMountPointWithATrailingSlash) {
  const std::string dir = std::filesystem::temp_directory_path().string();
  auto root = VolumeRootOf(dir);
  ASSERT_TRUE(root.has_value()) << root.error().Text();
  ASSERT_FALSE(root->empty());
  EXPECT_EQ(root->back(), '/');
  const std::string canonical = std::filesystem::canonical(dir).string() + "/";
  // The slash at the end of both texts keeps the prefix test to whole components: a root of
  // "/tmp/" does not match "/tmpfoo/".
  EXPECT_EQ(canonical.rfind(*root, 0), 0u) << *root << " should prefix " << canonical;
  // A directory that does not exist yet lies on the volume of its existing parent.
  auto below = VolumeRootOf(dir + "/zelk-not-created-yet/a/b");
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(*below, *root);
  // The root already ends in a slash and must not become "//".
  EXPECT_EQ(*VolumeRootOf("/"), "/");
}

}  // namespace
}  // namespace zelk::os
