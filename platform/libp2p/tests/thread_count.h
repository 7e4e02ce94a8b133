// The number of threads the test process runs, for tests that check an owner's Close leaves
// none of its threads behind.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

namespace zelk::libp2p::testing {

inline size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The thread count once joined threads are gone: a joined thread may stay listed a moment
// after the join returns, until the kernel has reaped it (longer on a loaded machine, where
// the ending thread waits for a processor), so a count other than `want` is taken again for up
// to 200 ms. A thread that still waits on something (a peer, a lock) stays counted.
inline size_t SettledThreadCount(size_t want) {
  size_t n = ThreadCount();
  for (int i = 0; i < 200 && n != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = ThreadCount();
  }
  return n;
}

// The thread count to compare a later count with: threads that earlier tests joined may still
// be listed, so the count is taken until it has held for 50 ms (at most 2 s in all). A thread
// is started and joined first: ThreadSanitizer starts a thread of its own, for good, with the
// process's first other thread, which would otherwise count as one the code under test left.
inline size_t BaselineThreadCount() {
  std::thread([] {}).join();
  size_t n = ThreadCount();
  int steady_ms = 0;
  for (int i = 0; i < 2000 && steady_ms < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const size_t again = ThreadCount();
    steady_ms = again == n ? steady_ms + 1 : 0;
    n = again;
  }
  return n;
}

}  // namespace zelk::libp2p::testing
