// The field writer of the module's store keys: prefix bytes, then fixed-width fields with no
// separator and no length. Integers are unsigned big-endian; a time is a signed 64-bit count
// of Unix seconds written as its 8 bytes big-endian (only positive times are indexed, so byte
// order is time order); ids and addresses are their raw 32 and 20 bytes.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/core/bytes.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage::keeper {

class KeyBytes {
 public:
  explicit KeyBytes(std::initializer_list<uint8_t> prefix) : key_(prefix) {}

  KeyBytes& Byte(uint8_t v) {
    key_.push_back(v);
    return *this;
  }
  KeyBytes& U16(uint16_t v) { return BigEndian(v, 2); }
  KeyBytes& U32(uint32_t v) { return BigEndian(v, 4); }
  KeyBytes& U64(uint64_t v) { return BigEndian(v, 8); }
  KeyBytes& Time(int64_t unix_seconds) { return BigEndian(static_cast<uint64_t>(unix_seconds), 8); }
  KeyBytes& Id(const Hash& id) { return Raw(id); }
  KeyBytes& Addr(const Address& address) { return Raw(address); }
  KeyBytes& Raw(core::ByteView bytes) {
    key_.insert(key_.end(), bytes.begin(), bytes.end());
    return *this;
  }

  const core::Bytes& Bytes() const { return key_; }
  // The key, as a builder chain's last step.
  operator core::Bytes() const { return key_; }  // NOLINT: implicit by design

 private:
  // Appends the low `width` bytes of v, most significant first.
  KeyBytes& BigEndian(uint64_t v, int width);

  core::Bytes key_;
};

// The `width`-byte big-endian number at `at` of `b` (the caller checks the length).
inline uint64_t ReadBigEndian(core::ByteView b, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | b[at + i];
  return v;
}
// Appends the 8 bytes of v, most significant first, to a buffer built by hand (a key whose
// builder GCC 12 misreads when inlined after a one-byte prefix).
inline void AppendU64BigEndian(core::Bytes& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The day number of a Unix time: whole days since 1970-01-01 UTC (t / 86400).
inline uint64_t DayOf(int64_t unix_seconds) { return static_cast<uint64_t>(unix_seconds) / 86'400; }

}  // namespace zelk::storage::keeper
