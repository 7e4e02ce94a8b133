// The pages of a process that hold a file's bytes: a page counts when at least half of it is a
// run of the file's bytes, wherever in the file and at whatever place in the page it begins;
// other bytes, however random, never count.
#include "bench/file_copies.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace zelk::bench {
namespace {

constexpr size_t kPage = FileCopies::kPage;
// Not a whole number of marks, so the file's last bytes come after its last mark.
constexpr size_t kFileSize = (size_t{1} << 20) + 123;

std::vector<uint8_t> RandomBytes(size_t n, uint64_t seed) {
  std::mt19937_64 next(seed);
  std::vector<uint8_t> out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(next() >> 56);
  return out;
}

class FileCopiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A file of each test's own: ctest runs the tests side by side.
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("file_copies_" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
             std::to_string(getpid()) + ".bin");
    std::vector<uint8_t> bytes = RandomBytes(kFileSize, 11);
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // The only copies in this process are the ones each case places.
    explicit_bzero(bytes.data(), bytes.size());
    fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    std::filesystem::remove(path_);
  }
  // Puts the file's bytes [from, from + n) at `at` in `into`.
  void Place(uint8_t* into, size_t at, uint64_t from, size_t n) const {
    ASSERT_EQ(pread(fd_, into + at, n, static_cast<off_t>(from)), static_cast<ssize_t>(n));
  }

  std::filesystem::path path_;
  int fd_ = -1;
};

TEST_F(FileCopiesTest, APageCountsWhenAtLeastHalfOfItIsTheFilesBytes) {
  struct Case {
    const char* name;
    size_t at;      // where in the pages the bytes are put
    uint64_t from;  // from where in the file (the file's bytes only)
    size_t length;
    bool the_file;  // the file's bytes, or other random bytes
    size_t want_kb;
  };
  const Case cases[] = {
      {"three pages of them from inside the file, begun off a page's start", 100, 12345, 3 * kPage,
       true, 12},  // the fourth page holds 100 bytes of them
      {"half a page and a little more", 0, 500000, kPage / 2 + 52, true, 4},
      {"a little under half a page", 0, 500000, kPage / 2 - 60, true, 0},
      {"the file's first page", 0, 0, kPage, true, 4},
      {"the file's last 3000 bytes across two pages", kPage - 1000, kFileSize - 3000, 3000, true,
       0},  // 1000 bytes in one page and 2000 in the next: neither half
      {"the file's last 3000 bytes in one page", 0, kFileSize - 3000, 3000, true, 4},
      {"other random bytes", 0, 0, 4 * kPage, false, 0},
  };
  const FileCopies copies = FileCopies::Of(path_).value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr size_t kPages = 6;
    auto* pages = static_cast<uint8_t*>(
        mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    memset(pages, 0, kPages * kPage);  // in memory, holding nothing
    // The case's pages alone (a sanitizer's build holds much else), and then the whole process.
    const auto from = reinterpret_cast<uint64_t>(pages);
    const auto to = from + kPages * kPage;
    const size_t before = copies.HeldKb(getpid()).value();
    EXPECT_EQ(copies.HeldKb(getpid(), from, to).value(), 0u);
    if (c.the_file) {
      Place(pages, c.at, c.from, c.length);
    } else {
      const std::vector<uint8_t> other = RandomBytes(c.length, 99);
      memcpy(pages + c.at, other.data(), c.length);
    }
    EXPECT_EQ(copies.HeldKb(getpid(), from, to).value(), c.want_kb);
    const size_t after = copies.HeldKb(getpid()).value();
    munmap(pages, kPages * kPage);
    EXPECT_EQ(after - before, c.want_kb);
    EXPECT_EQ(copies.HeldKb(getpid()).value(), before);
  }
}

TEST_F(FileCopiesTest, AProcessThatCannotBeReadIsAnError) {
  const FileCopies copies = FileCopies::Of(path_).value();
  EXPECT_FALSE(copies.HeldKb(-1).has_value());
}

TEST(FileCopies, AFileThatCannotBeOpenedIsAnError) {
  EXPECT_FALSE(FileCopies::Of("/nonexistent/file_copies_test.bin").has_value());
}

}  // namespace
}  // namespace zelk::bench
