/*
 * Tests where lock files are looked for and which of them stop a miner from starting. The fixture
 * redirects the home and machine folders into a temporary one, and WriteLock places a record at
 * one of the candidate paths computed for the data folder's volume. The tests use the pid of the
 * test process itself as a running holder, and that of a finished child as an ended one.
 */
#include "clients/desktop/src/mining/config/disk_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/os/volume_root.h"

namespace zelk::desktop::mining {
namespace {

namespace fs = std::filesystem;

class DiskLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("disk-lock-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "data");
    // Both variables point into the test's folder, so lock files of a miner really running on this
    // machine are not read.
    env_ = {{"HOME", (dir_ / "home").string()}, {"ProgramData", (dir_ / "pd").string()}};
  }
  void TearDown() override { fs::remove_all(dir_); }
  void WriteLock(size_t candidate, const std::string& text) {
    // The index follows the order of LockFileCandidates: 0 and 1 lie under the home folder, 2 and
    // 3 under the machine folder.
    const fs::path p = LockFileCandidates(VolumeRootForDataDir((dir_ / "data").string()), env_)[candidate];
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  fs::path dir_;
  EnvMap env_;
};

TEST_F(DiskLockTest, CandidatesFollowTheMinersFolders) {
  // Neither "not" nor "yet" exists, so the root has to come from the nearest folder that does,
  // which shares its volume with dir_.
  const std::string root = VolumeRootForDataDir((dir_ / "data" / "not" / "yet").string());
  EXPECT_EQ(root, *os::VolumeRootOf(dir_.string()));
  const auto c = LockFileCandidates(root, env_);
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(fs::path(c[0]).parent_path(), dir_ / "home" / ".zelk" / "miner-locks");
  EXPECT_EQ(fs::path(c[1]).parent_path(), dir_ / "home" / ".ostrel" / "miner-locks");
  EXPECT_EQ(fs::path(c[2]).parent_path(), dir_ / "pd" / "zelk" / "miner-locks");
  EXPECT_EQ(fs::path(c[3]).parent_path(), dir_ / "pd" / "ostrel" / "miner-locks");
  // The name is 64 hex digits of a SHA-256 and the 5 characters of ".lock".
  EXPECT_EQ(fs::path(c[0]).filename().string().size(), 64u + 5u);
  // With an empty environment there is no home folder to search, so the machine folder's fallback
  // moves up to the first place.
  EXPECT_EQ(fs::path(LockFileCandidates(root, {})[0]).parent_path(), "/var/tmp/zelk/miner-locks");
}

TEST_F(DiskLockTest, OnlyALockOfARunningProcessRefuses) {
  const std::string data = (dir_ / "data").string();
  pid_t ended = ::fork();
  // _exit leaves the child without running the exit handlers or flushing the buffers it copied
  // from the test process. The wait that follows reaps it; until then its pid would still exist as
  // a zombie.
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  // The "string" and "half written" cases carry the live pid of this process, so they are ignored
  // because of their form and not because the process is gone.
  struct Case {
    const char* name;
    std::string text;
  } ignored[] = {
      {"ended process", R"({"pid":)" + std::to_string(ended) + "}"},
      {"pid 0", R"({"pid":0})"},
      {"negative", R"({"pid":-1})"},
      {"string", R"({"pid":")" + std::to_string(::getpid()) + "\"}"},
      {"missing", R"({"address":"x"})"},
      {"half written", R"({"pid":)" + std::to_string(::getpid())},
      {"not an object", "[1]"},
  };
  for (const Case& c : ignored) {
    SCOPED_TRACE(c.name);
    // Opening the file for writing truncates it, so each text replaces the one before at the same
    // path.
    WriteLock(2, c.text);
    EXPECT_TRUE(CheckDiskLock(data, env_).has_value());
  }

  // Candidate 2 still holds the last ignored text, "[1]", so this refusal also shows that an
  // ignored file does not end the search.
  WriteLock(3, R"({"volume_root":"/","data_dir":"/srv/m","pid":)" + std::to_string(::getpid()) +
                   R"(,"address":"zelk1abc"})");
  auto refused = CheckDiskLock(data, env_);
  ASSERT_FALSE(refused.has_value());
  const std::string pid = std::to_string(::getpid());
  // The address appears in the Chinese line only; the pid and the data folder appear in both.
  EXPECT_EQ(refused.error().Text(),
            "这块磁盘正在被另一个矿工使用（address zelk1abc, pid " + pid +
                ", data directory /srv/m）。同一块磁盘同一时间只能运行一个矿工地址：请先停止它，或换一块磁盘。\n"
                "This disk is already used by another miner (pid " + pid +
                ", data directory /srv/m). Run one miner address per disk: stop that miner first, "
                "or use another disk.");

  // Candidate 0 is read before candidate 3, whose record is still there, so the expected text has
  // no address or data folder. The data folder asked about does not exist, yet it belongs to the
  // same volume.
  WriteLock(0, R"({"pid":)" + pid + "}");
  EXPECT_EQ(CheckDiskLock((dir_ / "data" / "missing").string(), env_).error().Text(),
            "这块磁盘正在被另一个矿工使用（pid " + pid +
                "）。同一块磁盘同一时间只能运行一个矿工地址：请先停止它，或换一块磁盘。\n"
                "This disk is already used by another miner (pid " + pid +
                "). Run one miner address per disk: stop that miner first, or use another disk.");
}

// A miner that ended without removing its file (killed, or the machine lost power) leaves its
// pid in it; once another program holds that pid, the file must not keep the disk from mining.
// The file's time tells them apart: a running miner rewrites it, so its holder started before.
TEST_F(DiskLockTest, AFileOlderThanTheProcessHoldingItsPidIsLeftOver) {
  const std::string data = (dir_ / "data").string();
  const std::string pid = std::to_string(::getpid());
  // The first check proves that this very record refuses, so the later change of result can come
  // only from the file's time.
  WriteLock(2, R"({"pid":)" + pid + R"(,"address":"zelk1abc"})");
  ASSERT_FALSE(CheckDiskLock(data, env_).has_value());  // written while this process runs

  const fs::path file = LockFileCandidates(VolumeRootForDataDir(data), env_)[2];
  // Thirty days back is meant to lie well before the start of this process, whose pid stays valid
  // throughout.
  const auto before_start = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  fs::last_write_time(file, before_start);
  EXPECT_TRUE(CheckDiskLock(data, env_).has_value());
}

}  // namespace
}  // namespace zelk::desktop::mining
