/*
 * Exercises AppendLogLine on real files: plain appends, a folder that does not exist, and the
 * trimming of a file that has grown past kLogFileLimit. Each test writes in a folder of its own
 * and reads the whole file back to compare its bytes.
 */
#include "clients/desktop/src/native/log_append.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace zelk::desktop {
namespace {

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class LogAppendTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("log_append_" + std::to_string(::getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(LogAppendTest, LinesAreAppendedWithALineFeed) {
  auto path = dir_ / "renderer-errors.log";
  ASSERT_TRUE(AppendLogLine(path, "1 {\"a\":1}"));
  ASSERT_TRUE(AppendLogLine(path, "2 null"));
  EXPECT_EQ(ReadAll(path), "1 {\"a\":1}\n2 null\n");
  EXPECT_FALSE(AppendLogLine(dir_ / "missing" / "x.log", "x"));
}

TEST_F(LogAppendTest, AFileOverTheLimitKeepsItsNewerHalfCutAfterALineFeed) {
  auto path = dir_ / "big.log";
  std::string line(99, 'x');
  line.push_back('\n');
  {
    // The inner scope closes the stream, so all bytes are on file before the size is taken. If the
    // file cannot be opened, tellp gives -1, which as uint64_t is above the limit and ends the
    // loop.
    std::ofstream out(path, std::ios::binary);
    while (static_cast<uint64_t>(out.tellp()) <= kLogFileLimit) out << line;
  }
  uint64_t before = std::filesystem::file_size(path);
  ASSERT_TRUE(AppendLogLine(path, "new"));
  std::string after = ReadAll(path);
  // Two lines of slack either way cover the move to a line boundary and the four bytes of the new
  // line.
  EXPECT_LT(after.size(), before / 2 + 200);
  EXPECT_GT(after.size(), before / 2 - 200);
  EXPECT_EQ(after.substr(0, 100), line);  // starts at a whole line
  EXPECT_TRUE(after.ends_with("x\nnew\n"));
}

}  // namespace
}  // namespace zelk::desktop
