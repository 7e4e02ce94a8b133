#include "platform/os/file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/os/errno_error.h"
#include "platform/os/file_system.h"

namespace zelk::os {
namespace {

std::string TempDir() {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("zelk-os-file-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

TEST(File, WriteAtReadAtTruncateAndIdentity) {
  const std::string path = TempDir() + "/f";
  auto f = File::Open(path, File::Mode::kReadWriteCreate, 0600);
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE(f->WriteAt(core::AsBytes("hello world"), 0).has_value());
  ASSERT_TRUE(f->Truncate(5).has_value());
  EXPECT_EQ(*f->ReadAt(0, 100), "hello");
  EXPECT_EQ(*f->ReadAt(3, 100), "lo");
  auto a = f->Stat();
  auto b = StatPath(path);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->SameFile(*b));
  EXPECT_EQ(b->size, 5u);
  EXPECT_EQ(*ReadFileLimited(path, 5), "hello");
  auto over = ReadFileLimited(path, 4);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Text(), path + ": file is larger than 4 bytes");
}

TEST(File, WriteNewRefusesAnExistingPath) {
  const std::string path = TempDir() + "/exists";
  ASSERT_TRUE(File::Open(path, File::Mode::kReadWriteCreate).has_value());
  auto again = LocalFileSystem().CreateNew(path, 0600);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Is(ErrnoKind(EEXIST)));
}

}  // namespace
}  // namespace zelk::os
