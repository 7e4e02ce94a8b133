// The number of descriptors this process has open (the entries of /proc/self/fd), for tests
// that check a layer closes what it opened.
#pragma once

#include <cstddef>
#include <filesystem>

namespace zelk::libp2p::testing {

inline size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

}  // namespace zelk::libp2p::testing
