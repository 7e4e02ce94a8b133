/*
 * Tests the seam over an adopted miner against real child processes that run a copy of the fake
 * miner. Each test starts the miner, waits until it is ready, adopts it and then stops it through
 * the seam, checking both the process itself and what the seam reports.
 */
#include "clients/desktop/src/process/adopted_miner_seam.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "clients/desktop/src/process/miner_adoption.h"
#include "clients/desktop/src/process/tests/spawned_process.h"

namespace zelk::desktop::process {
namespace {

using testing::SpawnedProcess;

// Waits (up to 30 s) for `done`.
bool Eventually(const std::function<bool()>& done) {
  // The steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class AdoptedMinerSeamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::MakeTempDir();
    std::filesystem::create_directories(root_ + "/app");
    miner_ = root_ + "/zelk-miner";
    testing::CopyFakeMiner(miner_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // The seam over the miner that start-up adopts.
  std::unique_ptr<AdoptedMinerSeam> Adopt() const {
    // Matching on the copy in this test's own temporary folder keeps miners from other places out
    // of the adoption. No pid file is written, so the miner has to be found by its executable.
    MinerMatcher matcher{MinerExecutable({miner_})};
    MinerStartup s = AdoptRunningMiner(root_ + "/app", matcher);
    // A null seam lets the calling test fail at its own ASSERT_NE.
    if (!s.adopted) return nullptr;
    return std::make_unique<AdoptedMinerSeam>(*s.adopted, matcher);
  }

  std::string root_, miner_;
};

TEST_F(AdoptedMinerSeamTest, AnAdoptedMinerCountsAsMiningUntilStopped) {
  SpawnedProcess miner({miner_});
  ASSERT_TRUE(miner.Ready());
  auto seam = Adopt();
  ASSERT_NE(seam, nullptr);
  EXPECT_TRUE(seam->MiningActive());
  EXPECT_TRUE(seam->MiningRunning());
  EXPECT_EQ(seam->RecordedPids(), std::vector<pid_t>{miner.Pid()});
  seam->StopAllForExit();
  // The stop is only a request here, so the end of the process and the emptied pid list are both
  // waited for.
  EXPECT_TRUE(Eventually([&] { return !testing::Alive(miner.Pid()); }));
  EXPECT_TRUE(Eventually([&] { return seam->RecordedPids().empty(); }));
  EXPECT_FALSE(seam->MiningActive());
}

TEST_F(AdoptedMinerSeamTest, TheForcedEndReachesOnlyTheAdoptedMiner) {
  SpawnedProcess miner({miner_, "--ignore-term"});
  ASSERT_TRUE(miner.Ready());
  auto seam = Adopt();
  ASSERT_NE(seam, nullptr);
  // Started after the adoption, so the seam cannot have picked it up, though it runs the very same
  // file.
  SpawnedProcess bystander({miner_});
  ASSERT_TRUE(bystander.Ready());
  seam->StopMining();  // ignored by this miner
  EXPECT_TRUE(testing::Alive(miner.Pid()));
  seam->KillProcessTree(bystander.Pid());  // not the adopted pid: nothing happens
  EXPECT_TRUE(testing::Alive(bystander.Pid()));
  seam->KillProcessTree(miner.Pid());
  // Checked at once, without Eventually: the forced end has to have taken effect by the time the
  // call returns.
  EXPECT_FALSE(testing::Alive(miner.Pid()));
  EXPECT_TRUE(seam->RecordedPids().empty());
  EXPECT_TRUE(testing::Alive(bystander.Pid()));
}

}  // namespace
}  // namespace zelk::desktop::process
