/*
 * Appends the integer fields of a store key, one byte at a time.
 */
#include "x/storage/keeper/core/keys/key_bytes.h"

namespace zelk::storage::keeper {

KeyBytes& KeyBytes::BigEndian(uint64_t v, int width) {
  // Width 2 shifts by 8, then 0: 0x0102 appends 01, 02.
  for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
    key_.push_back(static_cast<uint8_t>(v >> shift));
  }
  return *this;
}

}  // namespace zelk::storage::keeper
