// One entry of a collection: it names a finalized intent, labels it with a kind and a key and
// may hang under a parent record of the same collection. Its id is RecordID (record_id.h).
//
// value := schema u16 (2) | CollectionID [32] | Owner [20] | IntentID [32] | DealID [32] |
//          ParentRecord [32] | FileRoot [32] | ManifestRoot [32] | CreatedAtUnix i64 |
//          u16 K (<= 64) | u32 L (<= 512) | Kind [K] | Key [L]
//                                                      (exactly 228 + K + L bytes)
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/bytes.h"
#include "platform/core/error.h"
#include "x/storage/types/rules/hash.h"

namespace zelk::storage {

inline constexpr size_t kRecordHeadWidth = 228;
inline constexpr size_t kRecordMaxKind = 64;
inline constexpr size_t kRecordMaxKey = 512;

struct Record {
  uint16_t SchemaVersion = 0;
  Hash CollectionID{};
  Address Owner{};
  Hash IntentID{};
  Hash DealID{};
  Hash ParentRecord{};  // all zero when the record has no parent
  Hash FileRoot{};
  Hash ManifestRoot{};
  std::string Kind;  // 0 to 64 bytes of well-formed UTF-8
  std::string Key;   // 0 to 512 bytes of well-formed UTF-8
  int64_t CreatedAtUnix = 0;

  bool operator==(const Record&) const = default;
};

[[nodiscard]] core::Status validateRecord(const Record& r);
[[nodiscard]] core::Result<core::Bytes> EncodeRecord(const Record& r);
[[nodiscard]] core::Result<Record> DecodeRecord(core::ByteView value);

}  // namespace zelk::storage
