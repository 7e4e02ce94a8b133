// The daemon's running and stopping: the worker group, the signal context, the exit steps, the
// HTTP service's bind retry and the drain on a signal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/zelk-miner/core/context.h"
#include "cmd/zelk-miner/core/reconnect.h"
#include "platform/core/error.h"
#include "platform/core/log_line.h"
#include "platform/core/mutex.h"

namespace zelk::miner {

// The daemon's workers, each on a thread of its own. Go() starts one; Running() counts those
// whose function has not returned. Close() (also run by the destructor) refuses new workers and
// joins every worker's thread, so nothing of the group runs once it returns; called on a
// worker's own thread (its last owner let go there), that thread is let go instead and ends
// right after. Close() waits as long as the workers take: callers that must not wait bound the
// workers first (WaitFor, the drain).
class WorkerGroup {
 public:
  WorkerGroup() = default;
  ~WorkerGroup();
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;

  // Starts `worker`; after Close() it is dropped unrun and false is returned.
  bool Go(std::function<void()> worker);
  // Waits until no worker runs or `timeout` passes; true when none runs.
  bool WaitFor(Duration timeout);
  int Running() const;
  void Close();

 private:
  mutable core::Mutex mu_;
  std::condition_variable cv_;
  int running_ GUARDED_BY(mu_) = 0;
  bool closed_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_ GUARDED_BY(mu_);
};

// After the first signal, the process ends with status 0 once `seconds` have passed without
// Stop(), logging "shutdown: still running %ds after the signal; exiting": the drain's own
// time-outs are judged by the clocks, and a process whose clock is moved or shifted can wait on
// them far longer than they say. The count goes by one-second waits of poll(2), never by a
// clock's reading. 0 seconds: no backstop.
struct SignalBackstop {
  int seconds = 0;
  core::LogFn log;
};

// Cancels a context on the first SIGINT or SIGTERM, from a thread of its own. Stop() (also run
// by the destructor) puts the previous handlers back and disarms the backstop.
class SignalContext {
 public:
  explicit SignalContext(Context& ctx, SignalBackstop backstop = {});
  ~SignalContext();
  SignalContext(const SignalContext&) = delete;
  SignalContext& operator=(const SignalContext&) = delete;
  void Stop();

 private:
  Context& ctx_;
  SignalBackstop backstop_;
  int pipe_[2] = {-1, -1};
  struct sigaction old_int_{}, old_term_{};
  std::thread watcher_;
  bool stopped_ = false;
};

// Actions registered during the start-up, run in reverse order by Run() (not after a fatal
// stop, which exits without them).
class ExitSteps {
 public:
  void Add(std::function<void()> step) { steps_.push_back(std::move(step)); }
  void Run();

 private:
  std::vector<std::function<void()>> steps_;
};

using ListenFn = std::function<core::Status(const std::string& addr)>;
using ShutdownFn = std::function<core::Status(std::chrono::steady_clock::time_point deadline)>;

// Runs `listen` until it returns without error or the context ends; after each failure logs
// "upload service unavailable: %v (shard serving down; proving continues); retrying in %s"
// with the unjittered delay (1 s doubling to 30 s) and waits the jittered delay.
void ServeUploadWithRetry(const Context& ctx, const std::string& addr, const ListenFn& listen,
                          const WaitFn& wait, const core::LogFn& log);

// Shuts the HTTP service down within `timeout` ("upload service drain: %v" on error), then
// waits up to `timeout` for the workers ("shutdown: workers still running after %s; exiting
// anyway" when they do not all end).
void GracefulDrain(const ShutdownFn& shutdown, WorkerGroup& workers, Duration timeout,
                   const core::LogFn& log);

}  // namespace zelk::miner
