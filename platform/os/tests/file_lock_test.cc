/*
 * Checks that a file lock keeps out a second open of the same path, within one process and across
 * a fork, and that it is freed when the holder closes the file or exits. Both tests take the lock
 * through one File, see kFileLockHeld through another, then let the first go and retry on that
 * same second File.
 */
#include "platform/os/file_lock.h"
#include "platform/os/tests/process_temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace zelk::os {
namespace {

std::string TempLockPath(const char* name) {
  const auto dir = testing::ProcessTempDir() / "lock";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

File OpenLockFile(const std::string& path) {
  auto f = File::Open(path, File::Mode::kReadWriteCreate, 0600);
  EXPECT_TRUE(f.has_value()) << f.error().Text();
  return std::move(*f);
}

TEST(FileLock, SecondOpenFileIsRefusedUntilTheFirstCloses) {
  const std::string path = TempLockPath("same-process.lock");
  File first = OpenLockFile(path);
  ASSERT_TRUE(TryLockFile(first).has_value());
  // A separate open of the path, not a duplicate of `first`: the lock must tell the two apart even
  // inside one process.
  File second = OpenLockFile(path);
  auto refused = TryLockFile(second);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(kFileLockHeld));
  ASSERT_TRUE(first.Close().has_value());
  EXPECT_TRUE(TryLockFile(second).has_value());
}

TEST(FileLock, HeldAcrossProcessesAndFreedWhenTheHolderDies) {
  const std::string path = TempLockPath("two-process.lock");
  // Two pipes order the processes: `ready` brings the parent the child's lock result, and `go`
  // keeps the child alive until the parent has seen the refusal.
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto f = File::Open(path, File::Mode::kReadWriteCreate, 0600);
    const char ok = f && TryLockFile(*f) ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    char c;
    (void)!::read(go[0], &c, 1);  // holds the lock until the parent says go
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  File mine = OpenLockFile(path);
  auto refused = TryLockFile(mine);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(kFileLockHeld));
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  int status = 0;
  // The child never closes the file itself, so its exit has to free the lock. Waiting for it first
  // makes sure that its descriptors are gone before the retry.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(TryLockFile(mine).has_value());
}

}  // namespace
}  // namespace zelk::os
