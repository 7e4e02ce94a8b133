/*
 * Exercises the removal of unfinished shard files, from the name test that picks them to the
 * passes that delete them. One pass takes partial files of any age, the others compare each file's
 * modification time with a clock value the caller hands in, so the tests need no waiting. Files
 * that are left over are listed by relative path and compared as a set.
 */
#include "cmd/zelk-miner/store/partial_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "cmd/zelk-miner/store/tests/temp_dir.h"
#include "platform/os/file.h"

namespace zelk::miner {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

void WritePartialText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Dereferences the stat result unchecked, so the file must exist.
SystemTime MTime(const std::string& path) {
  return SystemTime(std::chrono::nanoseconds(os::StatPath(path)->mtime_unix_nanos));
}

// Directories are left out, and the set makes the comparison independent of the order in which the
// walk meets the files.
std::set<std::string> Files(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_directory()) out.insert(std::filesystem::relative(e.path(), dir).string());
  }
  return out;
}

TEST(PartialFiles, Names) {
  for (const char* n : {"a.bin.part", "a.bin.part.part.owner", "a.bin.1f.tmp", "x.tmp"}) {
    EXPECT_TRUE(IsPartialFileName(n)) << n;
  }
  // The near misses: ".part" in the middle of a name, "tmp" without its dot, and ".owner" without
  // ".part" before it.
  for (const char* n : {"a.bin", "a.meta", "a.part.bin", "tmp", "a.owner"}) {
    EXPECT_FALSE(IsPartialFileName(n)) << n;
  }
}

TEST(PartialFiles, StartUpRemovesEveryPartialFileWhateverItsAge) {
  TempDir dir;
  WritePartialText(dir / "i1/a.bin", "keep");
  WritePartialText(dir / "i1/a.bin.part", "12345");
  WritePartialText(dir / "i1/a.bin.part.part.owner", "o");
  WritePartialText(dir / "i2/b.bin.0011.tmp", "t");
  WritePartialText(dir / "c.bin", "legacy");
  std::filesystem::create_directories(dir / "i3/dir.part");  // a directory is not a file
  auto removed = CleanupPartialShards(dir.path());
  ASSERT_TRUE(removed.has_value()) << removed.error().Text();
  // The three are the .part, the .owner and the .tmp file; dir.part matches by name but is a
  // directory.
  EXPECT_EQ(*removed, 3);
  EXPECT_EQ(Files(dir.path()), (std::set<std::string>{"c.bin", "i1/a.bin"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "i3/dir.part"));
}

TEST(PartialFiles, PeriodicPassRemovesFilesAtLeastTheMaximumAge) {
  TempDir dir;
  WritePartialText(dir / "i/a.bin.part", "x");
  const SystemTime written = MTime(dir / "i/a.bin.part");
  struct Case {
    const char* name;
    std::chrono::nanoseconds age;
    bool removed;
  };
  const Case cases[] = {
      {"exactly 2h", 2h, true},
      {"2h and a nanosecond", 2h + 1ns, true},
      {"1h59m", 1h + 59min, false},
      {"a nanosecond short", 2h - 1ns, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePartialText(dir / "i/a.bin.1.tmp", "tt");
    struct timespec times[2] = {};
    // Splits nanoseconds into the two timespec fields: 1700000000123456789 becomes 1700000000
    // seconds and 123456789 nanoseconds. Both entries are set, since utimensat takes access time
    // first and modification time second.
    const int64_t ns = written.time_since_epoch().count();
    times[0].tv_sec = times[1].tv_sec = ns / 1'000'000'000;
    times[0].tv_nsec = times[1].tv_nsec = ns % 1'000'000'000;
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "i/a.bin.1.tmp").c_str(), times, 0), 0);
    auto removed = CleanupStalePartialShards(dir.path(), 2h, written + c.age);
    ASSERT_TRUE(removed.has_value());
    // Both files share the modification time, so both go or both stay.
    EXPECT_EQ(*removed, c.removed ? 2 : 0);
    EXPECT_EQ(std::filesystem::exists(dir / "i/a.bin.1.tmp"), !c.removed);
    // A case that removed the files has to put the .part file back, and its fresh modification
    // time must then be reset to the shared one, or the next case would measure a different age.
    if (c.removed) WritePartialText(dir / "i/a.bin.part", "x");
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "i/a.bin.part").c_str(), times, 0), 0);
  }
}

TEST(PartialFiles, CleanupModeCountsTheRemovedBytes) {
  TempDir dir;
  WritePartialText(dir / "i/a.bin.part", "12345");
  WritePartialText(dir / "i/b.bin.9.tmp", "123");
  WritePartialText(dir / "i/c.bin", "stays");
  // The .tmp file may be written a moment after the .part file, so its age can fall just short of
  // 2h. The 1h limit leaves room for that.
  const SystemTime later = MTime(dir / "i/a.bin.part") + 2h;
  StaleRemoval r = RemoveStalePartials(dir.path(), 1h, later);
  EXPECT_FALSE(r.error.has_value());
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.bytes, 8u);
  EXPECT_EQ(Files(dir.path()), (std::set<std::string>{"i/c.bin"}));
}

TEST(PartialFiles, AMissingStoreIsAWalkError) {
  TempDir dir;
  auto removed = CleanupPartialShards(dir / "absent");
  ASSERT_FALSE(removed.has_value());
  EXPECT_TRUE(removed.error().Text().starts_with("walk " + dir / "absent" + ": "));
  EXPECT_TRUE(RemoveStalePartials(dir / "absent", 1h, SystemTime()).error.has_value());
}

}  // namespace
}  // namespace zelk::miner
