/*
 * Exercises miner output that goes to a file instead of pipes. Text is appended to one log path,
 * by the test, by a raw descriptor or by a spawned shell, and what an OutputFileTail hands out is
 * compared with the expected lines. Because the tail keeps its position between reads, the order
 * of appends, reads and cuts within a test decides the result.
 */
#include "clients/desktop/src/mining/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "clients/desktop/src/mining/miner_child.h"

namespace zelk::desktop::mining {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep runs and tests that overlap out of each other's
    // directory.
    dir_ = fs::temp_directory_path() /
           ("output-file-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    path_ = (dir_ / "miner-output.log").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Append(const std::string& text) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next Read.
    std::ofstream(path_, std::ios::app | std::ios::binary) << text;
  }
  std::vector<std::string> Read(OutputFileTail& tail) {
    std::vector<std::string> got;
    tail.ReadNew([&](std::string line) { got.push_back(std::move(line)); });
    return got;
  }
  fs::path dir_;
  std::string path_;
};

TEST_F(OutputFileTest, GivesTheLinesAppendedSinceItStarted) {
  Append("before the client started\n");
  // Built after the first text exists, the tail starts at the file's end and does not report it.
  OutputFileTail tail(path_);
  EXPECT_TRUE(Read(tail).empty());
  // "second part" has no newline yet, so it is held back until the next append completes it.
  Append("first\nsecond part");
  EXPECT_EQ(Read(tail), std::vector<std::string>{"first"});
  Append(" of it\r\n\nthird\n");
  EXPECT_EQ(Read(tail), (std::vector<std::string>{"second part of it", "third"}));
  EXPECT_TRUE(Read(tail).empty());
}

TEST_F(OutputFileTest, StartsOnAFileThatAppearsLaterAndRereadsOneCutShort) {
  OutputFileTail tail(path_);
  EXPECT_TRUE(Read(tail).empty());
  Append("one\ntwo\n");
  EXPECT_EQ(Read(tail), (std::vector<std::string>{"one", "two"}));
  // Eight bytes were read before the cut and "three\n" is six, so the file is still shorter than
  // the old position at the next read.
  fs::resize_file(path_, 0);
  Append("three\n");
  EXPECT_EQ(Read(tail), std::vector<std::string>{"three"});
}

// Past its bound the file is cut once read, and a child appending goes on at its new end.
TEST_F(OutputFileTest, CutsTheFileOnceReadPastItsBound) {
  auto out = OpenOutputForChild(path_);
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::group_read, fs::perms::none);
  OutputFileTail tail(path_);
  const std::string line(1023, 'x');
  size_t lines = 0;
  // Each write is 1024 bytes and the loop still runs at exactly the bound, so the file ends just
  // past it.
  for (uint64_t written = 0; written <= kMaxOutputFileBytes; written += line.size() + 1) {
    ASSERT_EQ(::write(out->Get(), (line + "\n").data(), line.size() + 1),
              static_cast<ssize_t>(line.size() + 1));
    ++lines;
  }
  EXPECT_EQ(Read(tail).size(), lines);
  EXPECT_EQ(fs::file_size(path_), 0u);
  ASSERT_EQ(::write(out->Get(), "after the cut\n", 14), 14);
  // The descriptor was opened before the cut; a size of 14 shows it did not write at its old
  // offset.
  EXPECT_EQ(fs::file_size(path_), 14u);
  EXPECT_EQ(Read(tail), std::vector<std::string>{"after the cut"});
}

TEST_F(OutputFileTest, AChildWithAnOutputFileWritesThereAndHasNoPipes) {
  MinerLaunch launch;
  launch.program = "/bin/sh";
  // `${#k}` prints the length of the key read from standard input, 7 for "the-key", without
  // printing the key itself.
  launch.args = {"-c", "read k; echo \"out ${#k}\"; echo err >&2"};
  launch.working_dir = dir_.string();
  launch.key = "the-key";
  launch.output_file = path_;
  auto child = SpawnMinerProcess(launch);
  ASSERT_TRUE(child.has_value()) << child.error().Text();
  EXPECT_FALSE(child->TakeStdout());
  EXPECT_FALSE(child->TakeStderr());
  std::optional<int> code;
  for (int i = 0; i < 500 && !code; ++i, std::this_thread::sleep_for(10ms)) code = child->TryWait();
  ASSERT_EQ(code, 0);
  std::ifstream in(path_);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "out 7\nerr\n");
}

}  // namespace
}  // namespace zelk::desktop::mining
