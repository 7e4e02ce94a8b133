// Builds store keys of the layouts modules use: prefix bytes, then fields in order with no
// separator unless the layout has one:
//   U16/U32/U64   the integer, big-endian, at its fixed width (byte order = numeric order)
//   I64           a signed 64-bit integer (Unix seconds), its two's complement big-endian, so
//                 byte order is numeric order among non-negative values
//   Fixed         raw bytes of a width the layout fixes (32-byte ids, 20-byte addresses)
//   Raw           raw bytes or text with no length (a last field, or one ended by a separator
//                 byte the layout puts after it)
//   LengthPrefixed one length byte (0 to 255) and the bytes, so a variable field can be
//                 followed by others
// key_reader.h reads keys back field by field.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::chain {

class KeyBuilder {
 public:
  KeyBuilder() = default;
  // Starts the key with its prefix bytes.
  explicit KeyBuilder(std::initializer_list<uint8_t> prefix) : key_(prefix) {}
  explicit KeyBuilder(core::ByteView prefix) : key_(prefix.begin(), prefix.end()) {}

  KeyBuilder& Byte(uint8_t v);
  KeyBuilder& U16(uint16_t v);
  KeyBuilder& U32(uint32_t v);
  KeyBuilder& U64(uint64_t v);
  KeyBuilder& I64(int64_t v);
  KeyBuilder& Fixed(core::ByteView bytes) { return Raw(bytes); }
  KeyBuilder& Raw(core::ByteView bytes);
  KeyBuilder& Raw(std::string_view text) { return Raw(core::AsBytes(text)); }
  KeyBuilder& LengthPrefixed(core::ByteView bytes);
  KeyBuilder& LengthPrefixed(std::string_view text) { return LengthPrefixed(core::AsBytes(text)); }

  // The key, or "key field of N bytes is longer than 255" for the first length-prefixed field
  // that did not fit its length byte.
  core::Result<core::Bytes> Build() const;

 private:
  core::Bytes key_;
  std::optional<size_t> too_long_;
};

}  // namespace zelk::chain
