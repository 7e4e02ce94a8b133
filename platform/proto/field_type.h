// The kinds of schema fields that our generated messages hold, shared by the generator and the
// field tables of the runtime (field_table.h).
#pragma once

#include <cstdint>

namespace zelk::proto {

enum class FieldType : uint8_t {
  kInt32,
  kInt64,
  kUint32,
  kUint64,
  kSint32,
  kSint64,
  kBool,
  kEnum,
  kFixed32,
  kFixed64,
  kSfixed32,
  kSfixed64,
  kFloat,
  kDouble,
  kString,
  kBytes,
  kBigInt,
  kMessage,
};

}  // namespace zelk::proto
