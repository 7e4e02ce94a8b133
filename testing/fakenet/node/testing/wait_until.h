// A test's wait for a state another thread brings about: polls `done` until it holds or ten
// seconds have passed.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zelk::fakenet::testing {

inline bool WaitUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace zelk::fakenet::testing
