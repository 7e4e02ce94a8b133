/*
 * Checks what a start does with a miner that an earlier run recorded in miner.pid. Each test
 * writes such a record for a live process, then calls Start and looks at miner.log, at the process
 * and at the record. A process is ended only if the record is recent and the matcher knows its
 * program. The record itself is consumed either way.
 */
#include "clients/desktop/src/mining/tests/mining_fixture.h"
#include "clients/desktop/src/process/miner_pid_file.h"
#include "clients/desktop/src/process/tests/spawned_process.h"

namespace zelk::desktop::mining::testing {
namespace {

using process::testing::SpawnedProcess;

class StaleMinerTest : public MiningTest {
 protected:
  void SetUp() override {
    // Both files are copies of the same program, and only left_ is given to the matcher below, so
    // the path is what tells them apart.
    left_ = (root_ / "left-miner").string();
    process::testing::CopyFakeMiner(left_);
    other_ = (root_ / "other-program").string();
    process::testing::CopyFakeMiner(other_);
    SetMode("run");
    MiningOptions o = Options();
    o.matcher = std::make_shared<process::MinerMatcher>(
        process::MinerExecutable({SCRIPTED_MINER_PATH, left_}));
    Make(std::move(o));
  }
  void WritePidFile(pid_t pid, std::chrono::hours age) {
    const uint64_t now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::system_clock::now().time_since_epoch())
                                                   .count());
    process::MinerPidRecord r;
    r.pid = static_cast<uint32_t>(pid);
    // The record holds milliseconds since the epoch; an age of 5 hours puts it 18,000,000 ms
    // before now.
    r.started_at_ms = now - static_cast<uint64_t>(std::chrono::milliseconds(age).count());
    ASSERT_TRUE(process::WriteMinerPidFile((App() / "miner.pid").string(), r));
  }
  bool Reaped(pid_t pid) {
    return ReadText(App() / "miner.log").find("startup: reaping stale miner pid=" + std::to_string(pid)) !=
           std::string::npos;
  }
  std::string left_, other_;
};

TEST_F(StaleMinerTest, AMinerLeftBehindLessThanSixHoursAgoIsEndedBeforeAStart) {
  SpawnedProcess left({left_, "--ignore-term"});
  ASSERT_TRUE(left.Ready());
  WritePidFile(left.Pid(), std::chrono::hours(5));
  StartOk(Config());
  EXPECT_TRUE(Reaped(left.Pid()));
  // Checked without waiting, so the old miner must be gone by the time the start has returned.
  EXPECT_FALSE(process::testing::Alive(left.Pid()));
  for (const std::string& l : Logs()) EXPECT_EQ(l.find("reaping"), std::string::npos);  // file only
}

TEST_F(StaleMinerTest, AnOlderRecordAnotherProgramOrThisProcessIsLeftAlone) {
  SpawnedProcess old({left_});
  SpawnedProcess other({other_});
  ASSERT_TRUE(old.Ready() && other.Ready());
  struct Case {
    const char* name;
    pid_t pid;
    std::chrono::hours age;
  } cases[] = {
      {"seven hours ago", old.Pid(), std::chrono::hours(7)},
      {"not the miner", other.Pid(), std::chrono::hours(1)},
      {"this process", ::getpid(), std::chrono::hours(1)},
  };
  // Each case breaks one condition: the age is past six hours, the program is unknown to the
  // matcher, or the process is the test itself.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WritePidFile(c.pid, c.age);
    auto r = manager_->StartCleanup(json{{"minerAddress", "0x" + std::string(40, 'e')}});
    ASSERT_FALSE(r.has_value());  // no wallet: refused before anything else is looked at
    json config = Config();
    config["dataDir"] = "relative";  // refused after the reaping step, before any launch
    config["minerAddress"] = "not an address";
    // With a key stored under this invalid address, the wallet lookup succeeds and the start gets
    // as far as the reaping step.
    keys_.keys["not an address"] = kKey;
    EXPECT_FALSE(manager_->Start(config).has_value());
    EXPECT_FALSE(Reaped(c.pid));
    EXPECT_FALSE(fs::exists(App() / "miner.pid"));  // the record is gone all the same
  }
  EXPECT_TRUE(process::testing::Alive(old.Pid()));
  EXPECT_TRUE(process::testing::Alive(other.Pid()));
}

}  // namespace
}  // namespace zelk::desktop::mining::testing
