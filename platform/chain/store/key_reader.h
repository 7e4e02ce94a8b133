// Reads a store key back field by field, in the layouts of key_builder.h. Every read refuses a
// key too short for its field ("key is too short: ..."); Prefix refuses other leading bytes and
// Finish refuses bytes left after the last field, so a row of another layout or length is an
// error rather than a misread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/bytes.h"
#include "platform/core/error.h"

namespace zelk::chain {

class KeyReader {
 public:
  // `key` must outlive the reader and the views it gives.
  explicit KeyReader(core::ByteView key) : key_(key) {}

  core::Status Prefix(core::ByteView prefix);
  core::Result<uint8_t> Byte();
  core::Result<uint16_t> U16();
  core::Result<uint32_t> U32();
  core::Result<uint64_t> U64();
  core::Result<int64_t> I64();
  core::Result<core::ByteView> Fixed(size_t width);
  core::Result<core::ByteView> LengthPrefixed();
  // Every byte left (possibly none).
  core::ByteView Rest();
  // Refuses bytes left after the last field.
  core::Status Finish() const;

  size_t Offset() const { return offset_; }
  size_t Remaining() const { return key_.size() - offset_; }

 private:
  core::Result<core::ByteView> Take(size_t width, std::string_view field);
  template <typename T>
  core::Result<T> BigEndian(std::string_view field);

  core::ByteView key_;
  size_t offset_ = 0;
};

}  // namespace zelk::chain
