// Compact descriptions of a message's fields: constexpr data in the generated code, walked by the
// out-of-line JSON, text and lookup routines (table_json.h, table_text.h, table_lookup.h), so
// that every message does not repeat their template work.
//
// A field is found at `offset` bytes from the start of its message object and held as:
//   kSingular          the value: the C++ type of its FieldType (an enum as its enum class with
//                      int32_t underneath, a big integer as BigIntField, an embedded message by
//                      value)
//   kNullable          Nullable<T> of an embedded message
//   kRepeated          std::vector of the element type (a big integer element is core::BigInt)
//   kRepeatedByValue   std::vector<T> of embedded messages held by value: the plain JSON form
//                      writes it as null when empty
// Element types by FieldType: see VisitElementType.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/proto/enum_table.h"
#include "platform/proto/field_type.h"
#include "platform/proto/message.h"
#include "platform/proto/nullable.h"

namespace zelk::proto {

enum class FieldShape : uint8_t { kSingular, kNullable, kRepeated, kRepeatedByValue };

// What the generic routines cannot do without the C++ type of an element: the sequences of
// enums and embedded messages, and the embedded messages themselves. Null members do not apply.
struct FieldOps {
  size_t (*size)(const void* field);
  const void* (*at)(const void* field, size_t i);
  void* (*append)(void* field);             // a new zero element at the end
  void (*truncate)(void* field, size_t n);  // keeps the first n elements
  // The message of a singular or nullable field, or of one element; nullptr for an absent
  // nullable field. The mutable one creates an absent nullable message.
  const Message* (*message)(const void* value);
  Message* (*mutable_message)(void* value);
};

struct FieldInfo {
  uint32_t number;
  std::string_view member;  // the C++ member, which names the field in decoder errors
  uint32_t offset;
  FieldType type;
  FieldShape shape;
  const EnumTable* enum_table;  // enums
  const FieldOps* ops;          // embedded messages; sequences of enums
};

// The fields in declaration order; names[i] belongs to fields[i].
struct MessageTable {
  std::string_view full_name;
  std::string_view decoder_name;  // the message in decoder errors: "Outer_Inner"
  std::span<const FieldInfo> fields;
  std::span<const Message::FieldNames> names;
};

// Calls f.template operator()<T>() with the C++ element type T of a field type: int32_t
// (kInt32, kSint32, kSfixed32), int64_t (kInt64, kSint64, kSfixed64), uint32_t (kUint32,
// kFixed32), uint64_t (kUint64, kFixed64), bool, float, double, std::string, core::Bytes,
// core::BigInt; with void for enums and messages, whose C++ types only the generated code knows.
template <typename F>
decltype(auto) VisitElementType(FieldType type, F&& f) {
  switch (type) {
    case FieldType::kInt32:
    case FieldType::kSint32:
    case FieldType::kSfixed32:
      return f.template operator()<int32_t>();
    case FieldType::kInt64:
    case FieldType::kSint64:
    case FieldType::kSfixed64:
      return f.template operator()<int64_t>();
    case FieldType::kUint32:
    case FieldType::kFixed32:
      return f.template operator()<uint32_t>();
    case FieldType::kUint64:
    case FieldType::kFixed64:
      return f.template operator()<uint64_t>();
    case FieldType::kBool:
      return f.template operator()<bool>();
    case FieldType::kFloat:
      return f.template operator()<float>();
    case FieldType::kDouble:
      return f.template operator()<double>();
    case FieldType::kString:
      return f.template operator()<std::string>();
    case FieldType::kBytes:
      return f.template operator()<core::Bytes>();
    case FieldType::kBigInt:
      return f.template operator()<core::BigInt>();
    case FieldType::kEnum:
    case FieldType::kMessage:
      break;
  }
  return f.template operator()<void>();
}

namespace table_internal {

// A field's value at `p`, held as T.
template <typename T>
const T& As(const void* p) {
  return *static_cast<const T*>(p);
}

template <typename T>
T& AsMutable(void* p) {
  return *static_cast<T*>(p);
}

// Enums are held as enum classes over int32_t; their bytes are read and written as that.
inline int32_t EnumAt(const void* p) {
  int32_t n;
  std::memcpy(&n, p, sizeof n);
  return n;
}

template <typename T>
const Message* AsMessage(const void* v) {
  if constexpr (std::is_base_of_v<Message, T>) {
    return static_cast<const T*>(v);
  } else {
    (void)v;
    return nullptr;
  }
}

template <typename T>
Message* AsMutableMessage(void* v) {
  if constexpr (std::is_base_of_v<Message, T>) {
    return static_cast<T*>(v);
  } else {
    (void)v;
    return nullptr;
  }
}

template <typename T>
const Message* NullableMessage(const void* v) {
  return static_cast<const Nullable<T>*>(v)->get();
}

template <typename T>
Message* EmplaceMessage(void* v) {
  return &static_cast<Nullable<T>*>(v)->Emplace();
}

template <typename T>
size_t SequenceSize(const void* f) {
  return static_cast<const std::vector<T>*>(f)->size();
}

template <typename T>
const void* SequenceAt(const void* f, size_t i) {
  return &(*static_cast<const std::vector<T>*>(f))[i];
}

template <typename T>
void* SequenceAppend(void* f) {
  return &static_cast<std::vector<T>*>(f)->emplace_back();
}

template <typename T>
void SequenceTruncate(void* f, size_t n) {
  auto* v = static_cast<std::vector<T>*>(f);
  v->erase(v->begin() + static_cast<std::ptrdiff_t>(n), v->end());
}

}  // namespace table_internal

// The operations of an embedded message of type T held by value, a Nullable<T>, and a
// std::vector<T> of messages or enums.
template <typename T>
inline constexpr FieldOps kEmbeddedOps = {nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          &table_internal::AsMessage<T>,
                                          &table_internal::AsMutableMessage<T>};
template <typename T>
inline constexpr FieldOps kNullableOps = {nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          &table_internal::NullableMessage<T>,
                                          &table_internal::EmplaceMessage<T>};
template <typename T>
inline constexpr FieldOps kSequenceOps = {
    &table_internal::SequenceSize<T>,   &table_internal::SequenceAt<T>,
    &table_internal::SequenceAppend<T>, &table_internal::SequenceTruncate<T>,
    &table_internal::AsMessage<T>,      &table_internal::AsMutableMessage<T>};

}  // namespace zelk::proto
