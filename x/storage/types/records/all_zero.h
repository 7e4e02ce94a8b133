// Whether a fixed array (an address, an id, a hash) holds only zero bytes: "not set".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zelk::storage {

template <size_t N>
bool AllZero(const std::array<uint8_t, N>& a) {
  for (uint8_t b : a) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace zelk::storage
