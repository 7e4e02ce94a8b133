// Handing work to the GTK main thread.
#pragma once

#include <chrono>
#include <functional>

namespace zelk::desktop {

// Runs `f` on the main thread's loop later (never inline, even when called there).
void PostToMain(std::function<void()> f);

// Runs `f` on the main thread and waits for it: at once when called there, otherwise through
// the loop, waiting at most `limit`. False when it did not run within the limit (the loop has
// ended, say); `f` may then still run later, so it must own what it uses.
bool RunOnMain(const std::function<void()>& f, std::chrono::milliseconds limit);

bool OnMainThread();

}  // namespace zelk::desktop
