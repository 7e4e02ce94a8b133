/*
 * Drives the daemon's start and stop helpers with lambdas in place of the network and the clock:
 * the retry around the upload listener, the bounded drain, the worker group, the signal context
 * and the exit steps. Log lines go into vectors and are compared word for word, so a changed
 * message fails here. The signal tests raise a real SIGTERM in the process, which is why a
 * SignalContext has to exist before each raise. The group tests hold their workers on a Context
 * until the test cancels it.
 */
#include "cmd/zelk-miner/daemon/lifecycle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace zelk::miner {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(LifecycleTest, ServeUploadWithRetryBacksOffToThirtySeconds) {
  // Seven failed listens and one success make eight listens and seven waits. The wait callback
  // records its duration and returns at once, so the test takes no real time.
  Context ctx;
  int listens = 0;
  std::vector<Duration> waits;
  std::vector<std::string> lines;
  ServeUploadWithRetry(
      ctx, ":9090",
      [&](const std::string& addr) -> core::Status {
        EXPECT_EQ(addr, ":9090");
        if (++listens <= 7) return core::Fail("listen tcp :9090: bind: address already in use");
        return {};
      },
      [&](const Context&, Duration d) -> core::Status {
        waits.push_back(d);
        return {};
      },
      [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(listens, 8);
  const int base[] = {1, 2, 4, 8, 16, 30, 30};
  const char* text[] = {"1s", "2s", "4s", "8s", "16s", "30s", "30s"};
  ASSERT_EQ(waits.size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    // The real wait is spread up to a fifth either side of the base, while the logged text names
    // the plain base. For the 30 s step that means at least 24 s and less than 36 s, logged as
    // "30s".
    EXPECT_GE(waits[i], milliseconds(800 * base[i]));
    EXPECT_LT(waits[i], milliseconds(1200 * base[i]));
    EXPECT_EQ(lines[i], std::string("upload service unavailable: listen tcp :9090: bind: address "
                                    "already in use (shard serving down; proving continues); "
                                    "retrying in ") +
                            text[i]);
  }
}

TEST(LifecycleTest, ServeUploadWithRetryEndsWithTheContext) {
  Context ctx;
  int listens = 0;
  ServeUploadWithRetry(
      ctx, "a",
      [&](const std::string&) -> core::Status {
        ++listens;
        return core::Fail("x");
      },
      [&](const Context& c, Duration) -> core::Status {
        // Ends the context in the middle of the first wait. The callback only gets a const
        // reference, but the Context behind it is a plain local, so casting the const away is well
        // defined.
        const_cast<Context&>(c).Cancel();
        return core::Fail(Context::CanceledError());
      },
      [](std::string_view) {});
  // A second listen would mean the loop had gone on after its wait was cut short.
  EXPECT_EQ(listens, 1);
}

TEST(LifecycleTest, GracefulDrainGivesUpAfterTheTimeout) {
  WorkerGroup workers;
  Context release;
  // This worker stays blocked until release is cancelled, so the 50 ms drain has to run out.
  workers.Go([&] { release.Wait(); });
  std::vector<std::string> lines;
  bool shut = false;
  GracefulDrain(
      [&](std::chrono::steady_clock::time_point) -> core::Status {
        shut = true;
        return core::Fail("context deadline exceeded");
      },
      workers, milliseconds(50), [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_TRUE(shut);
  // Both lines are expected: a failed shutdown call is logged and the wait for the workers still
  // follows.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "upload service drain: context deadline exceeded",
                       "shutdown: workers still running after 50ms; exiting anyway"}));
  release.Cancel();
  // The worker uses release by reference, and release is destroyed before workers, so the worker
  // must have finished before the test returns.
  EXPECT_TRUE(workers.WaitFor(seconds(5)));
  lines.clear();
  // With no shutdown function and no running worker the drain has nothing to report.
  GracefulDrain(nullptr, workers, seconds(15), [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_TRUE(lines.empty());
}

// Closing the group (or destroying it) joins its workers: what a worker does after the test lets
// it go, and the release of what it captured, are over once Close returns.
TEST(LifecycleTest, NothingOfTheGroupRunsAfterClose) {
  for (bool by_destructor : {false, true}) {
    SCOPED_TRACE(by_destructor ? "destructor" : "Close");
    Context release;
    std::atomic<int> finished{0}, released{0};
    auto group = std::make_unique<WorkerGroup>();
    for (int i = 0; i < 4; ++i) {
      // A shared_ptr runs its deleter even for a null pointer, so this one counts the moment its
      // last copy goes. The loop's own copy dies with each pass, which leaves the worker's capture
      // as the last. The sleep makes a Close that returns too early show up as a count below 4.
      std::shared_ptr<void> held(nullptr, [&](void*) {
        std::this_thread::sleep_for(milliseconds(20));
        released++;
      });
      ASSERT_TRUE(group->Go([&, held] {
        release.Wait();
        std::this_thread::sleep_for(milliseconds(20));
        finished++;
      }));
    }
    EXPECT_EQ(group->Running(), 4);
    release.Cancel();
    if (by_destructor) {
      group.reset();
    } else {
      group->Close();
    }
    // Nothing waits between Close and these checks, so both counts reach 4 only if the workers
    // were joined and their captures released.
    EXPECT_EQ(finished.load(), 4);
    EXPECT_EQ(released.load(), 4);
    if (group) {
      EXPECT_EQ(group->Running(), 0);
      bool ran = false;
      EXPECT_FALSE(group->Go([&] { ran = true; })) << "a closed group starts nothing";
      group->Close();
      EXPECT_FALSE(ran);
    }
  }
}

// The group's last owner may be one of its own workers: Close on that thread lets it go.
TEST(LifecycleTest, AWorkerMayEndItsOwnGroup) {
  auto group = std::make_shared<WorkerGroup>();
  Context done;
  std::weak_ptr<WorkerGroup> watch = group;
  // The worker owns a share of the group, so after the reset below its capture can be the last
  // owner. Close then runs on a thread it would otherwise join, and a thread that joins itself
  // cannot finish.
  group->Go([group, &done]() mutable {
    group->Close();
    done.Cancel();
  });
  group.reset();
  EXPECT_TRUE(done.WaitFor(seconds(30)));
  // The capture is let go only after the worker's body returns, later than done is cancelled, so
  // the test polls for up to 30 s (3000 times 10 ms).
  for (int i = 0; i < 3000 && !watch.expired(); ++i) std::this_thread::sleep_for(milliseconds(10));
  EXPECT_TRUE(watch.expired());
}

TEST(LifecycleTest, SignalContextEndsOnTermAndStepsRunInReverse) {
  Context ctx;
  {
    SignalContext signals(ctx);
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(ctx.WaitFor(seconds(5)));
  }
  std::vector<int> order;
  ExitSteps steps;
  steps.Add([&] { order.push_back(1); });
  steps.Add([&] { order.push_back(2); });
  steps.Add([&] { order.push_back(3); });
  steps.Run();
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
}

// A drain that never ends (as when the waits' clock is shifted under the process) still ends
// the process once the backstop has passed after the signal; the count takes no clock readings.
TEST(LifecycleDeathTest, ABlockedDrainEndsByTheBackstopAfterTheSignal) {
  // The threadsafe style runs the child as a fresh start of the test binary, not as a bare fork,
  // which matters when threads are involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's main thread loops for good, so only the backstop can end it. The log callback
  // writes to stderr because that is the stream EXPECT_EXIT matches.
  EXPECT_EXIT(
      {
        Context ctx;
        SignalContext signals(ctx, SignalBackstop{1, [](std::string_view line) {
                                                    std::fprintf(stderr, "%.*s\n",
                                                                 static_cast<int>(line.size()),
                                                                 line.data());
                                                  }});
        ::raise(SIGTERM);
        ctx.Wait();
        for (;;) ::pause();  // the drain that does not end
      },
      ::testing::ExitedWithCode(0), "shutdown: still running 1s after the signal; exiting");
}

// Stopped in time, the backstop ends nothing.
TEST(LifecycleTest, AStoppedSignalContextDisarmsItsBackstop) {
  Context ctx;
  {
    SignalContext signals(ctx, SignalBackstop{1, {}});
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(ctx.WaitFor(seconds(5)));
  }
  // Outlasts the one-second backstop by 1.5 s. Had the destructor left it armed, the whole test
  // process would have ended during this sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_TRUE(ctx.Done()) << "still running after the backstop's second";
}

}  // namespace
}  // namespace zelk::miner
