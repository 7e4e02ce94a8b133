// zelk-miner -cleanup-only as a user runs it, against the fake services on loopback: on an empty
// board it prints its status line and the done line and exits with status 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cmd/zelk-miner/cli/tests/run_program.h"
#include "testing/fakenet/fake_servers.h"

namespace zelk::fakenet {
namespace {

constexpr const char* kKeyHex = "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

// Servers and directories are set up anew for each test. The directory name holds the process id
// and the test name, so tests running side by side do not share data.
class CleanupOnlyBinaryTest : public ::testing::Test {
 protected:
  CleanupOnlyBinaryTest() {
    // EXPECT, since ASSERT returns from the function and cannot be used in a constructor.
    EXPECT_TRUE(servers_.Start().has_value());
    dir_ = std::filesystem::temp_directory_path() /
           ("cleanup-only-binary-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "home");
  }
  ~CleanupOnlyBinaryTest() override { std::filesystem::remove_all(dir_); }

  // The key goes in on standard input, ended by a newline, as -key-stdin asks. HOME and
  // ProgramData point into the test's directory. An idle time of 0s lets the program end after its
  // first empty pass.
  miner::testing::ProgramRun Run() {
    return miner::testing::RunProgram(
        ZELK_MINER_BINARY,
        {"-gateway", servers_.Url(Service::kGateway), "-key-stdin", "-data",
         (dir_ / "data").string(), "-cleanup-only", "-cleanup-idle", "0s"},
        {"HOME=" + (dir_ / "home").string(), "ProgramData=" + (dir_ / "pd").string()},
        std::string(kKeyHex) + "\n");
  }

  // Must come before servers_, which is built on it.
  FakeNet net_;
  FakeServers servers_{net_};
  std::filesystem::path dir_;
};

TEST_F(CleanupOnlyBinaryTest, AnEmptyBoardEndsTheModeWithStatusZero) {
  const auto run = Run();
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  const std::string status =
      R"( cleanup-status: {"pending":0,"completed":0,"expired":0,"removed":0,"failed":0,"left":0})";
  const size_t at = run.err.find(status + "\n");
  ASSERT_NE(at, std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" cleanup-only: removing shards of finished deals for "),
            std::string::npos)
      << run.err;
  // The search starts at the status line, so the done line counts only when it comes after it.
  EXPECT_NE(run.err.find(" cleanup-done: completed=0 removed=0 failed=0\n", at), std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("upload/shard service"), std::string::npos)
      << "the mode starts no other worker";
}

}  // namespace
}  // namespace zelk::fakenet
