// Ids and addresses numbered so that their leading bytes count up: rows of one owner numbered
// apart spread over the whole key range of a store, between the rows of everyone else.
#pragma once

#include <array>
#include <cstdint>

namespace zelk::bench {

// A 32-byte id (a storage Hash): n in its first four bytes, `kind` in its last.
inline std::array<uint8_t, 32> SpreadId(uint32_t n, uint8_t kind) {
  std::array<uint8_t, 32> id{};
  for (int i = 0; i < 4; ++i) id[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  id[31] = kind;
  return id;
}

// A 20-byte address (a storage Address) of 0x20 bytes with n in bytes 16 to 19.
inline std::array<uint8_t, 20> SpreadAddress(uint32_t n) {
  std::array<uint8_t, 20> a{};
  a.fill(0x20);
  for (int i = 0; i < 4; ++i) a[16 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  return a;
}

}  // namespace zelk::bench
