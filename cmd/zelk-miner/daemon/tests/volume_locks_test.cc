/*
 * Runs the refresh loop of the real VolumeLocks over scripted locks, with log and exit callbacks
 * that only record. One test calls the loop directly because the loop returns by itself after the
 * exit call; the others run it on a thread, cancel the context and join before reading the
 * results.
 */
#include "cmd/zelk-miner/daemon/volume_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace zelk::miner {
namespace {

using namespace std::chrono_literals;

// A lock whose refresh gives a chosen result and counts its calls.
class ScriptedLock : public VolumeLock {
 public:
  explicit ScriptedLock(core::Status result) : result_(std::move(result)) {}
  const std::string& VolumeRoot() const override { return root_; }
  core::Status Refresh() override {
    ++refreshes;
    return result_;
  }
  void Release() override {}
  // Atomic because a test polls it while the loop's thread counts.
  std::atomic<int> refreshes{0};

 private:
  std::string root_ = "/";
  core::Status result_;
};

// Both callbacks capture this, so the recorder has to outlive the locks built from them; the tests
// declare it first for that reason.
struct LockRecorder {
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<int> exits;
  core::LogFn Log() {
    return [this](std::string_view l) {
      std::lock_guard lock(mu);
      lines.emplace_back(l);
    };
  }
  // Unlike the program's exit function this one returns, which lets the test see that the loop
  // stops by itself afterwards.
  ExitFn Exit() {
    return [this](int status) {
      std::lock_guard lock(mu);
      exits.push_back(status);
    };
  }
};

TEST(VolumeLocksRefresh, ALockLostToAnotherMinerEndsTheProgram) {
  LockRecorder r;
  auto locks = NewVolumeLocks(r.Log(), r.Exit());
  // The held kind sits on the inner error, so the loop has to find it through the wrapping. The
  // text joins both messages with ": ".
  const core::Error lost = core::Error::Wrap(
      "volume /: the lock file was replaced and another miner holds the new one",
      core::Error::OfKind(kVolumeLockHeld, "volume lock held by another process"));
  ScriptedLock user{core::Fail(lost)};
  ScriptedLock machine{core::Status()};
  Context ctx;
  locks->RefreshVolumeLocksLoop(ctx, &user, &machine, nullptr, 1ms);  // returns after the exit call
  EXPECT_EQ(r.exits, std::vector<int>{1});
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0],
            "volume lock: volume /: the lock file was replaced and another miner holds the new "
            "one: volume lock held by another process; exiting so the supervisor restarts and "
            "re-checks the volume");
  // The user lock comes first in a pass, and its loss ends the loop before the machine lock's
  // turn.
  EXPECT_EQ(machine.refreshes, 0);
}

TEST(VolumeLocksRefresh, OtherFailuresAreLoggedAndTheLoopGoesOn) {
  LockRecorder r;
  auto locks = NewVolumeLocks(r.Log(), r.Exit());
  ScriptedLock user{core::Fail("re-acquire the volume lock for /: open: permission denied")};
  Context ctx;
  std::thread loop([&] { locks->RefreshVolumeLocksLoop(ctx, &user, nullptr, nullptr, 1ms); });
  while (user.refreshes < 3) std::this_thread::sleep_for(1ms);
  // Three refreshes show that a failure does not stop the loop. The third line may not be logged
  // yet here; the join lets that pass finish, so at least three lines are there afterwards.
  ctx.Cancel();
  loop.join();
  EXPECT_TRUE(r.exits.empty());
  ASSERT_GE(r.lines.size(), 3u);
  EXPECT_EQ(r.lines[0],
            "volume lock refresh: re-acquire the volume lock for /: open: permission denied (the "
            "kernel lock is still held)");
}

TEST(VolumeLocksRefresh, TheFirstRefreshWaitsOneInterval) {
  LockRecorder r;
  auto locks = NewVolumeLocks(r.Log(), r.Exit());
  ScriptedLock user{core::Status()};
  Context ctx;
  std::thread loop([&] { locks->RefreshVolumeLocksLoop(ctx, &user, nullptr, nullptr, 1h); });
  std::this_thread::sleep_for(20ms);
  // The cancel has to wake a wait of one hour, or the join would block that long.
  ctx.Cancel();
  loop.join();
  EXPECT_EQ(user.refreshes, 0);
}

}  // namespace
}  // namespace zelk::miner
