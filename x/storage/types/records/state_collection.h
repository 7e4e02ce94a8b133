// A collection: a named set of records that belongs to one owner address.
//
// value := schema u16 (2) | Owner [20] | CreatedAtUnix i64 | UpdatedAtUnix i64 |
//          u16 N (<= 128) | u32 D (<= 4096) | Name [N] | Description [D]
//                                                       (exactly 44 + N + D bytes)
// The lengths stand together at the end of the 44-byte head, so the width is checked against
// them before any field is read.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

inline constexpr size_t kCollectionHeadWidth = 44;
inline constexpr size_t kCollectionMaxName = 128;
inline constexpr size_t kCollectionMaxDescription = 4096;

struct Collection {
  uint16_t SchemaVersion = 0;
  Address Owner{};
  std::string Name;         // 1 to 128 bytes of well-formed UTF-8
  std::string Description;  // 0 to 4096 bytes of well-formed UTF-8
  int64_t CreatedAtUnix = 0;
  int64_t UpdatedAtUnix = 0;

  bool operator==(const Collection&) const = default;
};

[[nodiscard]] core::Status validateCollection(const Collection& c);
[[nodiscard]] core::Result<core::Bytes> EncodeCollection(const Collection& c);
[[nodiscard]] core::Result<Collection> DecodeCollection(core::ByteView value);

}  // namespace zelk::storage
