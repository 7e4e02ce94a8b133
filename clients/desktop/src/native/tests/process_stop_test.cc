/*
 * Checks how a miner's process tree is found, asked to stop and killed, using real processes
 * started from copies of a fake miner. A process is named by its ProcessIdentity, pid and start
 * time together, and a MinerMatcher says which executable counts as the miner. The tests call
 * TerminateTree and KillTree directly, or go through StopForExit by way of an AdoptedMinerSeam.
 * They then look at which processes are still alive.
 */
#include "clients/desktop/src/process/process_stop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "clients/desktop/src/native/exit_stop.h"
#include "clients/desktop/src/process/adopted_miner_seam.h"
#include "clients/desktop/src/process/process_tree.h"
#include "clients/desktop/src/process/tests/spawned_process.h"

namespace zelk::desktop::process {
namespace {

using testing::SpawnedProcess;

class ProcessStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::MakeTempDir();
    // Both programs are copies of the same fake miner and differ only in path. A refusal to signal
    // the second one therefore rests on which executable it is, not on how it behaves.
    miner_ = root_ + "/zelk-miner";
    testing::CopyFakeMiner(miner_);
    other_ = root_ + "/other-program";
    testing::CopyFakeMiner(other_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  MinerMatcher Matcher() const { return MinerMatcher(MinerExecutable({miner_})); }
  // The ASSERT macros need a function that returns void, so a missing identity is recorded with
  // EXPECT and an empty one is returned.
  ProcessIdentity Identify(pid_t pid) const {
    auto id = CurrentIdentity(pid);
    EXPECT_TRUE(id.has_value());
    return id.value_or(ProcessIdentity{});
  }

  // The client's exit stop over a miner taken over at start-up, as the shell runs it.
  ExitStopOutcome StopAtExit(const ProcessIdentity& id) {
    AdoptedMiner adopted;
    adopted.pid = static_cast<uint32_t>(id.pid);
    adopted.process = id;
    AdoptedMinerSeam seam(adopted, Matcher());
    return StopForExit(seam);
  }

  // A started miner's identity and that of the one child it started.
  struct MinerWithChild {
    ProcessIdentity miner, child;
  };
  // Call this only while the miner is expected to run. It gives nothing when the miner did not get
  // ready or has not exactly one child, so callers must check the result before using it.
  std::optional<MinerWithChild> Started(const SpawnedProcess& miner) const {
    if (!miner.Ready()) return std::nullopt;
    const ProcessIdentity id = Identify(miner.Pid());
    const std::vector<ProcessIdentity> children = CollectDescendants(id, ::getuid());
    EXPECT_EQ(children.size(), 1u);
    // EXPECT does not end the function, so this return is what keeps the index below within the
    // vector.
    if (children.size() != 1) return std::nullopt;
    return MinerWithChild{id, children[0]};
  }

  std::string root_, miner_, other_;
};

TEST_F(ProcessStopTest, AMinerThatStopsWhenAskedEndsWithinTheGracePeriod) {
  SpawnedProcess miner({miner_, "--child"});
  const std::optional<MinerWithChild> started = Started(miner);
  ASSERT_TRUE(started.has_value());
  const ProcessIdentity& id = started->miner;
  const ProcessIdentity& child = started->child;

  // One starting time serves both the stop and the loop below. Whatever StopAtExit uses up is
  // taken off the time the loop may still wait.
  const auto start = std::chrono::steady_clock::now();
  const ExitStopOutcome r = StopAtExit(id);
  EXPECT_TRUE(r.stopped_anything);
  EXPECT_FALSE(r.killed);
  // The record goes once the miner is no longer the miner (its executable is gone while it
  // exits); it and the child it started, asked with it, end within the same grace period.
  while ((testing::Alive(miner.Pid()) || StillRunning(child)) &&
         std::chrono::steady_clock::now() - start < kExitStopLimit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(testing::Alive(miner.Pid()));
  EXPECT_FALSE(StillRunning(child));
}

TEST_F(ProcessStopTest, AMinerIgnoringSigtermIsKilledWithItsChildAtTheDeadline) {
  SpawnedProcess miner({miner_, "--ignore-term", "--child"});
  const std::optional<MinerWithChild> started = Started(miner);
  ASSERT_TRUE(started.has_value());
  const ProcessIdentity& id = started->miner;
  const ProcessIdentity& child = started->child;

  const auto start = std::chrono::steady_clock::now();
  const ExitStopOutcome r = StopAtExit(id);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::printf("stop of a miner ignoring SIGTERM took %lld ms\n",
              static_cast<long long>(took.count()));
  EXPECT_TRUE(r.stopped_anything);
  EXPECT_TRUE(r.killed);
  // Nothing is killed before the grace period has passed.
  EXPECT_GE(took, kExitStopLimit);
  // Unlike the test above, no waiting loop comes first: miner and child must both be gone once the
  // stop has returned.
  EXPECT_FALSE(testing::Alive(miner.Pid()));
  EXPECT_FALSE(StillRunning(child));
}

TEST_F(ProcessStopTest, OnlyTheMinerOfThisUserIsSignalled) {
  SpawnedProcess other({other_, "-addr", ":1"});
  SpawnedProcess miner({miner_});
  ASSERT_TRUE(other.Ready() && miner.Ready());
  const ProcessIdentity other_id = Identify(other.Pid());
  const ProcessIdentity miner_id = Identify(miner.Pid());

  // The second case has a live pid with a start time one higher, as if the pid had passed from one
  // process to another. The pid alone must not be enough to get a signal sent.
  struct Case {
    const char* name;
    ProcessIdentity id;
  } cases[] = {
      {"another program", other_id},
      {"the miner's pid with another start time", {miner_id.pid, miner_id.start_time + 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(TerminateTree(c.id, Matcher()));
    EXPECT_FALSE(KillTree(c.id, Matcher()));
    const ExitStopOutcome r = StopAtExit(c.id);
    EXPECT_FALSE(r.stopped_anything || r.killed);
  }
  EXPECT_TRUE(testing::Alive(other.Pid()));
  EXPECT_TRUE(testing::Alive(miner.Pid()));

  // The same call with the true identity succeeds, which shows that the refusals above did not
  // come from a matcher that accepts nothing.
  EXPECT_TRUE(KillTree(miner_id, Matcher()));
  EXPECT_FALSE(testing::Alive(miner.Pid()));
}

TEST_F(ProcessStopTest, AMinerOfAnotherUserIsNeverSignalled) {
  if (!testing::CanRunAsOtherUser()) GTEST_SKIP() << "running the miner as another user needs root";
  SpawnedProcess theirs(testing::AsOtherUser({miner_}));
  ASSERT_TRUE(theirs.Ready());
  const ProcessIdentity id = Identify(theirs.Pid());
  // The executable is the very path that the matcher accepts, so the owner of the process is the
  // only ground for refusing.
  EXPECT_FALSE(TerminateTree(id, Matcher()));
  EXPECT_FALSE(KillTree(id, Matcher()));
  const ExitStopOutcome r = StopAtExit(id);
  EXPECT_FALSE(r.stopped_anything || r.killed);
  EXPECT_TRUE(testing::Alive(theirs.Pid()));
}

TEST_F(ProcessStopTest, TheTreeHoldsOnlyProcessesOfTheGivenUser) {
  SpawnedProcess alone({miner_});
  SpawnedProcess with_child({miner_, "--child"});
  ASSERT_TRUE(alone.Ready() && with_child.Ready());
  EXPECT_TRUE(CollectDescendants(Identify(alone.Pid()), ::getuid()).empty());
  const ProcessIdentity id = Identify(with_child.Pid());
  EXPECT_EQ(CollectDescendants(id, ::getuid()).size(), 1u);
  // The line above found the child under the real user id. The next higher id must find none, so
  // the user given decides the result.
  EXPECT_TRUE(CollectDescendants(id, ::getuid() + 1).empty());
}

}  // namespace
}  // namespace zelk::desktop::process
