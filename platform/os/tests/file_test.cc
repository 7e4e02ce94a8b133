/*
 * Exercises File on real files: positioned reads and writes, truncation, identity, duplication and
 * exclusive creation. The tests write known bytes and read them back through ReadAt, which returns
 * the bytes, or ReadInto, which fills the caller's buffer and returns a count. A read at or past
 * the end succeeds with no bytes, while a default-constructed File gives an error. The folder is
 * shared by the whole process, so each test uses a file name of its own.
 */
#include "platform/os/file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/os/errno_error.h"
#include "platform/os/file_system.h"
#include "platform/os/tests/process_temp_dir.h"

namespace zelk::os {
namespace {

std::string TempDir() {
  const auto dir = testing::ProcessTempDir() / "file";
  std::filesystem::create_directories(dir);
  return dir.string();
}

TEST(File, WriteAtReadAtTruncateAndIdentity) {
  const std::string path = TempDir() + "/f";
  auto f = File::Open(path, File::Mode::kReadWriteCreate, 0600);
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE(f->WriteAt(core::AsBytes("hello world"), 0).has_value());
  // Cuts the 11 bytes to 5, so the reads below stop at the new end although they ask for 100:
  // offset 3 leaves 2 bytes.
  ASSERT_TRUE(f->Truncate(5).has_value());
  EXPECT_EQ(*f->ReadAt(0, 100), "hello");
  EXPECT_EQ(*f->ReadAt(3, 100), "lo");
  auto a = f->Stat();
  auto b = StatPath(path);
  ASSERT_TRUE(a && b);
  // One identity comes from the open handle and the other from the path; both must name the same
  // file.
  EXPECT_TRUE(a->SameFile(*b));
  EXPECT_EQ(b->size, 5u);
  // The limit is inclusive: 5 bytes pass a limit of 5 and fail a limit of 4.
  EXPECT_EQ(*ReadFileLimited(path, 5), "hello");
  auto over = ReadFileLimited(path, 4);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Text(), path + ": file is larger than 4 bytes");
}

// Reads of a file larger than one read piece: every (offset, max) gives the bytes the file
// holds there, up to max, and a file that grew after it was opened is read to its new end.
TEST(File, ReadAtGivesTheBytesUpToMaxOrTheEnd) {
  const std::string path = TempDir() + "/large";
  // The size is 3 MiB plus 5 bytes, an odd number, so reading in pieces of a power of two ends on
  // a partial piece.
  std::string content((3 << 20) + 5, '\0');
  // i * 7 alone repeats every 256 bytes. Adding i >> 12 raises the values by one every 4,096
  // bytes, so neighbouring blocks differ and a swapped pair is noticed.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + (i >> 12));
  auto f = File::Open(path, File::Mode::kReadWriteCreate, 0600);
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE(f->WriteAt(core::AsBytes(content), 0).has_value());
  struct Case {
    uint64_t offset;
    size_t max;
  } cases[] = {{0, content.size()},     {0, size_t{64} << 20}, {0, 10},
               {1 << 20, (1 << 20) + 3}, {content.size() - 2, 100}, {content.size(), 100},
               {content.size() + 9, 100}, {5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "/" + std::to_string(c.max));
    auto got = f->ReadAt(c.offset, c.max);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    // substr throws for a position beyond the end, so such offsets are answered here with an empty
    // text. It also clamps the length: {size - 2, 100} wants 2 bytes.
    const std::string want =
        c.offset >= content.size() ? "" : content.substr(static_cast<size_t>(c.offset), c.max);
    EXPECT_EQ(got->size(), want.size());
    // Comparing to a plain bool keeps a mismatch from printing both texts, which run to 3 MiB.
    EXPECT_TRUE(*got == want);
  }
  // Grown through another handle after the first read: the read goes on past the old end.
  auto other = File::Open(path, File::Mode::kReadWriteCreate, 0600);
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(other->WriteAt(core::AsBytes("tail"), content.size()).has_value());
  // Starts on the last old byte, so the result must join old and new data: 1 byte plus the 4 of
  // "tail".
  auto grown = f->ReadAt(content.size() - 1, 100);
  ASSERT_TRUE(grown.has_value());
  EXPECT_EQ(*grown, content.substr(content.size() - 1) + "tail");
}

TEST(File, ReadIntoFillsTheBufferUpToTheEnd) {
  const std::string path = TempDir() + "/into";
  auto f = File::Open(path, File::Mode::kReadWriteCreate, 0600);
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE(f->WriteAt(core::AsBytes("0123456789"), 0).has_value());
  struct Case {
    uint64_t offset;
    size_t buffer;
    std::string want;
  } cases[] = {
      {0, 4, "0123"}, {6, 10, "6789"}, {10, 3, ""}, {99, 3, ""}, {2, 0, ""}, {0, 10, "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.buffer));
    // The 0xee fill marks untouched bytes, as the file holds nothing but digits. For {6, 10}, 4
    // bytes are read and 6 must still be 0xee.
    std::vector<uint8_t> buf(c.buffer, 0xee);
    auto n = f->ReadInto(c.offset, buf);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n)), c.want);
    // Bytes past the end of the file are left as they were.
    EXPECT_EQ(std::count(buf.begin() + static_cast<std::ptrdiff_t>(*n), buf.end(), 0xee),
              static_cast<std::ptrdiff_t>(c.buffer - *n));
  }
  File closed;
  std::vector<uint8_t> buf(4);
  auto bad = closed.ReadInto(0, buf);
  ASSERT_FALSE(bad.has_value());
  // The path of this File is empty, so nothing stands between "read " and the colon. Only the
  // start is compared, which leaves the reason open.
  EXPECT_EQ(bad.error().Text().rfind("read : ", 0), 0u) << bad.error().Text();
}

TEST(File, ADuplicateReadsTheSameFileAfterTheOriginalIsClosed) {
  const std::string path = TempDir() + "/dup";
  auto f = File::Open(path, File::Mode::kReadWriteCreate, 0600);
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE(f->WriteAt(core::AsBytes("abcdef"), 0).has_value());
  auto dup = f->Duplicate();
  ASSERT_TRUE(dup.has_value()) << dup.error().Text();
  EXPECT_NE(dup->Fd(), f->Fd());
  EXPECT_EQ(dup->Path(), path);
  // The duplicate has a descriptor of its own, so closing this one must leave it readable.
  ASSERT_TRUE(f->Close().has_value());
  auto got = dup->ReadAt(2, 3);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, "cde");
  File closed;
  auto bad = closed.Duplicate();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text().rfind("duplicate : ", 0), 0u) << bad.error().Text();
}

TEST(File, WriteNewRefusesAnExistingPath) {
  const std::string path = TempDir() + "/exists";
  // The temporary File is gone at the end of this statement; what matters is the path it leaves
  // behind.
  ASSERT_TRUE(File::Open(path, File::Mode::kReadWriteCreate).has_value());
  auto again = LocalFileSystem().CreateNew(path, 0600);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Is(ErrnoKind(EEXIST)));
}

}  // namespace
}  // namespace zelk::os
