// Preimage: an append-only byte buffer for the tagged hashes of the storage rules. Tags are
// written as their ASCII bytes with no length prefix; integers as fixed-width unsigned
// big-endian; ids, hashes and addresses as their raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/bytes.h"

namespace zelk::storage::internal {

class Preimage {
 public:
  explicit Preimage(size_t reserve = 0) { bytes_.reserve(reserve); }

  Preimage& Tag(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  Preimage& Raw(core::ByteView b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  Preimage& U8(uint8_t v) { return BigEndian(v, 1); }
  Preimage& U16(uint16_t v) { return BigEndian(v, 2); }
  Preimage& U32(uint32_t v) { return BigEndian(v, 4); }
  Preimage& U64(uint64_t v) { return BigEndian(v, 8); }
  Preimage& Zeros(size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }

  core::ByteView View() const { return bytes_; }
  size_t Size() const { return bytes_.size(); }

 private:
  Preimage& BigEndian(uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  core::Bytes bytes_;
};

}  // namespace zelk::storage::internal
