/*
 * Joins the 32-byte id and the big-endian segment index into one 34-byte hash input and reduces
 * the digest's first eight bytes modulo the count. Counts 0 and 1 return early, so the modulo has
 * no zero divisor.
 */
#include "x/storage/keeper/upload/assignment/assignment_rotation.h"

#include <array>

#include "platform/core/sha256.h"

namespace zelk::storage::keeper {

uint64_t AssignmentRotation(uint16_t segment_index, uint64_t count, const Hash& intent_id) {
  if (count < 2) return 0;
  std::array<uint8_t, 34> in{};
  for (size_t i = 0; i < intent_id.size(); ++i) in[i] = intent_id[i];
  in[32] = static_cast<uint8_t>(segment_index >> 8);
  in[33] = static_cast<uint8_t>(segment_index);
  core::Sha256Digest d = core::Sha256(in);
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | d[i];
  return v % count;
}

}  // namespace zelk::storage::keeper
