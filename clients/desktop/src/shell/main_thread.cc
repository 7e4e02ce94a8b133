#include "clients/desktop/src/shell/main_thread.h"

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace zelk::desktop {
namespace {

// The functions posted and not yet run, oldest first; each idle source runs the oldest. GLib's
// main loop hands its sources over under locks of its own, built on the futex system call, which
// ThreadSanitizer cannot see; this queue's lock, made before any thread posts, makes the same
// hand-over one it sees, so what a poster wrote before posting (a command's result, say) is
// known to be visible to the function it posted.
// Never destroyed: a thread may still post while the process exits.
std::mutex& PostedMu() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::deque<std::function<void()>>& Posted() {  // GUARDED_BY(PostedMu())
  static auto* posted = new std::deque<std::function<void()>>;
  return *posted;
}

gboolean RunPosted(gpointer) {
  std::function<void()> f;
  {
    std::lock_guard lock(PostedMu());
    f = std::move(Posted().front());
    Posted().pop_front();
  }
  f();
  return G_SOURCE_REMOVE;
}

}  // namespace

void PostToMain(std::function<void()> f) {
  {
    std::lock_guard lock(PostedMu());
    Posted().push_back(std::move(f));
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
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  auto task = std::make_shared<std::function<void()>>(f);
  PostToMain([done, task] {
    (*task)();
    std::lock_guard lock(done->mu);
    done->done = true;
    done->cv.notify_all();
  });
  std::unique_lock lock(done->mu);
  return done->cv.wait_for(lock, limit, [&] { return done->done; });
}

}  // namespace zelk::desktop
