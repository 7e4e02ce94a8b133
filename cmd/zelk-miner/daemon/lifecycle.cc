/*
 * Holds the pieces that keep the daemon running and bring it down: a counted group of worker
 * threads, a watcher that turns SIGINT and SIGTERM into a cancelled context, exit steps, the
 * retried upload service and the final drain. A signal travels from the handler through a pipe to
 * the watcher thread, which cancels the context; GracefulDrain then waits for work to end but does
 * not itself tell the workers to stop.
 */
#include "cmd/zelk-miner/daemon/lifecycle.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

#include "platform/core/duration_text.h"
#include "platform/core/retry.h"
#include "platform/libp2p/join_thread.h"
#include "platform/core/mutex.h"

namespace zelk::miner {

WorkerGroup::~WorkerGroup() { Close(); }

bool WorkerGroup::Go(std::function<void()> worker) {
  core::MutexLock lock(mu_);
  // Once Close has taken the thread list, a thread added later would be missed by its joining
  // loop.
  if (closed_) return false;
  // Counted before the thread starts, so a WaitFor right after Go cannot see zero while the worker
  // has yet to run.
  ++running_;
  // The worker's captures go only after this body returns, when the group is no longer
  // touched: they may hold the group's last owner, whose destruction then runs Close() on this
  // very thread.
  threads_.emplace_back([this, worker = std::move(worker)] {
    worker();
    core::MutexLock lock(mu_);
    --running_;
    cv_.notify_all();
  });
  return true;
}

void WorkerGroup::Close() {
  std::vector<std::thread> threads;
  {
    core::MutexLock lock(mu_);
    closed_ = true;
    // The threads are taken out under the lock but joined outside it, since each worker needs mu_
    // to lower the count and would otherwise deadlock with the join. A second Close finds an empty
    // list.
    threads.swap(threads_);
  }
  for (std::thread& t : threads) libp2p::JoinOrLetGo(t);
}

bool WorkerGroup::WaitFor(Duration timeout) {
  core::MutexLock lock(mu_);
  // Gives false when the timeout passes with workers still running; they are left as they are.
  return cv_.wait_for(lock.native(), timeout, [this]() REQUIRES(mu_) { return running_ == 0; });
}

int WorkerGroup::Running() const {
  core::MutexLock lock(mu_);
  return running_;
}

namespace {

// The write end of the pipe of the one installed SignalContext; the handler only writes.
std::atomic<int> g_signal_pipe{-1};

void OnSignal(int) {
  const int fd = g_signal_pipe.load();
  if (fd >= 0) {
    const char b = 's';
    // The write may change errno, which the code interrupted by the signal could be about to read.
    const int saved = errno;
    (void)!::write(fd, &b, 1);
    errno = saved;
  }
}

}  // namespace

SignalContext::SignalContext(Context& ctx, SignalBackstop backstop)
    : ctx_(ctx), backstop_(std::move(backstop)) {
  if (::pipe2(pipe_, O_CLOEXEC) != 0) {
    // Without a pipe no handler is installed and no watcher starts, so signals keep their earlier
    // effect; the -1 also makes Stop return at once.
    pipe_[0] = pipe_[1] = -1;
    return;
  }
  // Set before the handlers go in, so that the first signal already has a pipe to write to.
  g_signal_pipe.store(pipe_[1]);
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &old_int_);
  ::sigaction(SIGTERM, &sa, &old_term_);
  watcher_ = std::thread([this] {
    bool signalled = false;
    int waited = 0;
    while (true) {
      pollfd p{pipe_[0], POLLIN, 0};
      // Waits without limit until a signal comes, then in steps of one second if a backstop is
      // set. With 3 seconds, the third timeout in total logs and ends the process; further signals
      // do not reset the count.
      const int timeout_ms = signalled && backstop_.seconds > 0 ? 1000 : -1;
      const int ready = ::poll(&p, 1, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return;
      if (ready == 0) {
        if (++waited < backstop_.seconds) continue;
        if (backstop_.log) {
          backstop_.log("shutdown: still running " + std::to_string(backstop_.seconds) +
                        "s after the signal; exiting");
        }
        std::_Exit(0);
      }
      char b = 0;
      const ssize_t n = ::read(pipe_[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      // Stop sends 'q' to end the watcher, while the handler's 's' falls through to the cancel.
      if (n <= 0 || b == 'q') return;
      signalled = true;
      ctx_.Cancel();
    }
  });
}

SignalContext::~SignalContext() { Stop(); }

void SignalContext::Stop() {
  if (stopped_ || pipe_[1] < 0) return;
  stopped_ = true;
  ::sigaction(SIGINT, &old_int_, nullptr);
  ::sigaction(SIGTERM, &old_term_, nullptr);
  // The old handlers are back before the pipe is withdrawn, and the descriptors are closed only
  // after the join, because the watcher polls and reads them until it sees 'q'.
  g_signal_pipe.store(-1);
  const char q = 'q';
  (void)!::write(pipe_[1], &q, 1);
  if (watcher_.joinable()) watcher_.join();
  ::close(pipe_[0]);
  ::close(pipe_[1]);
}

void ExitSteps::Run() {
  // Runs the last added step first, as destructors would; clearing the list makes a second Run do
  // nothing.
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
  steps_.clear();
}

void ServeUploadWithRetry(const Context& ctx, const std::string& addr, const ListenFn& listen,
                          const WaitFn& wait, const core::LogFn& log) {
  // Before jitter the pauses double from 1 second, through 2, 4, 8 and 16, and then stay at 30.
  // The wait takes the context, so a shutdown need not sit out a long pause.
  core::Retrier retry({.backoff = {.initial = std::chrono::seconds(1),
                                   .growth = core::Backoff::Growth::kDoubling,
                                   .cap = std::chrono::seconds(30)}},
                      {.sleep = [&](Duration d) { return wait(ctx, d); }, .jitter = JitterDelay},
                      [&](const core::Error& failure, const core::RetryPause& p) {
                        log("upload service unavailable: " + failure.Text() +
                            " (shard serving down; proving continues); retrying in " +
                            core::FormatDuration(p.delay));
                      });
  // It ends when the service has run and stopped, when the context ends, or when a wait fails;
  // none of these is the caller's to handle.
  (void)retry.Run([&] { return listen(addr); },
                  [&](const core::Error&) { return !ctx.Done(); });
}

void GracefulDrain(const ShutdownFn& shutdown, WorkerGroup& workers, Duration timeout,
                   const core::LogFn& log) {
  if (shutdown) {
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
    // A failed drain is only logged, so the workers still get their wait.
    if (core::Status st = shutdown(deadline); !st) {
      log("upload service drain: " + st.error().Text());
    }
  }
  // The workers get the full timeout afresh, not what is left of the deadline: with 10 seconds, a
  // shutdown that uses all of its time makes the whole drain last up to about 20.
  if (!workers.WaitFor(timeout)) {
    log("shutdown: workers still running after " + core::FormatDuration(timeout) +
        "; exiting anyway");
  }
}

}  // namespace zelk::miner
