/*
 * Appends fields to one buffer, each call returning the builder so that calls chain. An oversized
 * field does not break the chain; it is remembered, and Build fails.
 */
#include "platform/chain/store/key_builder.h"

#include <string>

#include "platform/chain/store/store_errors.h"

namespace zelk::chain {
namespace {

template <typename T>
void AppendBigEndian(core::Bytes& out, T v) {
  // For the U16 value 0x0102 the shift is 8, then 0, which appends 01 and 02. The shift is signed
  // so that it can fall below zero and end the loop.
  for (int shift = 8 * (sizeof(T) - 1); shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(v >> shift));
  }
}

}  // namespace

KeyBuilder& KeyBuilder::Byte(uint8_t v) {
  key_.push_back(v);
  return *this;
}

KeyBuilder& KeyBuilder::U16(uint16_t v) {
  AppendBigEndian(key_, v);
  return *this;
}

KeyBuilder& KeyBuilder::U32(uint32_t v) {
  AppendBigEndian(key_, v);
  return *this;
}

KeyBuilder& KeyBuilder::U64(uint64_t v) {
  AppendBigEndian(key_, v);
  return *this;
}

KeyBuilder& KeyBuilder::I64(int64_t v) { return U64(static_cast<uint64_t>(v)); }

KeyBuilder& KeyBuilder::Raw(core::ByteView bytes) {
  key_.insert(key_.end(), bytes.begin(), bytes.end());
  return *this;
}

KeyBuilder& KeyBuilder::LengthPrefixed(core::ByteView bytes) {
  if (bytes.size() > 255) {
    // Only the first oversized length is kept for the error, and the field's bytes are left out.
    if (!too_long_) too_long_ = bytes.size();
    return *this;
  }
  key_.push_back(static_cast<uint8_t>(bytes.size()));
  return Raw(bytes);
}

core::Result<core::Bytes> KeyBuilder::Build() const {
  if (too_long_) {
    return core::Fail(StoreError(StoreReason::kKeyFieldTooLong, {std::to_string(*too_long_)}));
  }
  return key_;
}

}  // namespace zelk::chain
