/*
 * Copies a message field into a fixed 32-byte hash, refusing an empty, short or long field before
 * the copy starts.
 */
#include "x/storage/keeper/upload/intents/hash32.h"

#include <algorithm>
#include <string>

namespace zelk::storage::keeper {

core::Result<Hash> Hash32(core::ByteView bytes, std::string_view field_name) {
  Hash h{};
  if (bytes.size() != h.size()) return core::Fail(std::string(field_name) + " must be 32 bytes");
  std::copy(bytes.begin(), bytes.end(), h.begin());
  return h;
}

}  // namespace zelk::storage::keeper
