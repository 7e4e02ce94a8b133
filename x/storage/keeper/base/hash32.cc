/*
 * Copies a byte view into a fixed 32-byte id, checking the length first so the copy cannot overrun
 * it.
 */
#include "x/storage/keeper/base/hash32.h"

#include <algorithm>
#include <string>

namespace zelk::storage::keeper {

core::Result<Hash> hash32(core::ByteView bytes, std::string_view field) {
  Hash h{};
  if (bytes.size() != h.size()) return core::Fail(std::string(field) + " must be 32 bytes");
  std::copy(bytes.begin(), bytes.end(), h.begin());
  return h;
}

}  // namespace zelk::storage::keeper
