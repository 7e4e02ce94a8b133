#include "clients/desktop/src/shell/main_thread.h"

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/core/mutex.h"

namespace zelk::desktop {
namespace {

// The functions posted and not yet run, oldest first; each idle source runs the oldest. GLib's
// main loop hands its sources over under locks of its own, built on the futex system call, which
// ThreadSanitizer cannot see; this queue's lock, made before any thread posts, makes the same
// hand-over one it sees, so what a poster wrote before posting (a command's result, say) is
// known to be visible to the function it posted.
// Never destroyed: a thread may still post while the process exits.
struct PostedQueue {
  core::Mutex mu;
  std::deque<std::function<void()>> posted GUARDED_BY(mu);
};
PostedQueue& Posted() {
  static auto* queue = new PostedQueue;
  return *queue;
}

gboolean RunPosted(gpointer) {
  std::function<void()> f;
  {
    PostedQueue& queue = Posted();
    core::MutexLock lock(queue.mu);
    f = std::move(queue.posted.front());
    queue.posted.pop_front();
  }
  f();
  return G_SOURCE_REMOVE;
}

}  // namespace

void PostToMain(std::function<void()> f) {
  {
    PostedQueue& queue = Posted();
    core::MutexLock lock(queue.mu);
    queue.posted.push_back(std::move(f));
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, RunPosted, nullptr, nullptr);
}

bool OnMainThread() { return g_main_context_is_owner(g_main_context_default()); }

bool RunOnMain(const std::function<void()>& f, std::chrono::milliseconds limit) {
  if (OnMainThread()) {
    f();
    return true;
  }
  struct Done {
    core::Mutex mu;
    std::condition_variable cv;
    bool done GUARDED_BY(mu) = false;
  };
  auto done = std::make_shared<Done>();
  auto task = std::make_shared<std::function<void()>>(f);
  PostToMain([done, task] {
    (*task)();
    core::MutexLock lock(done->mu);
    done->done = true;
    done->cv.notify_all();
  });
  core::MutexLock lock(done->mu);
  return done->cv.wait_for(lock.native(), limit, [&]() REQUIRES(done->mu) { return done->done; });
}

}  // namespace zelk::desktop
