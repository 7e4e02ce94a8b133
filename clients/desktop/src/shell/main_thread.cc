#include "clients/desktop/src/shell/main_thread.h"

#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace zelk::desktop {
namespace {

gboolean RunPosted(gpointer data) {
  std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(data));
  (*f)();
  return G_SOURCE_REMOVE;
}

}  // namespace

void PostToMain(std::function<void()> f) {
  auto* held = new std::function<void()>(std::move(f));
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
