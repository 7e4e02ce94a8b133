#include "clients/desktop/src/native/exit_stop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace zelk::desktop {
namespace {

using namespace std::chrono_literals;

// A mining control over one real child process, reaped by a thread of its own the way the
// restart loop clears the record of a process that ended.
class ChildMining : public MiningSeam {
 public:
  // Returns once the child has set how it takes SIGTERM (it says so over a pipe), so a stop
  // asked at once meets the child as it is meant to be, however long the child took to run.
  explicit ChildMining(bool ignore_term) {
    int ready[2];
    if (::pipe(ready) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      if (ignore_term) ::signal(SIGTERM, SIG_IGN);
      const char byte = 1;
      (void)!::write(ready[1], &byte, 1);
      ::close(ready[1]);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    reaper_ = std::thread([this] {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      std::lock_guard lock(mu_);
      recorded_ = false;
    });
  }
  ~ChildMining() override {
    ::kill(pid_, SIGKILL);
    reaper_.join();
  }
  bool MiningActive() override { return !RecordedPids().empty(); }
  bool MiningRunning() override { return MiningActive(); }
  void StopMining() override { ::kill(pid_, SIGTERM); }
  void StopAllForExit() override {
    stop_asked_ = true;
    ::kill(pid_, SIGTERM);
  }
  std::vector<pid_t> RecordedPids() override {
    std::lock_guard lock(mu_);
    if (!recorded_) return {};
    return {pid_};
  }
  void KillProcessTree(pid_t pid) override {
    killed_ = true;
    ::kill(pid, SIGKILL);
  }
  std::atomic<bool> stop_asked_{false};
  std::atomic<bool> killed_{false};

 private:
  pid_t pid_;
  std::mutex mu_;
  bool recorded_ = true;
  std::thread reaper_;
};

TEST(ExitStopTest, AMinerThatEndsOnRequestIsNotKilled) {
  ChildMining mining(/*ignore_term=*/false);
  auto start = std::chrono::steady_clock::now();
  ExitStopOutcome out = StopForExit(mining);
  EXPECT_TRUE(out.stopped_anything);
  EXPECT_FALSE(out.killed);
  EXPECT_TRUE(mining.stop_asked_);
  EXPECT_FALSE(mining.killed_);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kExitStopLimit);
}

TEST(ExitStopTest, AMinerThatIgnoresTheRequestIsKilledAtTheLimit) {
  ChildMining mining(/*ignore_term=*/true);
  auto start = std::chrono::steady_clock::now();
  ExitStopOutcome out = StopForExit(mining);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(out.killed);
  EXPECT_TRUE(mining.killed_);
  EXPECT_GE(took, kExitStopLimit);
  // The wait ends at the limit (plus one step and scheduling), never much later.
  EXPECT_LT(took, kExitStopLimit + 5s);
}

class NothingRuns : public MiningSeam {
 public:
  bool MiningActive() override { return false; }
  bool MiningRunning() override { return false; }
  void StopMining() override {}
  void StopAllForExit() override { asked = true; }
  std::vector<pid_t> RecordedPids() override { return {}; }
  void KillProcessTree(pid_t) override {}
  bool asked = false;
};

TEST(ExitStopTest, NothingRecordedMeansNothingToStop) {
  NothingRuns mining;
  EXPECT_FALSE(StopForExit(mining).stopped_anything);
  EXPECT_FALSE(mining.asked);
}

}  // namespace
}  // namespace zelk::desktop
