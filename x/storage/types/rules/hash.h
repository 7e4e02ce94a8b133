// The 32-byte hash of the storage rules (SHA-256 or Keccak-256, as each rule says).
#pragma once

#include <array>
#include <cstdint>

#include "platform/eth/hash.h"

namespace zelk::storage {

using Hash = eth::Hash32;
using Address = std::array<uint8_t, 20>;

// True when every byte is zero ("not set" for seals and challenge hashes).
inline bool IsZero(const Hash& h) {
  for (uint8_t b : h) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace zelk::storage
