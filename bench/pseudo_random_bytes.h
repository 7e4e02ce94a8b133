// Fixed pseudo-random bytes for the benchmarks: incompressible-looking input, the same on every
// run (xorshift64).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelk::bench {

inline std::vector<uint8_t> PseudoRandomBytes(size_t size) {
  std::vector<uint8_t> data(size);
  uint64_t x = 0x9e3779b97f4a7c15ull;
  for (uint8_t& b : data) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<uint8_t>(x);
  }
  return data;
}

}  // namespace zelk::bench
