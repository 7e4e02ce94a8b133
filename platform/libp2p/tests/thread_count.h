// The number of threads the test process runs, for tests that check an owner's Close leaves
// none of its threads behind.
#pragma once

#include <cstddef>
#include <filesystem>

namespace zelk::libp2p::testing {

inline size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace zelk::libp2p::testing
