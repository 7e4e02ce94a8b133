// How each schema field is held, written and read by the generated code.
#pragma once

#include <google/protobuf/descriptor.h>

#include <cstdint>
#include <string>

#include "platform/proto/field_type.h"

namespace zelk::protogen {

using Kind = ::zelk::proto::FieldType;

struct Field {
  const google::protobuf::FieldDescriptor* desc;
  Kind kind;
  bool repeated;
  // A non-repeated embedded message held behind a pointer, written only when present.
  bool nullable;
  // A repeated message field whose elements are held by value (the non-nullable option): in the
  // plain JSON form it is always written, as null when empty.
  bool by_value_sequence;
  // A repeated scalar of a numeric kind: written as one packed block, read packed or not.
  bool packed;
  std::string member;     // C++ member and error-text name ("Size_")
  std::string elem_type;  // C++ type of one value
  std::string cpp_type;   // C++ type of the member
  uint32_t wire_type;     // wire type of one value (2 for a packed block when written)
  uint32_t number;
};

// Classifies a field; gives false with a message for what the generator does not support.
bool ClassifyField(const google::protobuf::FieldDescriptor* f, Field* out, std::string* error);

// The kind's part of the runtime's helper names: "Int32" (ReadInt32, WriteInt32Backward,
// PackedInt32Size, ...), "Enum", "String", "BigInt", "Message".
std::string KindName(Kind kind);
// The runtime's FieldType and FieldShape constants of a field: "kInt32", "kNullable".
std::string TableTypeName(Kind kind);
std::string TableShapeName(const Field& f);

// The bytes of a field's tag for a wire type.
std::string TagBytes(uint32_t number, uint32_t wire_type);
// The tag of a field as a C string literal ("\x8a\x01") and as a decimal dispatch key.
std::string TagLiteral(uint32_t number, uint32_t wire_type);
std::string TagKey(uint32_t number, uint32_t wire_type);
bool IsVarintKind(Kind kind);
bool IsFixed32Kind(Kind kind);
bool IsFixed64Kind(Kind kind);
bool IsLengthDelimitedKind(Kind kind);

}  // namespace zelk::protogen
