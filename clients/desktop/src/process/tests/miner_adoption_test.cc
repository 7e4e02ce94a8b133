#include "clients/desktop/src/process/miner_adoption.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "clients/desktop/src/process/log_tail.h"
#include "clients/desktop/src/process/miner_finder.h"
#include "clients/desktop/src/process/miner_pid_file.h"
#include "clients/desktop/src/process/tests/spawned_process.h"
#include "platform/os/tests/fault_file_system.h"

namespace zelk::desktop::process {
namespace {

using testing::SpawnedProcess;

class MinerAdoptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::MakeTempDir();
    data_ = root_ + "/app";
    std::filesystem::create_directories(data_);
    miner_ = root_ + "/zelk-miner";
    testing::CopyFakeMiner(miner_);
    // A copy of the same program under the miner's name in another folder: the same name, the
    // same bytes, but not the miner's file.
    std::filesystem::create_directories(root_ + "/elsewhere");
    impostor_ = root_ + "/elsewhere/zelk-miner";
    testing::CopyFakeMiner(impostor_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  MinerMatcher Matcher() const { return MinerMatcher(MinerExecutable({miner_})); }

  void WritePidFile(const std::string& text) const { std::ofstream(data_ + "/miner.pid") << text; }
  bool PidFileExists() const { return std::filesystem::exists(data_ + "/miner.pid"); }

  std::string root_, data_, miner_, impostor_;
};

TEST_F(MinerAdoptionTest, AdoptsTheMinerThePidFileNames) {
  const std::string mining_dir = root_ + "/mining";
  std::filesystem::create_directories(mining_dir);
  std::ofstream(mining_dir + "/miner-owner.json") << R"({"minerAddress": "0xowner"})";
  SpawnedProcess miner({miner_, "-data", mining_dir, "-addr", "127.0.0.1:9"});
  ASSERT_TRUE(miner.Ready());
  WritePidFile(R"({"pid": )" + std::to_string(miner.Pid()) +
               R"(, "startedAt": 1700000000999, "minerAddress": "0xrecord", "addr": "rec:1",
                  "endpoint": "rec-endpoint"})");

  MinerStartup s = AdoptRunningMiner(data_, Matcher());
  ASSERT_TRUE(s.adopted.has_value());
  EXPECT_EQ(s.adopted->pid, static_cast<uint32_t>(miner.Pid()));
  EXPECT_EQ(s.adopted->started_at, 1700000000u);
  EXPECT_EQ(s.adopted->miner_address, "0xowner");  // the data folder's owner wins
  EXPECT_EQ(s.adopted->addr, "127.0.0.1:9");       // the command line wins
  EXPECT_EQ(s.adopted->endpoint, "rec-endpoint");  // the record fills what it lacks
  EXPECT_TRUE(PidFileExists());
  ASSERT_FALSE(s.logs.empty());
  EXPECT_EQ(s.logs.back(), "startup: adopted running miner pid=" + std::to_string(miner.Pid()) +
                               " address=0xowner addr=127.0.0.1:9");
}

TEST_F(MinerAdoptionTest, FindsTheMinerByItsExecutableWithoutAPidFile) {
  SpawnedProcess miner({miner_, "-endpoint", "e.example:1"});
  ASSERT_TRUE(miner.Ready());
  MinerStartup s = AdoptRunningMiner(data_, Matcher());
  ASSERT_TRUE(s.adopted.has_value());
  EXPECT_EQ(s.adopted->pid, static_cast<uint32_t>(miner.Pid()));
  EXPECT_EQ(s.adopted->started_at, 0u);
  EXPECT_EQ(s.adopted->addr, "");
  EXPECT_EQ(s.adopted->endpoint, "e.example:1");
}

// The miner's program also runs as the upload sidecar, which an earlier client may have left
// running: it is never taken for the miner, by the scan or through the pid file.
TEST_F(MinerAdoptionTest, AnUploadSidecarOfTheMinersProgramIsNotTheMiner) {
  SpawnedProcess sidecar({miner_, "upload-sidecar", "-gateway", "http://127.0.0.1:9"});
  ASSERT_TRUE(sidecar.Ready());
  EXPECT_FALSE(Matcher().Match(sidecar.Pid()).has_value());
  WritePidFile(R"({"pid": )" + std::to_string(sidecar.Pid()) + R"(, "startedAt": 1})");
  EXPECT_FALSE(AdoptRunningMiner(data_, Matcher()).adopted.has_value());
  // A miner beside it is found.
  SpawnedProcess miner({miner_, "-gateway", "upload-sidecar"});
  ASSERT_TRUE(miner.Ready());
  MinerStartup s = AdoptRunningMiner(data_, Matcher());
  ASSERT_TRUE(s.adopted.has_value());
  EXPECT_EQ(s.adopted->pid, static_cast<uint32_t>(miner.Pid()));
}

TEST_F(MinerAdoptionTest, ThePidFilesRecordServesAMinerFoundByTheScan) {
  SpawnedProcess other({impostor_});
  SpawnedProcess miner({miner_});
  ASSERT_TRUE(other.Ready() && miner.Ready());
  // The pid file names a process that only looks like the miner.
  WritePidFile(R"({"pid": )" + std::to_string(other.Pid()) +
               R"(, "startedAt": 5000, "minerAddress": "0xrecord", "addr": "rec:1"})");
  MinerStartup s = AdoptRunningMiner(data_, Matcher());
  ASSERT_TRUE(s.adopted.has_value());
  EXPECT_EQ(s.adopted->pid, static_cast<uint32_t>(miner.Pid()));
  EXPECT_EQ(s.adopted->started_at, 0u);
  EXPECT_EQ(s.adopted->miner_address, "0xrecord");
  EXPECT_EQ(s.adopted->addr, "rec:1");
}

TEST_F(MinerAdoptionTest, NeverTakesThisProcess) {
  // This test program as "the miner": it matches itself only when it is not this process.
  MinerExecutable self({"/proc/self/exe"});
  EXPECT_FALSE(MinerMatcher(self, ::getuid(), ::getpid()).Match(::getpid()).has_value());
  EXPECT_TRUE(MinerMatcher(self, ::getuid(), 0).Match(::getpid()).has_value());
}

TEST_F(MinerAdoptionTest, NeverTakesAProcessByItsName) {
  // Named like the miner, started with the miner's flags, but running another file.
  SpawnedProcess impostor({impostor_, "-addr", ":1"});
  ASSERT_TRUE(impostor.Ready());
  struct Case {
    const char* name;
    std::string pid_file;
  } cases[] = {
      {"the impostor's pid", std::to_string(impostor.Pid())},
      {"no pid file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.pid_file.empty()) WritePidFile(c.pid_file);
    MinerStartup s = AdoptRunningMiner(data_, Matcher());
    EXPECT_FALSE(s.adopted.has_value());
    EXPECT_FALSE(PidFileExists());
    ASSERT_FALSE(s.logs.empty());
    EXPECT_EQ(s.logs.back(), "startup: no running miner found");
  }
  EXPECT_TRUE(testing::Alive(impostor.Pid()));
}

TEST_F(MinerAdoptionTest, TheScanPassesOverAMinerKeepingItsDataElsewhere) {
  const std::string recorded = root_ + "/custom-data";
  struct Case {
    const char* name;
    std::string data;
    bool adopted;
  } cases[] = {
      {"a folder of someone else's", root_ + "/console-miner", false},
      {"a folder beside the app folder sharing its prefix", data_ + "-other/mining", false},
      {"a folder inside the app folder", data_ + "/mining/testnet", true},
      {"the folder the pid record names", recorded + "/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpawnedProcess miner({miner_, "-data", c.data});
    ASSERT_TRUE(miner.Ready());
    // The record names a process that has ended; its data folder still says where this
    // client's miner keeps its data.
    WritePidFile(R"({"pid": 999999999, "dataDir": ")" + recorded + R"("})");
    MinerStartup s = AdoptRunningMiner(data_, Matcher());
    EXPECT_EQ(s.adopted.has_value(), c.adopted);
    if (s.adopted) {
      EXPECT_EQ(s.adopted->pid, static_cast<uint32_t>(miner.Pid()));
    }
    EXPECT_TRUE(testing::Alive(miner.Pid()));
  }
}

// The record of a miner that keeps its data outside the app folder is all that finds it. A
// rewrite of that record that fails or is cut short at any step (the volume full, a crash
// before the rename) leaves the old record or the new one whole, never a torn one: the next
// start still adopts the miner.
TEST_F(MinerAdoptionTest, ARewriteOfThePidFileThatFailsAtAnyStepStillFindsTheMiner) {
  using os::testing::FaultFileSystem;
  using os::testing::FaultStep;
  const std::string elsewhere = root_ + "/console-data";
  SpawnedProcess miner({miner_, "-data", elsewhere});
  ASSERT_TRUE(miner.Ready());
  const std::string pid_file = data_ + "/miner.pid";
  MinerPidRecord old_record{static_cast<uint32_t>(miner.Pid()), 0, "0xab", ":9090",
                            "http://localhost:9090", elsewhere};
  MinerPidRecord new_record = old_record;
  new_record.endpoint = "http://127.0.0.1:9191";
  const struct {
    const char* name;
    FaultStep step;
    int err;
  } cases[] = {
      {"create", FaultStep::kCreate, EACCES},   {"append", FaultStep::kAppend, ENOSPC},
      {"short append", FaultStep::kShortAppend, ENOSPC},
      {"sync", FaultStep::kSync, EIO},          {"close", FaultStep::kClose, EIO},
      {"rename", FaultStep::kRename, EIO},      {"directory sync", FaultStep::kSyncDir, EIO},
      {"no fault", FaultStep::kNone, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteMinerPidFile(pid_file, old_record));
    FaultFileSystem fs(c.step, c.err);
    EXPECT_EQ(WriteMinerPidFile(fs, pid_file, new_record), c.step == FaultStep::kNone);
    std::optional<MinerPidRecord> now = ReadMinerPidFile(pid_file);
    ASSERT_TRUE(now.has_value()) << "torn: "
                                 << std::string(std::istreambuf_iterator<char>(
                                                    std::ifstream(pid_file).rdbuf()),
                                                std::istreambuf_iterator<char>());
    EXPECT_TRUE(now->endpoint == old_record.endpoint || now->endpoint == new_record.endpoint);
    MinerStartup s = AdoptRunningMiner(data_, Matcher());
    ASSERT_TRUE(s.adopted.has_value());
    EXPECT_EQ(s.adopted->pid, static_cast<uint32_t>(miner.Pid()));
    // Nothing but the record was left in the folder.
    for (const auto& e : std::filesystem::directory_iterator(data_)) {
      EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
    }
  }
}

TEST(UsesClientDataDirTest, ComparesWholeFolders) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> recorded;
    bool want;
  } cases[] = {
      {{"zelk-miner"}, std::nullopt, true},
      {{"zelk-miner", "-data", "/home/u/.local/share/zelk/mining"}, std::nullopt, true},
      {{"zelk-miner", "-data", "/home/u/.local/share/zelk/../zelk/m"}, std::nullopt, true},
      {{"zelk-miner", "-data", "/home/u/.local/share/zelk"}, std::nullopt, true},
      {{"zelk-miner", "-data", "/home/u/.local/share/zelkish"}, std::nullopt, false},
      {{"zelk-miner", "-data", "/srv/miner"}, std::nullopt, false},
      {{"zelk-miner", "-data", "/srv/miner"}, "/srv/miner/", true},
      {{"zelk-miner", "-data", "/srv/miner/sub"}, "/srv/miner", false},
      {{"zelk-miner", "-data", "/srv/miner"}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(UsesClientDataDir(c.args, "/home/u/.local/share/zelk/", c.recorded), c.want);
  }
}

TEST_F(MinerAdoptionTest, NeverTakesAMinerOfAnotherUser) {
  if (!testing::CanRunAsOtherUser()) GTEST_SKIP() << "running the miner as another user needs root";
  // The miner's own file, run as nobody.
  SpawnedProcess theirs(testing::AsOtherUser({miner_}));
  ASSERT_TRUE(theirs.Ready());
  WritePidFile(std::to_string(theirs.Pid()));
  MinerStartup s = AdoptRunningMiner(data_, Matcher());
  EXPECT_FALSE(s.adopted.has_value());
  EXPECT_EQ(s.logs.back(), "startup: no running miner found");
  // As that user, the same process is the miner.
  MinerMatcher as_nobody(MinerExecutable({miner_}), testing::kOtherUid, ::getpid());
  EXPECT_TRUE(as_nobody.Match(theirs.Pid()).has_value());
}

TEST_F(MinerAdoptionTest, AStaleStartTimeIsNotTheSameProcess) {
  SpawnedProcess miner({miner_});
  ASSERT_TRUE(miner.Ready());
  auto id = Matcher().Match(miner.Pid());
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(Matcher().StillMatches(*id));
  // The same pid with another start time: a process that ended, its pid reused.
  EXPECT_FALSE(Matcher().StillMatches({id->pid, id->start_time - 1}));
}

}  // namespace
}  // namespace zelk::desktop::process
