/*
 * Decodes a key with a cursor, offset_, that only moves forward. Numbers, fixed fields and
 * length-prefixed fields go through Take, which checks the bytes left and advances; Prefix and
 * Rest move the cursor themselves. Callers read the fields in layout order and call Finish last.
 */
#include "platform/chain/store/key_reader.h"

#include <algorithm>
#include <string>

#include "platform/chain/store/store_errors.h"
#include "platform/core/hex.h"
#include "platform/core/status_macros.h"

namespace zelk::chain {

core::Result<core::ByteView> KeyReader::Take(size_t width, std::string_view field) {
  // Comparing with Remaining() avoids the overflow that offset_ + width could have. A refused read
  // leaves the cursor where it was.
  if (Remaining() < width) {
    return core::Fail(StoreError(StoreReason::kKeyTooShort,
                                 {field, std::to_string(offset_), std::to_string(width),
                                  std::to_string(Remaining())}));
  }
  core::ByteView out = key_.subspan(offset_, width);
  offset_ += width;
  return out;
}

template <typename T>
core::Result<T> KeyReader::BigEndian(std::string_view field) {
  ASSIGN_OR_RETURN(core::ByteView bytes, Take(sizeof(T), field));
  T v = 0;
  // Bytes {0x01, 0x02} read as a uint16_t take v from 0 to 0x01 to 0x0102.
  for (uint8_t b : bytes) v = static_cast<T>((v << 8) | b);
  return v;
}

core::Status KeyReader::Prefix(core::ByteView prefix) {
  // The length test comes first, so std::equal cannot run past the key's end.
  const bool match = Remaining() >= prefix.size() &&
                     std::equal(prefix.begin(), prefix.end(), key_.begin() + offset_);
  if (!match) {
    return core::Fail(StoreError(StoreReason::kKeyPrefixMismatch, {core::HexEncode(prefix)}));
  }
  offset_ += prefix.size();
  return {};
}

core::Result<uint8_t> KeyReader::Byte() { return BigEndian<uint8_t>("byte"); }
core::Result<uint16_t> KeyReader::U16() { return BigEndian<uint16_t>("u16"); }
core::Result<uint32_t> KeyReader::U32() { return BigEndian<uint32_t>("u32"); }
core::Result<uint64_t> KeyReader::U64() { return BigEndian<uint64_t>("u64"); }

core::Result<int64_t> KeyReader::I64() {
  ASSIGN_OR_RETURN(uint64_t v, BigEndian<uint64_t>("i64"));
  // The bits are taken as two's complement: eight 0xFF bytes give -1.
  return static_cast<int64_t>(v);
}

core::Result<core::ByteView> KeyReader::Fixed(size_t width) { return Take(width, "fixed field"); }

core::Result<core::ByteView> KeyReader::LengthPrefixed() {
  // A length byte of 0 gives an empty field. If the field itself is too short, the length byte
  // stays consumed.
  ASSIGN_OR_RETURN(core::ByteView len, Take(1, "length byte"));
  return Take(len[0], "length-prefixed field");
}

core::ByteView KeyReader::Rest() {
  core::ByteView out = key_.subspan(offset_);
  offset_ = key_.size();
  return out;
}

core::Status KeyReader::Finish() const {
  if (Remaining() != 0) {
    return core::Fail(StoreError(StoreReason::kKeyTrailingBytes, {std::to_string(Remaining())}));
  }
  return {};
}

}  // namespace zelk::chain
