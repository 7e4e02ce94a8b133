#include "clients/desktop/src/shell/main_thread.h"

#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace zelk::desktop {
namespace {

// A function on its way to the main thread. GLib's main loop hands it over under locks of its
// own, built on the futex system call, which ThreadSanitizer cannot see; the poster's store of
// the function under `handed` and the main thread's taking of `handed` before the call make
// the same hand-over one it sees, so what the poster wrote before posting (a command's result,
// say) is known to be visible to the function.
struct Posted {
  std::mutex handed;
  std::function<void()> f;  // GUARDED_BY(handed) until the main thread has taken it
};

gboolean RunPosted(gpointer data) {
  std::unique_ptr<Posted> posted(static_cast<Posted*>(data));
  std::function<void()> f;
  {
    std::lock_guard lock(posted->handed);
    f = std::move(posted->f);
  }
  f();
  return G_SOURCE_REMOVE;
}

}  // namespace

void PostToMain(std::function<void()> f) {
  auto* held = new Posted;
  {
    std::lock_guard lock(held->handed);
    held->f = std::move(f);
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, RunPosted, held, nullptr);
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
